#include "base/exception_log.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/module_instance.h"
#include "platform/win32.h"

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

}  // namespace

void WriteExceptionLog(const char* message) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char path[kPathSize];
    if (!LogPath(now, path)) {
        return;
    }
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "a"));
    if (!file) {
        return;
    }
    std::fputs(message != nullptr ? message : "", file.get());
    std::fprintf(file.get(), "\t\t%d-%d-%d-%d-%d-%d\n", now.wYear, now.wMonth, now.wDay, now.wHour,
                 now.wMinute, now.wSecond);
}
