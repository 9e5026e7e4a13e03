// What the host programs share on their command lines: the exit codes
// (sysexits values), usage errors, option values and the interrupt flag.
#pragma once

#include <string>

namespace tool {

constexpr int kExitUsage = 64;
constexpr int kExitInput = 65;
constexpr int kExitNoSound = 69;
constexpr int kExitOutput = 73;
constexpr int kExitNetwork = 75;

// Says what is wrong with the command line, and where help is, then exits.
[[noreturn]] void UsageError(const char* program, const std::string& message);

// The value of the option at argv[i], stepping i past it; a usage error
// where the command line ends first.
const char* OptionValue(const char* program, int argc, char** argv, int& i);

// From here on SIGINT and SIGTERM only raise Interrupted().
void CatchInterrupts();
bool Interrupted();

}  // namespace tool
