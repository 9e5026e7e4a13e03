/*
 * Checks numbers given as text, words messages for standard error and keeps one process-wide stop
 * flag. CatchInterrupts() installs a handler that does nothing but set the flag, and a program's
 * loops learn of it by polling Interrupted().
 */
#include "command_line.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "qvaudio.h"

namespace tool {
namespace {

// A handler may write this type while ordinary code reads it. Nothing clears it, so an interrupt
// stays raised until the program ends.
volatile std::sig_atomic_t g_interrupted = 0;

void OnSignal(int) {
    g_interrupted = 1;
}

}  // namespace

const char* Version() {
    return QVAUDIO_VERSION_STRING;
}

bool ParseNumber(const char* text, double low, double high, double* out) {
    char* end = nullptr;
    // strtod reports overflow through errno and leaves it alone on success, so an old value would
    // reject a good number.
    errno = 0;
    const double v = std::strtod(text, &end);
    // Turns away "" (end == text) and "5x" (*end is 'x'). The negated range test also rejects NaN,
    // for which both comparisons are false.
    if (errno != 0 || end == text || *end != '\0' || !(v >= low && v <= high))
        return false;
    *out = v;
    return true;
}

std::string NumberWanted(const std::string& option, const char* text, double low, double high) {
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", low, high);
    return option + " wants a number from " + range + ", not '" + text + "'";
}

void PrintUsageError(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n(%s --help shows the options)\n", program, message.c_str(),
                 program);
}

void PrintLayerMessages(const char* program, const std::string& messages) {
    size_t pos = 0;
    while (pos < messages.size()) {
        size_t end = messages.find('\n', pos);
        if (end == std::string::npos)
            end = messages.size();
        if (end > pos)
            std::fprintf(stderr, "%s: %.*s\n", program, int(end - pos), messages.c_str() + pos);
        pos = end + 1;
    }
}

void CatchInterrupts() {
#ifdef _WIN32
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
#else
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked call returns EINTR
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

bool Interrupted() {
    return g_interrupted != 0;
}

}  // namespace tool
