/*
 * Holds bytes through two views: the public data, size and owns, and a private unique_ptr that
 * alone decides what is freed. Each operation changes both together, so a pointer that was merely
 * attached is never deleted.
 */
#include "talk/data_buffer.h"

#include <cstddef>
#include <new>
#include <utility>

CDataBuffer::CDataBuffer(int32_t bytes)
    : data(bytes > 0 ? new (std::nothrow) uint8_t[static_cast<size_t>(bytes)] : nullptr),
      size(data != nullptr ? bytes : 0),
      owns(data != nullptr ? 1 : 0),
      held(data) {}

CDataBuffer::CDataBuffer(uint8_t* bytes, int32_t byteCount) {
    Attach(bytes, byteCount);
}

CDataBuffer::~CDataBuffer() = default;

CDataBuffer::CDataBuffer(CDataBuffer&& other) noexcept
    : data(std::exchange(other.data, nullptr)),
      size(std::exchange(other.size, 0)),
      owns(std::exchange(other.owns, 0)),
      held(std::move(other.held)) {}

CDataBuffer& CDataBuffer::operator=(CDataBuffer&& other) noexcept {
    // Without this test a self-move would null data and size. The assignment to held frees the
    // bytes this holder owned before.
    if (this != &other) {
        held = std::move(other.held);
        data = std::exchange(other.data, nullptr);
        size = std::exchange(other.size, 0);
        owns = std::exchange(other.owns, 0);
    }
    return *this;
}

uint8_t* CDataBuffer::Release() {
    // For attached bytes held is null, so the caller gets null and the reference is dropped.
    uint8_t* bytes = held.release();
    data = nullptr;
    size = 0;
    owns = 0;
    return bytes;
}

void CDataBuffer::Attach(uint8_t* bytes, int32_t byteCount) {
    held.reset();
    owns = 0;
    data = bytes;
    size = bytes != nullptr ? byteCount : 0;
}
