#pragma once

#include <cstdint>

// One direction of an IMA ADPCM stream in the DVI4 block layout: each block
// opens with the predictor's state (sample, big-endian; step index;
// a reserved zero byte), then 4-bit codes, the first sample in the high
// nibble. The engine keeps it by value in the caller's state area.
class CDvi4Coder {
public:
    static constexpr int kHeaderBytes = 4;
    static constexpr int kMaxStepIndex = 88;

    void Reset();
    // Writes one block: the header (where the stream stands now), then
    // count / 2 code bytes. count is even.
    void Encode(const int16_t* pcm, int count, uint8_t* block);
    // Decodes one block of bytes (at least the header) into 2 * (bytes - 4)
    // samples, restarting from the block's header. False, with nothing
    // written, when the header's step index is above kMaxStepIndex.
    bool Decode(const uint8_t* block, int bytes, int16_t* pcm);

private:
    int16_t DecodeCode(int code);
    void Advance(int code);

    int16_t predicted;
    uint8_t stepIndex;
};
