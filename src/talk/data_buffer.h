#pragma once

#include <cstdint>

// A byte holder that owns its bytes only when told to. The talk channel
// allocates its capture blocks through it without ownership: each block
// passes to its wave header and is released with the headers.
class CDataBuffer {
public:
    // Allocates `bytes` bytes (data is null when that fails).
    CDataBuffer(int32_t bytes, bool ownsBytes);
    // Refers to existing bytes without owning them.
    CDataBuffer(uint8_t* bytes, int32_t byteCount);
    virtual ~CDataBuffer();
    CDataBuffer(const CDataBuffer&) = delete;
    CDataBuffer& operator=(const CDataBuffer&) = delete;

    // Refers to `bytes` without owning them; null bytes give size 0.
    void Attach(uint8_t* bytes, int32_t byteCount);

    // Releases bytes that CDataBuffer(int32_t, bool) allocated.
    static void Free(uint8_t* bytes);

    uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t owns = 0;
};
