/*
 * Turns each linear sample into one byte of sign, three-bit segment and four-bit step, with the
 * bits inverted as each law transmits them.
 */
#include "g711_encoder.h"

namespace {

constexpr int kMuLawBias = 0x84;
constexpr int kMuLawClip = 32635;

}  // namespace

uint8_t MuLawOfSample(int16_t sample) {
    int value = sample;
    const int sign = value < 0 ? 0x80 : 0;
    if (value < 0)
        value = -value;
    if (value > kMuLawClip)
        value = kMuLawClip;
    value += kMuLawBias;
    int exponent = 7;
    for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1)
        --exponent;
    const int mantissa = (value >> (exponent + 3)) & 0x0F;
    // For 1000 the biased value is 1132, whose top bit 10 gives exponent 3 and mantissa 1: 0x31,
    // sent as 0xCE.
    return uint8_t(~(sign | exponent << 4 | mantissa));
}

uint8_t ALawOfSample(int16_t sample) {
    int value = sample >> 3;  // A-law codes 13 bits
    int mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        // Maps -1 to 0 and -4096 to 4095, so both signs share the segments.
        value = -value - 1;
    }
    // The segment: where the value's highest bit lies above bit 4.
    int segment = 0;
    while (segment < 8 && value > (0x20 << segment) - 1)
        ++segment;
    if (segment >= 8)
        return uint8_t(0x7F ^ mask);
    int code = segment << 4;
    code |= segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
    // For 1000, value 125 lies in segment 2 with step 15: 0x2F, sent as 0xFA.
    return uint8_t(code ^ mask);
}

std::vector<uint8_t> EncodeG711(const int16_t* samples, size_t count, bool aLaw) {
    std::vector<uint8_t> codes(count);
    for (size_t i = 0; i < count; ++i)
        codes[i] = aLaw ? ALawOfSample(samples[i]) : MuLawOfSample(samples[i]);
    return codes;
}
