/*
 * Carries a file from Open() through Write() calls to Commit(), with separate system calls for
 * Windows and POSIX behind the same small helpers. An open fd_ means writing is under way, and a
 * non-empty temporary_ names a file that still has to be renamed or removed. The first failure
 * sticks in failed_ and error_ until Open() starts afresh. Discard() cleans up from any of these
 * states, which is why both Open() and the destructor call it.
 */
#include "replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// _O_EXCL makes a taken name fail instead of opening another writer's file; _O_BINARY stops
// newline translation.
constexpr int kCreate = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY;

int CreateTemporary(std::string* path, const std::string& target) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        *path = target + ".tmp" + std::to_string(_getpid()) + "-" + std::to_string(counter++);
        const int fd = _open(path->c_str(), kCreate, _S_IREAD | _S_IWRITE);
        // Only a name clash is worth another try with the next counter value; any other error goes
        // back with its errno.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

bool Replace(const std::string& from, const std::string& to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    // The Windows call does not report through errno, yet FailWithErrno() reads its reason there.
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}

bool FlushToDisk(int fd) {
    return _commit(fd) == 0;
}

int CloseFile(int fd) {
    return _close(fd);
}

ssize_t WriteSome(int fd, const char* data, size_t length) {
    return _write(fd, data, static_cast<unsigned>(length));
}

int OpenDevice(const std::string& path) {
    return _open(path.c_str(), _O_WRONLY | _O_BINARY);
}

bool IsDevice(const std::string&) {
    return false;  // a Windows target is always a file
}

void RemoveFile(const std::string& path) {
    _unlink(path.c_str());
}
#else
int CreateTemporary(std::string* path, const std::string& target) {
    // The X characters are overwritten in place with the name chosen, so this must be a writable
    // copy.
    std::string pattern = target + ".XXXXXX";
    const int fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    *path = pattern;
    // mkstemp makes it private; the new file gets what a plain create would.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once. With 022 the file gets
    // mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return fd;
}

bool Replace(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

bool FlushToDisk(int fd) {
    // Some file systems cannot flush a file to a disk; there is no loss to report then.
    return fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
}

int CloseFile(int fd) {
    return close(fd);
}

ssize_t WriteSome(int fd, const char* data, size_t length) {
    return write(fd, data, length);
}

int OpenDevice(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

// Something there that is not a regular file (after symlinks): a device or a
// FIFO, which is written to, not replaced.
bool IsDevice(const std::string& path) {
    struct stat info {};
    // A target that does not exist yet fails stat and so takes the temporary-file way.
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

void RemoveFile(const std::string& path) {
    unlink(path.c_str());
}
#endif

}  // namespace

CReplacingFile::CReplacingFile(std::string target) : target_(std::move(target)) {}

CReplacingFile::~CReplacingFile() {
    Discard();
}

bool CReplacingFile::Fail(const char* reason) {
    failed_ = true;
    error_ = "cannot write '" + target_ + "': " + reason;
    return false;
}

bool CReplacingFile::FailWithErrno() {
    // errno must still be that of the failed call, so nothing may come between the two.
    return Fail(std::strerror(errno));
}

bool CReplacingFile::Open() {
    Discard();
    failed_ = false;
    error_.clear();
    if (target_.empty()) {
        return Fail("no file name");
    }
    fd_ = IsDevice(target_) ? OpenDevice(target_) : CreateTemporary(&temporary_, target_);
    return fd_ >= 0 || FailWithErrno();
}

bool CReplacingFile::Write(const void* data, size_t length) {
    if (failed_ || fd_ < 0) {
        // Keeps the first reason in error_ rather than covering it with a later one.
        return failed_ ? false : Fail("not open");
    }
    const char* from = static_cast<const char*>(data);
    while (length > 0) {
        // A write may take only part of the bytes; the loop goes on from where it stopped.
        const ssize_t n = WriteSome(fd_, from, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Zero counts as failure, since trying again could loop for ever.
            return n == 0 ? Fail("nothing written") : FailWithErrno();
        }
        from += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool CReplacingFile::Commit() {
    if (failed_ || fd_ < 0) {
        return failed_ ? false : Fail("not open");
    }
    const bool device = temporary_.empty();
    // The bytes must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete contents.
    if (!device && !FlushToDisk(fd_)) {
        return FailWithErrno();
    }
    const int fd = fd_;
    // Forgotten before the close, so that Discard() does not close the same number again if
    // closing fails.
    fd_ = -1;
    if (CloseFile(fd) != 0) {
        return FailWithErrno();
    }
    if (!device && !Replace(temporary_, target_)) {
        // temporary_ is still set here, so Discard() or the destructor removes the leftover file.
        return FailWithErrno();
    }
    temporary_.clear();
    return true;
}

void CReplacingFile::Discard() {
    if (fd_ >= 0) {
        // Closed before the removal, because Windows does not delete a file opened this way while
        // it is open.
        CloseFile(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        RemoveFile(temporary_);
        temporary_.clear();
    }
}
