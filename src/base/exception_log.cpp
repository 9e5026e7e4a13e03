#include "base/exception_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/module_instance.h"
#include "platform/win32.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/log_folder.h"
#endif

namespace {

constexpr DWORD kPathSize = 256;
constexpr size_t kNameSize = 32;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// The module's full path, cut after its last separator: the module's folder
// with its separator. False when the path does not fit the buffer.
bool ModuleFolder(char (&path)[kPathSize], size_t* folder) {
    DWORD length = GetModuleFileNameA(g_module, path, kPathSize);
    if (length == 0 || length >= kPathSize) {
        return false;
    }
    const char* slash = std::strrchr(path, '\\');
    const char* forward = std::strrchr(path, '/');
    if (slash == nullptr || (forward != nullptr && forward > slash)) {
        slash = forward;
    }
    *folder = slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
    return true;
}

#ifndef _WIN32
std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string HomeFolder() {
    std::string home = Setting("HOME");
    if (!home.empty()) {
        return home;
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> text(4096);
    if (getpwuid_r(geteuid(), &entry, text.data(), text.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "";
}

bool OwnedFolder(const std::string& folder) {
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
}

// Makes the folder and its missing parents, each 0700 whatever the umask;
// true when it is a folder at the end.
bool MakeFolder(const std::string& folder) {
    for (size_t end = folder.find('/', 1); end != std::string::npos;
         end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (mkdir(part.c_str(), 0700) == 0) {
            chmod(part.c_str(), 0700);
        }
    }
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
#endif

// The day's log file: beside the module (always so on Windows), or where
// ChooseLogFolder puts it. False loses the entry: a module path that does
// not fit the buffer, or a folder that cannot be made.
bool LogPath(const SYSTEMTIME& now, char (&path)[kPathSize]) {
    char name[kNameSize];
    wsprintfA(name, "AudioDecoderLog_%04d%02d%02d.txt", now.wYear, now.wMonth, now.wDay);
    size_t folder = 0;
    if (!ModuleFolder(path, &folder)) {
        return false;
    }
#ifndef _WIN32
    // The log may be written for a failed allocation: one more loses the
    // entry, and raises nothing.
    try {
        LogFolderFacts facts;
        facts.moduleFolder.assign(path, folder);
        facts.moduleFolderOwned = folder > 0 && OwnedFolder(facts.moduleFolder);
        facts.logDirSetting = Setting("QVAUDIO_LOG_DIR");
        facts.stateHomeSetting = Setting("XDG_STATE_HOME");
        facts.home = HomeFolder();
        const LogFolder chosen = ChooseLogFolder(facts);
        if (chosen.path.empty() || chosen.path.size() >= kPathSize ||
            (chosen.create && !MakeFolder(chosen.path))) {
            return false;
        }
        std::memcpy(path, chosen.path.c_str(), chosen.path.size() + 1);
        folder = chosen.path.size();
    } catch (...) {
        return false;
    }
#endif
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
// null loses the entry. On POSIX systems the name is never followed through
// a symlink, a new file is at most rw-r--r-- whatever the umask, and a file
// of another user's, or one with a second name, is left alone.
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
    int descriptor = open(
        path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor == -1) {
        return nullptr;
    }
    struct stat info {};
    FILE* file = nullptr;
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        info.st_nlink == 1) {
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
