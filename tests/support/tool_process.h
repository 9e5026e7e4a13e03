// Runs one of the built host programs as a user would, and keeps what it
// said: for the tests of the tools' command lines and reports.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ToolRun {
    int exitCode = -1;   // 128 + N when signal N ended it
    long maxRssKb = -1;  // the program's peak resident memory
    std::string out;
    std::string err;
};

struct ToolCommand {
    std::vector<std::string> argv;         // argv[0] is the program's path
    std::vector<std::string> environment;  // NAME=VALUE added to the test's own
    std::string input;                     // what standard input reads (then end of file)
    bool inheritInput = false;             // true: standard input is left as the test's
    std::string directory;                 // where it runs; empty: here
};

// The built program NAME with its arguments, extra settings and folder.
ToolCommand Tool(const char* name, std::vector<std::string> args,
                 std::vector<std::string> environment = {}, std::string directory = {});

// Starts the program; its pid, or -1.
pid_t StartTool(const ToolCommand& command, int* outFd, int* errFd);

// Reads fd into *seen until it holds text or timeoutMs pass; true when found.
bool WaitForText(int fd, const std::string& text, int timeoutMs, std::string* seen);

// Collects a started program's output until it exits; errSoFar is what was
// already read from its standard error.
ToolRun FinishTool(pid_t pid, int outFd, int errFd, std::string errSoFar = {});

// Starts, waits, collects.
ToolRun RunTool(const ToolCommand& command);

// Reads values from the first line of text that holds `marker`, with
// sscanf's format applied from the line's start (its indent passed over);
// the count of values read.
int ScanLine(const std::string& text, const char* marker, const char* format, ...)
    __attribute__((format(scanf, 3, 4)));

// The built program tools/NAME of this build tree.
std::string ToolPath(const char* name);
