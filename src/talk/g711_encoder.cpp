#include "talk/g711_encoder.h"

#include <array>

namespace {

// Codes are chosen on the sample's top 14 bits: 8192 magnitudes a side.
constexpr int kMagnitudes = 8192;
constexpr int kLevels = 128;

// One law's choice for every 14-bit magnitude, positive and negative side.
// The decision levels lie midway between neighbouring expansion levels, so
// a sample goes to the code whose expansion is nearest.
struct LawTable {
    std::array<uint8_t, kMagnitudes + 1> positive{};
    std::array<uint8_t, kMagnitudes + 1> negative{};
};

LawTable BuildTable(CG711Encoder::Law law) {
    // i ^ mask runs through the positive codes in rising magnitude.
    const int mask = law == CG711Encoder::Law::kMuLaw ? 0xFF : 0xD5;
    LawTable table;
    int magnitude = 1;
    table.positive[0] = static_cast<uint8_t>(mask);
    table.negative[0] = static_cast<uint8_t>(mask);
    for (int i = 0; i + 1 < kLevels; ++i) {
        const int low = CG711Encoder::Expand(law, static_cast<uint8_t>(i ^ mask));
        const int high = CG711Encoder::Expand(law, static_cast<uint8_t>((i + 1) ^ mask));
        // The midpoint, in 14-bit units, rounded.
        const int decision = (low + high + 4) >> 3;
        for (; magnitude < decision && magnitude <= kMagnitudes; ++magnitude) {
            table.positive[magnitude] = static_cast<uint8_t>(i ^ mask);
            table.negative[magnitude] = static_cast<uint8_t>(i ^ mask ^ 0x80);
        }
    }
    for (; magnitude <= kMagnitudes; ++magnitude) {
        table.positive[magnitude] = static_cast<uint8_t>((kLevels - 1) ^ mask);
        table.negative[magnitude] = static_cast<uint8_t>((kLevels - 1) ^ mask ^ 0x80);
    }
    return table;
}

const LawTable& Table(CG711Encoder::Law law) {
    static const LawTable muLaw = BuildTable(CG711Encoder::Law::kMuLaw);
    static const LawTable aLaw = BuildTable(CG711Encoder::Law::kALaw);
    return law == CG711Encoder::Law::kMuLaw ? muLaw : aLaw;
}

}  // namespace

int16_t CG711Encoder::Expand(Law law, uint8_t code) {
    if (law == Law::kMuLaw) {
        const int u = ~code & 0xFF;
        const int magnitude = (((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7);
        return static_cast<int16_t>((u & 0x80) != 0 ? 0x84 - magnitude : magnitude - 0x84);
    }
    const int a = code ^ 0x55;
    const int segment = (a >> 4) & 7;
    const int mantissa = (a & 0x0F) << 4;
    const int magnitude = segment == 0 ? mantissa + 8 : (mantissa + 0x108) << (segment - 1);
    return static_cast<int16_t>((a & 0x80) != 0 ? magnitude : -magnitude);
}

uint8_t CG711Encoder::Compress(Law law, int16_t sample) {
    const LawTable& table = Table(law);
    // The top 14 bits, offset so that 0 is the middle; the most negative
    // sample falls one beyond the last level and takes it.
    const int offset = ((sample + 32768) >> 2) - kMagnitudes;
    if (offset >= 0) {
        return table.positive[offset];
    }
    const int magnitude = -offset;
    return table.negative[magnitude < kMagnitudes ? magnitude : kMagnitudes - 1];
}

void CG711Encoder::Encode(Law law, const int16_t* pcm, int32_t count, uint8_t* out) {
    for (int32_t i = 0; i < count; ++i) {
        out[i] = Compress(law, pcm[i]);
    }
}
