#pragma once

#include <cstdint>

#include "framebuffer/g711_decoder.h"

// G.711 compression: 16-bit linear PCM to one byte a sample, mu-law or
// A-law, by the segment search of the standard, so every value has exactly
// one code and CG711Decoder's expansion of it lies in the value's segment
// step.
class CG711Encoder {
public:
    using Law = CG711Decoder::Law;

    static uint8_t Compress(Law law, int16_t sample);
    // Compresses count samples into out (count bytes).
    static void Encode(Law law, const int16_t* pcm, int32_t count, uint8_t* out);
};
