// G.711 encoding of 16-bit PCM, mu-law and A-law, for the tools that send
// sound (qvtalk's back channel); the library decodes, it does not encode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

uint8_t MuLawOfSample(int16_t sample);
uint8_t ALawOfSample(int16_t sample);

// One code per sample, in the law asked for.
std::vector<uint8_t> EncodeG711(const int16_t* samples, size_t count, bool aLaw);
