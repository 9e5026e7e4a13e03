// Writes a file so that its name shows either the old file or the whole new
// one, never a part: the bytes go to a temporary file in the same folder,
// which replaces the target only once every write, the flush to the disk and
// the close have succeeded. A target that is a device or a pipe (/dev/null,
// a FIFO) is written as it is, there being nothing to replace.
#pragma once

#include <cstddef>
#include <string>

class CReplacingFile {
public:
    explicit CReplacingFile(std::string target);
    // Removes the temporary file unless Commit succeeded: the target keeps
    // what it held.
    ~CReplacingFile();
    CReplacingFile(const CReplacingFile&) = delete;
    CReplacingFile& operator=(const CReplacingFile&) = delete;

    // Creates the temporary file; false when the folder cannot take it.
    bool Open();
    // Appends bytes; false on the first that cannot be written.
    bool Write(const void* data, size_t length);
    // Flushes, closes and puts the file in the target's place.
    bool Commit();
    // Drops what was written; the target is left as it was.
    void Discard();

    const std::string& target() const { return target_; }
    // Why the last call failed: "cannot write 'PATH': REASON".
    const std::string& error() const { return error_; }

private:
    bool Fail(const char* reason);
    bool FailWithErrno();

    std::string target_;
    std::string temporary_;  // empty while writing through to a device
    int fd_ = -1;
    bool failed_ = false;
    std::string error_;
};
