#include "talk/data_buffer.h"

#include <cstddef>
#include <new>

CDataBuffer::CDataBuffer(int32_t bytes, bool ownsBytes)
    : data(bytes > 0 ? new (std::nothrow) uint8_t[static_cast<size_t>(bytes)] : nullptr),
      size(data != nullptr ? bytes : 0),
      owns(ownsBytes ? 1 : 0) {}

CDataBuffer::CDataBuffer(uint8_t* bytes, int32_t byteCount) {
    Attach(bytes, byteCount);
}

CDataBuffer::~CDataBuffer() {
    if (owns != 0) {
        Free(data);
    }
}

void CDataBuffer::Attach(uint8_t* bytes, int32_t byteCount) {
    owns = 0;
    data = bytes;
    size = bytes != nullptr ? byteCount : 0;
}

void CDataBuffer::Free(uint8_t* bytes) {
    delete[] bytes;
}
