#include "framebuffer/g711_decoder.h"

#include <array>
#include <cstddef>

namespace {

using Table = std::array<int16_t, 256>;

// mu-law: codes are sent inverted; a segment (exponent) doubles the step of
// its 16 intervals, and the bias of 33 (132 at this scale) keeps zero at
// zero. Full scale is +-32124.
constexpr int16_t ExpandMuLaw(uint8_t code) {
    const int inverted = static_cast<uint8_t>(~code);
    const int exponent = (inverted >> 4) & 0x07;
    const int mantissa = inverted & 0x0F;
    const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
    return static_cast<int16_t>((inverted & 0x80) != 0 ? -magnitude : magnitude);
}

// A-law: even bits are sent inverted; segment 0 is linear, each one above
// doubles; a set sign bit is positive. Full scale is +-32256.
constexpr int16_t ExpandALaw(uint8_t code) {
    const int toggled = code ^ 0x55;
    const int exponent = (toggled >> 4) & 0x07;
    const int mantissa = toggled & 0x0F;
    const int magnitude =
        exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
    return static_cast<int16_t>((toggled & 0x80) != 0 ? magnitude : -magnitude);
}

constexpr Table MakeTable(int16_t (*expand)(uint8_t)) {
    Table table{};
    for (int code = 0; code < 256; ++code) {
        table[static_cast<std::size_t>(code)] = expand(static_cast<uint8_t>(code));
    }
    return table;
}

constexpr Table kMuLaw = MakeTable(ExpandMuLaw);
constexpr Table kALaw = MakeTable(ExpandALaw);

const Table& TableOf(CG711Decoder::Law law) {
    return law == CG711Decoder::Law::kMuLaw ? kMuLaw : kALaw;
}

}  // namespace

int16_t CG711Decoder::Expand(Law law, uint8_t code) {
    return TableOf(law)[code];
}

void CG711Decoder::Decode(Law law, const uint8_t* codes, int32_t count, int16_t* out) {
    const Table& table = TableOf(law);
    for (int32_t i = 0; i < count; ++i) {
        out[i] = table[codes[i]];
    }
}
