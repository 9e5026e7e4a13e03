// The bytes of qvplay's input as they come: a file, a FIFO, a pipe or
// standard input ("-"), or bytes in memory (the built-in sample). It never
// blocks: it holds a bounded window of what was read, and a caller waits
// for more with Wait, which an interrupt ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CByteReader {
public:
    CByteReader() = default;
    ~CByteReader();
    CByteReader(const CByteReader&) = delete;
    CByteReader& operator=(const CByteReader&) = delete;

    // Opens a path ("-": standard input) without waiting for a writer;
    // false with errno's text.
    bool OpenFile(const std::string& path, std::string* error);
    // Reads from bytes the caller keeps alive.
    void OpenMemory(const uint8_t* data, size_t size);

    enum class State { kReady, kWaiting, kEnd, kError };
    // Makes at least `want` bytes available if the input has them now: kReady
    // when they are there, kWaiting when the input has none yet, kEnd when it
    // ended first (available() may still hold some), kError with *error.
    State Need(size_t want, std::string* error);

    const uint8_t* data() const { return window_.data() + start_; }
    size_t available() const { return window_.size() - start_; }
    void Consume(size_t n);

    // Waits up to ms for more input (or an interrupt).
    void Wait(int ms) const;

private:
    int fd_ = -1;
    bool ownsFd_ = false;
    bool ended_ = false;
    const uint8_t* memory_ = nullptr;
    size_t memoryLeft_ = 0;
    std::vector<uint8_t> window_;
    size_t start_ = 0;
};
