/*
 * Gives a parser a growing window over its input, read from a descriptor or from memory. A caller
 * asks Need for a number of bytes, reads them at data() and drops them with Consume; on kWaiting
 * it calls Wait and asks again. Need may move or reallocate the window, so a pointer from data()
 * holds only until the next Need.
 */
#include "byte_reader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace {

// Reads at most this much ahead: a few hundred frames of any codec.
constexpr size_t kChunkBytes = 16384;

}  // namespace

CByteReader::~CByteReader() {
    if (ownsFd_ && fd_ >= 0)
        close(fd_);
}

bool CByteReader::OpenFile(const std::string& path, std::string* error) {
    if (path == "-") {
        // ownsFd_ stays false here, so the destructor leaves standard input open.
        fd_ = 0;
#ifdef _WIN32
        _setmode(0, _O_BINARY);
#endif
        return true;
    }
#ifdef _WIN32
    fd_ = open(path.c_str(), O_RDONLY | O_BINARY);
#else
    // A FIFO's open would wait for a writer, deaf to signals; reads are
    // only made once poll says there is something.
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
    if (fd_ < 0) {
        *error = std::strerror(errno);
        return false;
    }
    ownsFd_ = true;
    return true;
}

void CByteReader::OpenMemory(const uint8_t* data, size_t size) {
    memory_ = data;
    memoryLeft_ = size;
}

CByteReader::State CByteReader::Need(size_t want, std::string* error) {
    while (available() < want && !ended_) {
        // Consumed bytes are removed only when more input is needed, which keeps Consume cheap and
        // the window small.
        if (start_ > 0) {
            window_.erase(window_.begin(), window_.begin() + long(start_));
            start_ = 0;
        }
        // With 50 bytes held and 200 wanted, room is 16384 rather than 150, so small requests do
        // not each cost a read.
        const size_t room = std::max(want - available(), kChunkBytes);
        // A reader that was never opened comes here too: it has no bytes left, so it ends at once.
        if (memory_ != nullptr || fd_ < 0) {
            const size_t n = std::min(room, memoryLeft_);
            window_.insert(window_.end(), memory_, memory_ + n);
            memory_ += n;
            memoryLeft_ -= n;
            ended_ = memoryLeft_ == 0;
            continue;
        }
#ifndef _WIN32
        // A zero timeout only asks. Without this check, a FIFO that has no writer yet would read
        // as 0 bytes and be taken for ended.
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, 0);
        if (ready == 0)
            return State::kWaiting;
        if (ready < 0) {
            if (errno == EINTR)
                return State::kWaiting;
            *error = std::strerror(errno);
            return State::kError;
        }
#endif
        const size_t old = window_.size();
        window_.resize(old + room);
        const ssize_t n = read(fd_, window_.data() + old, room);
        // Cuts the window back to what arrived; a failed read's -1 counts as nothing, so no filler
        // bytes remain.
        window_.resize(old + size_t(std::max<ssize_t>(n, 0)));
        if (n == 0) {
            ended_ = true;
        } else if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return State::kWaiting;
            *error = std::strerror(errno);
            return State::kError;
        }
    }
    // The end can be reached with enough bytes still in the window, so the amount is what decides.
    return available() >= want ? State::kReady : State::kEnd;
}

void CByteReader::Consume(size_t n) {
    start_ += std::min(n, available());
}

void CByteReader::Wait(int ms) const {
#ifndef _WIN32
    if (fd_ >= 0 && !ended_) {
        pollfd p{fd_, POLLIN, 0};
        poll(&p, 1, ms);  // an interrupt ends it early
        return;
    }
#endif
    // Memory and ended input have nothing to poll for; sleeping keeps a caller that loops on Wait
    // at its usual pace.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
