// What the host programs share on their command lines: the exit codes
// (sysexits values), numbers, usage errors, the version and the interrupt
// flag. Parsing itself is getopt_long in each program.
#pragma once

#include <string>

namespace tool {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the run went wrong in a way no other code names
constexpr int kExitUsage = 64;
constexpr int kExitInput = 65;
constexpr int kExitNoSound = 69;
constexpr int kExitOutput = 73;
constexpr int kExitNetwork = 75;

// The project version the tools were built with.
const char* Version();

// A number from low to high, the whole text; false for anything else.
bool ParseNumber(const char* text, double low, double high, double* out);

// "OPTION wants a number from LOW to HIGH, not 'TEXT'".
std::string NumberWanted(const std::string& option, const char* text, double low, double high);

// Says what is wrong with the command line, and where help is; the caller
// then exits with kExitUsage.
void PrintUsageError(const char* program, const std::string& message);

// The messages the sound layer left for the user (one per line), each
// printed as "PROGRAM: message" on standard error.
void PrintLayerMessages(const char* program, const std::string& messages);

// From here on SIGINT and SIGTERM only raise Interrupted(). A system call
// in progress returns EINTR rather than resuming, so no wait outlasts them.
void CatchInterrupts();
bool Interrupted();

}  // namespace tool
