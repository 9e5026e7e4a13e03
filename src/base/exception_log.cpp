#include "base/exception_log.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/module_instance.h"
#include "platform/win32.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr DWORD kPathSize = 256;
constexpr size_t kNameSize = 32;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// The module's folder with the log's name behind it; false when the path
// does not fit the buffer, so the entry is lost rather than misplaced.
bool LogPath(const SYSTEMTIME& now, char (&path)[kPathSize]) {
    char name[kNameSize];
    wsprintfA(name, "AudioDecoderLog_%04d%02d%02d.txt", now.wYear, now.wMonth, now.wDay);
    DWORD length = GetModuleFileNameA(g_module, path, kPathSize);
    if (length == 0 || length >= kPathSize) {
        return false;
    }
    const char* slash = std::strrchr(path, '\\');
    const char* forward = std::strrchr(path, '/');
    if (slash == nullptr || (forward != nullptr && forward > slash)) {
        slash = forward;
    }
    size_t folder = slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
    size_t nameLength = std::strlen(name);
    if (folder + nameLength >= kPathSize) {
        return false;
    }
    std::memcpy(path + folder, name, nameLength + 1);
    return true;
}

// The C library's text append stream ("a") over the log, opened so that it
// can never block and never follows the name into anything but a regular
// file (a FIFO or a device there would hold the library's thread forever);
// null loses the entry.
FILE* OpenLogForAppend(const char* path) {
#ifdef _WIN32
    HANDLE handle = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return nullptr;
    }
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_TEXT);
    if (descriptor == -1) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE* file = _fdopen(descriptor, "a");
    if (file == nullptr) {
        _close(descriptor);
    }
    return file;
#else
    int descriptor =
        open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor == -1) {
        return nullptr;
    }
    struct stat info {};
    FILE* file = nullptr;
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
        file = fdopen(descriptor, "a");
    }
    if (file == nullptr) {
        close(descriptor);
    }
    return file;
#endif
}

}  // namespace

void WriteExceptionLog(const char* message) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char path[kPathSize];
    if (!LogPath(now, path)) {
        return;
    }
    std::unique_ptr<FILE, FileCloser> file(OpenLogForAppend(path));
    if (!file) {
        return;
    }
    std::fputs(message != nullptr ? message : "", file.get());
    std::fprintf(file.get(), "\t\t%d-%d-%d-%d-%d-%d\n", now.wYear, now.wMonth, now.wDay, now.wHour,
                 now.wMinute, now.wSecond);
}
