/*
 * Points QVAUDIO_DEBUG at a temporary file without a name, and reads that file back whenever
 * messages are asked for. Where the variable was already set, or on Windows, fd_ stays -1, so
 * Messages() is empty and DeviceFailed() is false.
 */
#include "debug_capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

CDebugCapture::CDebugCapture() {
#ifndef _WIN32
    if (std::getenv("QVAUDIO_DEBUG") != nullptr)
        return;
    char path[] = "/tmp/qvaudio-debug.XXXXXX";
    fd_ = mkstemp(path);
    if (fd_ < 0)
        return;
    unlink(path);  // only this process holds it
    // With the name unlinked, this path is the way to open the file again, and it works only while
    // fd_ is open.
    const std::string where = "/proc/self/fd/" + std::to_string(fd_);
    setenv("QVAUDIO_DEBUG", where.c_str(), 1);
#endif
}

CDebugCapture::~CDebugCapture() {
#ifndef _WIN32
    if (fd_ >= 0)
        close(fd_);
#endif
}

std::string CDebugCapture::Messages() const {
    std::string all;
#ifndef _WIN32
    if (fd_ < 0)
        return all;
    char chunk[4096];
    off_t at = 0;
    ssize_t n;
    // pread takes its own offset, so each call rereads from the start.
    while ((n = pread(fd_, chunk, sizeof chunk, at)) > 0 && all.size() < (1u << 20)) {
        all.append(chunk, size_t(n));
        at += n;
    }
#endif
    std::string kept;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        end = end == std::string::npos ? all.size() : end + 1;
        if (all.compare(pos, 9, "ALSA lib ") != 0) {
            kept.append(all, pos, end - pos);
            if (kept.back() != '\n')
                kept += '\n';
        }
        pos = end;
    }
    return kept;
}

bool CDebugCapture::DeviceFailed() const {
    // The added newline lets the very first line match too.
    const std::string all = "\n" + Messages();
    return all.find("\ndevice failed: ") != std::string::npos;
}
