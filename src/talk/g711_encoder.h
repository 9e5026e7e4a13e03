#pragma once

#include <cstdint>

// G.711 compression: 16-bit linear PCM to one byte a sample, mu-law or
// A-law, by the segment search of the standard, so every value has exactly
// one code: the one whose expansion is nearest.
class CG711Encoder {
public:
    enum class Law { kMuLaw, kALaw };

    static uint8_t Compress(Law law, int16_t sample);
    // The linear value of a code, by the law's formula.
    static int16_t Expand(Law law, uint8_t code);
    // Compresses count samples into out (count bytes).
    static void Encode(Law law, const int16_t* pcm, int32_t count, uint8_t* out);
};
