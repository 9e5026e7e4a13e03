#include "command_line.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace tool {
namespace {

std::atomic<bool> g_interrupted{false};

void OnSignal(int) {
    g_interrupted = true;
}

}  // namespace

void UsageError(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n(%s --help shows the options)\n", program, message.c_str(),
                 program);
    std::exit(kExitUsage);
}

const char* OptionValue(const char* program, int argc, char** argv, int& i) {
    if (i + 1 >= argc) {
        UsageError(program, std::string(argv[i]) + " needs a value");
    }
    return argv[++i];
}

void CatchInterrupts() {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
}

bool Interrupted() {
    return g_interrupted;
}

}  // namespace tool
