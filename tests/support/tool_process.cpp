/*
 * Starts a program in a child process with its output on pipes, then gathers what it wrote and how
 * it ended. StartTool hands the caller the two read ends; WaitForText may consume part of one, and
 * FinishTool takes that text, drains both, closes them and reaps the child. RunTool does the start
 * and finish in a row.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

void Append(int fd, std::string* to, bool* open) {
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
        to->append(chunk, size_t(n));
    } else if (n == 0 || errno != EINTR) {
        *open = false;
    }
}

}  // namespace

pid_t StartTool(const ToolCommand& command, int* outFd, int* errFd) {
    int out[2], err[2], in[2];
    // Close-on-exec keeps the child from holding in[1], which would stop its own input from ever
    // ending. The dup2 copies below lack the flag, so they survive execve.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (!command.inheritInput)
            dup2(in[0], STDIN_FILENO);
        for (const std::string& e : command.environment)
            putenv(strdup(e.c_str()));
        if (!command.directory.empty() && chdir(command.directory.c_str()) != 0)
            _exit(126);
        std::vector<char*> args;
        for (const std::string& a : command.argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execve(args[0], args.data(), environ);
        // _exit skips the exit handlers and buffered output copied from the test process. 126
        // means the directory failed, 127 the program.
        _exit(127);
    }
    // The parent's write ends must go, or the reads would never see end of file and FinishTool
    // would not return.
    close(out[1]);
    close(err[1]);
    close(in[0]);
    // Small inputs only: the pipe holds them whole.
    if (!command.input.empty()) {
        const ssize_t written = write(in[1], command.input.data(), command.input.size());
        (void)written;
    }
    close(in[1]);
    *outFd = out[0];
    *errFd = err[0];
    return pid;
}

bool WaitForText(int fd, const std::string& text, int timeoutMs, std::string* seen) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool open = true;
    while (open && seen->find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        // The deadline is fixed on entry, so output that keeps trickling in can't extend the wait.
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left)) > 0)
            Append(fd, seen, &open);
    }
    return seen->find(text) != std::string::npos;
}

ToolRun FinishTool(pid_t pid, int outFd, int errFd, std::string errSoFar) {
    ToolRun run;
    run.err = std::move(errSoFar);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        // poll ignores a negative descriptor, so a finished stream no longer wakes the loop.
        // Watching both keeps the program from blocking on a full pipe.
        pollfd fds[2] = {{outOpen ? outFd : -1, POLLIN, 0}, {errOpen ? errFd : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        // Any event counts, since a hang-up can come without POLLIN; the read then returns 0 and
        // ends the stream.
        if (fds[0].revents != 0)
            Append(outFd, &run.out, &outOpen);
        if (fds[1].revents != 0)
            Append(errFd, &run.err, &errOpen);
    }
    close(outFd);
    close(errFd);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.maxRssKb = usage.ru_maxrss;
    // A program ended by signal 9 gives 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

ToolRun RunTool(const ToolCommand& command) {
    int out = -1, err = -1;
    const pid_t pid = StartTool(command, &out, &err);
    if (pid < 0)
        return ToolRun{};
    return FinishTool(pid, out, err);
}

ToolCommand Tool(const char* name, std::vector<std::string> args,
                 std::vector<std::string> environment, std::string directory) {
    ToolCommand command;
    command.argv.push_back(ToolPath(name));
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.environment = std::move(environment);
    command.directory = std::move(directory);
    return command;
}

int ScanLine(const std::string& text, const char* marker, const char* format, ...) {
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return 0;
    const size_t newline = text.rfind('\n', at);
    size_t begin = newline == std::string::npos ? 0 : newline + 1;
    while (begin < at && text[begin] == ' ')
        ++begin;
    // With no newline after the marker the length is huge, and substr stops at the end of text.
    const std::string line = text.substr(begin, text.find('\n', at) - begin);
    va_list args;
    va_start(args, format);
    const int n = vsscanf(line.c_str(), format, args);
    va_end(args);
    return n;
}

std::string ToolPath(const char* name) {
    return std::string(QV_BINARY_DIR) + "/tools/" + name;
}
