#pragma once

#include <cstdint>

// G.711 expansion: one byte a sample, mu-law or A-law, to 16-bit linear PCM
// by a 256-entry table per law, so a frame of any length decodes without
// state and every code has exactly one value.
class CG711Decoder {
public:
    enum class Law { kMuLaw, kALaw };

    // The linear value of one code.
    static int16_t Expand(Law law, uint8_t code);
    // Expands count codes into out (count samples).
    static void Decode(Law law, const uint8_t* codes, int32_t count, int16_t* out);
};
