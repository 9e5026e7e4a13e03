#include "g726_coder.h"

#include <cstdlib>

// The arithmetic keeps the recommendation's word widths: where a 16-bit
// register would wrap, Wrap16 wraps, so streams stay bit-exact with other
// implementations of it even on signals that overload the codec.

namespace {

// 16 kbit/s tables by 2-bit code: reconstruction level (log domain), scale
// factor multiplier and the input of the speed control's averages.
constexpr int16_t kDqln[4] = {116, 365, 365, 116};
constexpr int16_t kWi[4] = {-704, 14048, 14048, -704};
constexpr int16_t kFi[4] = {0, 0xE00, 0xE00, 0};
// A normalized log difference at or above this codes the outer level.
constexpr int kOuterLevel = 261;

constexpr int16_t kFloatZero = 0x20;
constexpr int16_t kFloatNegativeZero = static_cast<int16_t>(0xFC20);

constexpr int16_t Wrap16(int value) {
    return static_cast<int16_t>(value);
}

constexpr int Clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

// Bits needed for value (0 for 0), without a branch: the index of the
// highest set bit plus one.
inline int BitLength(int value) {
    return 31 - __builtin_clz(2 * static_cast<unsigned>(value) + 1);
}

// The normalized form of every coefficient magnitude FMULT can see (13
// bits): its 6-bit mantissa and its bit count. A load in place of a bit scan and two shifts, on the
// codec's hottest eight lines; the coefficients move slowly, so the loads stay in a few cache
// lines.
struct Normalized {
    uint8_t mantissa;
    uint8_t shift;
};
constexpr int kCoefficientMagnitudes = 0x2000;

struct NormalizedTable {
    Normalized entry[kCoefficientMagnitudes];
};

constexpr NormalizedTable MakeNormalizedTable() {
    NormalizedTable table{};
    for (int mag = 0; mag < kCoefficientMagnitudes; ++mag) {
        int bits = 0;
        while ((mag >> bits) != 0) {
            ++bits;
        }
        int mantissa = mag == 0 ? 32 : (mag << 6) >> bits;
        table.entry[mag] = {static_cast<uint8_t>(mantissa), static_cast<uint8_t>(bits)};
    }
    return table;
}

constexpr NormalizedTable kNormalized = MakeNormalizedTable();

// FMULT: a 14-bit coefficient times a value in the 4.6 float form. Written
// without branches, as its operands change every sample: both directions
// of the final shift are one shift of a 64-bit value.
inline int16_t FloatMultiply(int an, int srn) {
    int anmag = an > 0 ? an : ((-an) & 0x1FFF);
    const Normalized& n = kNormalized.entry[anmag];
    // The product's exponent is bits - 6 + exp - 13; 19 more keeps it unsigned.
    int shift = n.shift + ((srn >> 6) & 0xF);
    int wanmant = (n.mantissa * (srn & 0x3F) + 0x30) >> 4;
    int product = static_cast<int>((static_cast<uint64_t>(wanmant) << shift) >> 19) & 0x7FFF;
    int sign = (an ^ srn) >> 31;
    return Wrap16((product ^ sign) - sign);
}

// FLOAT A/B: a sign-magnitude value into the 4.6 float form.
inline int16_t ToFloat(int magnitude, bool negative) {
    if (magnitude == 0) {
        return negative ? kFloatNegativeZero : kFloatZero;
    }
    int exp = BitLength(magnitude);
    int value = (exp << 6) + ((magnitude << 6) >> exp);
    return Wrap16(negative ? value - 0x400 : value);
}

// LOG, SUBTB, QUAN: the code of difference d at step size y. The log is
// monotonic in |d|, so the outer level starts at one magnitude per step
// size: the antilog of the level, rounded up (exact for y up to 7000; it
// stays within 544..5120). It depends on y alone, so it is ready before the
// estimate the difference waits for.
inline int OuterThreshold(int y) {
    int level = kOuterLevel + (y >> 2);
    int exp = level >> 7;
    return (((128 + (level & 127)) << exp) + 127) >> 7;
}

inline int Quantize(int16_t d, int y) {
    int threshold = OuterThreshold(y);
    bool outer = d >= threshold || d <= -threshold;
    return (d < 0 ? 3 : 0) ^ (outer ? 1 : 0);
}

// ADDA, ANTILOG: the quantized difference of a code, sign in bit 15.
inline int16_t Reconstruct(int code, int y) {
    bool negative = (code & 2) != 0;
    int16_t dql = Wrap16(kDqln[code] + (y >> 2));
    if (dql < 0) {
        return negative ? Wrap16(-0x8000) : 0;
    }
    int dex = (dql >> 7) & 15;
    int dqt = 128 + (dql & 127);
    int16_t magnitude = Wrap16((dqt << 7) >> (14 - dex));
    return negative ? Wrap16(magnitude - 0x8000) : magnitude;
}

// ADDB: the reconstructed signal from the estimate and a sign-magnitude difference.
inline int16_t AddDifference(int16_t se, int16_t dq) {
    return Wrap16(dq < 0 ? se - (dq & 0x3FFF) : se + dq);
}

}  // namespace

void CG726Coder::Reset() {
    yl = 34816;
    yu = 544;
    dms = 0;
    dml = 0;
    ap = 0;
    for (int i = 0; i < 2; ++i) {
        a[i] = 0;
        sr[i] = kFloatZero;
        pk[i] = 0;
    }
    for (int i = 0; i < 6; ++i) {
        b[i] = 0;
        dq[i] = kFloatZero;
    }
    td = 0;
}

inline int16_t CG726Coder::ZeroEstimate() const {
    int sezi = 0;
    for (int i = 0; i < 6; ++i) {
        sezi += FloatMultiply(b[i] >> 2, dq[i]);
    }
    return Wrap16(sezi);
}

inline int16_t CG726Coder::PoleEstimate() const {
    return Wrap16(FloatMultiply(a[1] >> 2, sr[1]) + FloatMultiply(a[0] >> 2, sr[0]));
}

// The mix of the fast and slow scale factors that FILTC's speed selects.
// Division truncates toward zero, as the recommendation's rounding does.
inline int CG726Coder::StepSize() const {
    int slow = yl >> 6;
    int mixed = slow + (yu - slow) * (ap >> 2) / 64;
    return ap >= 256 ? yu : mixed;
}

// UPA2, LIMC, UPA1, LIMD, UPB: sign-sign adaptation of the predictor. The
// signs are as random as the signal, so every limit is a clamp, not a branch.
inline void CG726Coder::UpdatePredictor(int16_t dqv, int16_t dqsez, int pk0, int16_t& a2p) {
    bool adapt = dqsez != 0;
    int pks1 = pk0 ^ pk[0];
    int leaked2 = a[1] - (a[1] >> 7);
    int fa1 = pks1 ? a[0] : -a[0];
    int moved2 = leaked2 + Clamp(fa1 >> 5, -256, 255) + ((pk0 ^ pk[1]) ? -128 : 128);
    a2p = Wrap16(adapt ? Clamp(moved2, -12288, 12288) : leaked2);
    a[1] = a2p;
    int moved1 = a[0] - (a[0] >> 8) + (adapt ? (pks1 ? -192 : 192) : 0);
    int a1ul = 15360 - a2p;
    a[0] = Wrap16(Clamp(moved1, -a1ul, a1ul));
    int step = (dqv & 0x7FFF) != 0 ? 128 : 0;
    for (int i = 0; i < 6; ++i) {
        int bi = b[i] - (b[i] >> 8);
        b[i] = Wrap16(bi + ((dqv ^ dq[i]) >= 0 ? step : -step));
    }
}

// FILTA, FILTB, SUBTC, FILTC: how fast the scale factor follows.
inline void CG726Coder::UpdateSpeedControl(int y, int code, bool tr) {
    dms = Wrap16(dms + ((kFi[code] - dms) >> 5));
    dml = Wrap16(dml + ((kFi[code] * 4 - dml) >> 7));
    bool unsteady = (y < 1536) | (td != 0) | (std::abs(dms * 4 - dml) >= (dml >> 3));
    int next = unsteady ? ap + ((0x200 - ap) >> 4) : ap + ((-ap) >> 4);
    ap = Wrap16(tr ? 256 : next);
}

inline void CG726Coder::Update(int y, int code, int16_t dqv, int16_t srv, int16_t dqsez) {
    int pk0 = dqsez < 0 ? 1 : 0;
    int mag = dqv & 0x7FFF;

    // TRANS: a large difference on a signal taken for a tone is a transition.
    int ylint = yl >> 15;
    int ylfrac = (yl >> 10) & 0x1F;
    int thr = ylint > 9 ? 31 << 10 : (32 + ylfrac) << ylint;
    int dqthr = (thr + (thr >> 1)) >> 1;
    bool tr = td && mag > dqthr;

    // FUNCTW, FILTD, LIMB, FILTE.
    int fast = y + ((kWi[code] - y) >> 5);
    yu = Wrap16(fast < 544 ? 544 : fast > 5120 ? 5120 : fast);
    yl += yu + ((-yl) >> 6);

    int16_t a2p = 0;
    if (tr) {
        for (int32_t& coefficient : a) {
            coefficient = 0;
        }
        for (int32_t& coefficient : b) {
            coefficient = 0;
        }
    } else {
        UpdatePredictor(dqv, dqsez, pk0, a2p);
    }

    for (int i = 5; i > 0; --i) {
        dq[i] = dq[i - 1];
    }
    dq[0] = ToFloat(mag, dqv < 0);
    sr[1] = sr[0];
    sr[0] = srv == -32768 ? kFloatNegativeZero : ToFloat(std::abs(srv), srv < 0);
    pk[1] = pk[0];
    pk[0] = static_cast<uint8_t>(pk0);

    // TONE: strong negative correlation between samples suggests a tone.
    td = !tr && a2p < -11776;
    UpdateSpeedControl(y, code, tr);
}

inline uint8_t CG726Coder::EncodeSample(int16_t sample) {
    int16_t sl = Wrap16(sample >> 2);
    int16_t sezi = ZeroEstimate();
    int16_t se = static_cast<int16_t>(Wrap16(sezi + PoleEstimate()) >> 1);
    int16_t d = Wrap16(sl - se);
    int y = StepSize();
    int code = Quantize(d, y);
    int16_t dqv = Reconstruct(code, y);
    int16_t srv = AddDifference(se, dqv);
    Update(y, code, dqv, srv, Wrap16(srv + (sezi >> 1) - se));
    return static_cast<uint8_t>(code);
}

inline int16_t CG726Coder::DecodeCode(int code) {
    int16_t sezi = ZeroEstimate();
    int16_t se = static_cast<int16_t>(Wrap16(sezi + PoleEstimate()) >> 1);
    int y = StepSize();
    int16_t dqv = Reconstruct(code, y);
    int16_t srv = AddDifference(se, dqv);
    Update(y, code, dqv, srv, Wrap16(srv + (sezi >> 1) - se));
    return Wrap16(srv * 4);
}

void CG726Coder::Encode(const int16_t* pcm, int count, uint8_t* codes) {
    // A local copy cannot alias the caller's buffers, so it stays in registers.
    CG726Coder s = *this;
    for (int i = 0; i + kSamplesPerByte <= count; i += kSamplesPerByte) {
        int byte = s.EncodeSample(pcm[i]);
        byte |= s.EncodeSample(pcm[i + 1]) << 2;
        byte |= s.EncodeSample(pcm[i + 2]) << 4;
        byte |= s.EncodeSample(pcm[i + 3]) << 6;
        *codes++ = static_cast<uint8_t>(byte);
    }
    *this = s;
}

void CG726Coder::Decode(const uint8_t* codes, int bytes, int16_t* pcm) {
    CG726Coder s = *this;
    for (int i = 0; i < bytes; ++i) {
        int byte = codes[i];
        *pcm++ = s.DecodeCode(byte & 3);
        *pcm++ = s.DecodeCode((byte >> 2) & 3);
        *pcm++ = s.DecodeCode((byte >> 4) & 3);
        *pcm++ = s.DecodeCode(byte >> 6);
    }
    *this = s;
}
