#pragma once

#include <cstdint>
#include <memory>

// A byte holder. Bytes it allocated are its own and go with it; bytes it
// was given to refer to are not. The talk channel keeps one per capture
// block: the block's wave header points at `data`, and the holder releases
// it when the channel frees its buffers.
class CDataBuffer {
public:
    // Holds nothing.
    CDataBuffer() = default;
    // Allocates and owns `bytes` bytes (data is null and size 0 when that
    // fails or bytes is not positive).
    explicit CDataBuffer(int32_t bytes);
    // Refers to existing bytes without owning them.
    CDataBuffer(uint8_t* bytes, int32_t byteCount);
    virtual ~CDataBuffer();
    CDataBuffer(const CDataBuffer&) = delete;
    CDataBuffer& operator=(const CDataBuffer&) = delete;
    // The bytes and their ownership pass on; the source holds nothing.
    CDataBuffer(CDataBuffer&& other) noexcept;
    CDataBuffer& operator=(CDataBuffer&& other) noexcept;

    // Lets go of owned bytes, then refers to `bytes` without owning them;
    // null bytes give size 0.
    void Attach(uint8_t* bytes, int32_t byteCount);
    // Hands owned bytes to the caller and holds nothing; null when it owned none.
    uint8_t* Release();

    uint8_t* data = nullptr;
    int32_t size = 0;
    // 1 while data is bytes of its own.
    int32_t owns = 0;

private:
    std::unique_ptr<uint8_t[]> held;
};
