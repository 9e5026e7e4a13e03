#include "dvi4_coder.h"

namespace {

constexpr int16_t kStepSize[CDvi4Coder::kMaxStepIndex + 1] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Step index change by code magnitude (the sign bit does not count).
constexpr int8_t kIndexChange[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

inline int16_t Saturate(int value) {
    return static_cast<int16_t>(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

// The difference a code stands for: (magnitude + 1/2) * step / 4, with
// the truncations of the shift-and-add form every DVI4 codec shares.
constexpr int Difference(int code, int step) {
    int e = step >> 3;
    if (code & 1) {
        e += step >> 2;
    }
    if (code & 2) {
        e += step >> 1;
    }
    if (code & 4) {
        e += step;
    }
    return (code & 8) ? -e : e;
}

// What each code does at each step index, worked out once: the signed
// difference it stands for and the step index that follows it. The decoder
// then spends two loads per sample instead of the shift-and-add and the
// clamp, and its step index never waits on arithmetic.
struct CodeTables {
    int32_t difference[CDvi4Coder::kMaxStepIndex + 1][16];
    uint8_t nextIndex[CDvi4Coder::kMaxStepIndex + 1][16];
    int32_t nextStep[CDvi4Coder::kMaxStepIndex + 1][16];  // the step size at nextIndex
};

constexpr CodeTables MakeCodeTables() {
    CodeTables t{};
    for (int index = 0; index <= CDvi4Coder::kMaxStepIndex; ++index) {
        for (int code = 0; code < 16; ++code) {
            t.difference[index][code] = Difference(code, kStepSize[index]);
            int next = index + kIndexChange[code & 7];
            next = next < 0                           ? 0
                   : next > CDvi4Coder::kMaxStepIndex ? CDvi4Coder::kMaxStepIndex
                                                      : next;
            t.nextIndex[index][code] = static_cast<uint8_t>(next);
            t.nextStep[index][code] = kStepSize[next];
        }
    }
    return t;
}

constexpr CodeTables kCode = MakeCodeTables();

}  // namespace

void CDvi4Coder::Reset() {
    predicted = 0;
    stepIndex = 0;
}

// Both directions move the predictor the same way, so they stay in step.
inline void CDvi4Coder::Advance(int code) {
    predicted = Saturate(predicted + kCode.difference[stepIndex][code]);
    stepIndex = kCode.nextIndex[stepIndex][code];
}

// One sample of the encoder: its code by successive approximation of the
// difference in steps of step, step / 2 and step / 4 (without branches: the
// bits are as random as the signal), and the predictor moved as the decoder
// will move it. The step size travels with its index, so the next sample's
// comparisons wait for one table load, not two.
inline int EncodeSample(int sample, int& predicted, int& index, int& step) {
    const int e = sample - predicted;
    int code = e < 0 ? 8 : 0;
    const int magnitude = e < 0 ? -e : e;
    int rest = magnitude;
    int bit = rest >= step;
    code |= bit << 2;
    rest -= step & -bit;
    const int half = step >> 1;
    bit = rest >= half;
    code |= bit << 1;
    rest -= half & -bit;
    const int quarter = step >> 2;
    bit = rest >= quarter;
    code |= bit;
    rest -= quarter & -bit;
    // What the code stands for: step / 8 and what the approximation took away.
    const int difference = (step >> 3) + magnitude - rest;
    predicted = Saturate(predicted + ((code & 8) != 0 ? -difference : difference));
    step = kCode.nextStep[index][code];
    index = kCode.nextIndex[index][code];
    return code;
}

inline int16_t CDvi4Coder::DecodeCode(int code) {
    Advance(code);
    return predicted;
}

void CDvi4Coder::Encode(const int16_t* pcm, int count, uint8_t* block) {
    uint16_t sample = static_cast<uint16_t>(predicted);
    block[0] = static_cast<uint8_t>(sample >> 8);
    block[1] = static_cast<uint8_t>(sample & 0xFF);
    block[2] = stepIndex;
    block[3] = 0;
    // Locals cannot alias the caller's buffers, so they stay in registers.
    int p = predicted;
    int index = stepIndex;
    int step = kStepSize[index];
    uint8_t* codes = block + kHeaderBytes;
    for (int i = 0; i + 2 <= count; i += 2) {
        const int high = EncodeSample(pcm[i], p, index, step);
        *codes++ = static_cast<uint8_t>((high << 4) | EncodeSample(pcm[i + 1], p, index, step));
    }
    predicted = static_cast<int16_t>(p);
    stepIndex = static_cast<uint8_t>(index);
}

bool CDvi4Coder::Decode(const uint8_t* block, int bytes, int16_t* pcm) {
    if (block[2] > kMaxStepIndex) {
        return false;
    }
    CDvi4Coder s;
    s.predicted = static_cast<int16_t>((block[0] << 8) | block[1]);
    s.stepIndex = block[2];
    for (int i = kHeaderBytes; i < bytes; ++i) {
        *pcm++ = s.DecodeCode(block[i] >> 4);
        *pcm++ = s.DecodeCode(block[i] & 0x0F);
    }
    *this = s;
    return true;
}
