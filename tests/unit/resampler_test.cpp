// The resampler: a stream converted frame by frame is the stream converted
// whole, every sample is accounted for, a tone comes out as the same tone
// delayed by what the converter says it adds, and bad use is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/resampler.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rates {
    int32_t from;
    int32_t to;
};
// The handle's rates both ways, and the stream rates a decoder may name.
const Rates kRates[] = {{8000, 16000},  {16000, 8000}, {48000, 16000},
                        {44100, 16000}, {22050, 8000}, {11025, 16000}};

std::vector<int16_t> Tone(double hz, int32_t rate, int32_t count, double amplitude = 10000.0) {
    std::vector<int16_t> out(static_cast<size_t>(count));
    for (int32_t n = 0; n < count; ++n) {
        out[static_cast<size_t>(n)] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * hz * n / rate)));
    }
    return out;
}

// Converts `in` in pieces of `piece` samples (the whole at once for 0).
std::vector<int16_t> Convert(CResampler& resampler, const std::vector<int16_t>& in, int32_t piece) {
    std::vector<int16_t> out;
    const auto total = static_cast<int32_t>(in.size());
    const int32_t step = piece > 0 ? piece : total;
    for (int32_t at = 0; at < total; at += step) {
        const int32_t count = std::min(step, total - at);
        std::vector<int16_t> part(static_cast<size_t>(resampler.MostOutput(count)));
        const int32_t written = resampler.Process(in.data() + at, count, part.data(),
                                                  static_cast<int32_t>(part.size()));
        EXPECT_GE(written, 0);
        out.insert(out.end(), part.begin(), part.begin() + std::max(written, 0));
    }
    return out;
}

// The tone's amplitude and phase (radians, at sample 0) in out[from, to),
// and what is left once the tone is taken out, relative to it in dB.
struct Fit {
    double amplitude;
    double phase;
    double residualDb;
};
Fit FitTone(const std::vector<int16_t>& out, double hz, int32_t rate, size_t from, size_t to) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t n = from; n < to; ++n) {
        const double s = std::sin(2 * kPi * hz * static_cast<double>(n) / rate);
        const double c = std::cos(2 * kPi * hz * static_cast<double>(n) / rate);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += out[n] * s;
        yc += out[n] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double tone = 0, rest = 0;
    for (size_t n = from; n < to; ++n) {
        const double fitted = a * std::sin(2 * kPi * hz * static_cast<double>(n) / rate) +
                              b * std::cos(2 * kPi * hz * static_cast<double>(n) / rate);
        tone += fitted * fitted;
        rest += (out[n] - fitted) * (out[n] - fitted);
    }
    return {std::hypot(a, b), std::atan2(b, a), 10 * std::log10(rest / tone)};
}

class Converting : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CResampler::Built()) {
            GTEST_SKIP() << "built without speexdsp: nothing converts";
        }
    }
};

TEST_F(Converting, FrameByFrameIsTheWholeStreamAndEverySampleComesOut) {
    for (const Rates& r : kRates) {
        SCOPED_TRACE(std::to_string(r.from) + " to " + std::to_string(r.to));
        // Two seconds of sound, then 20 ms frames of it.
        const std::vector<int16_t> in = Tone(440.0, r.from, 2 * r.from);
        CResampler whole;
        CResampler framed;
        ASSERT_TRUE(whole.SetRates(r.from, r.to));
        ASSERT_TRUE(framed.SetRates(r.from, r.to));
        const std::vector<int16_t> once = Convert(whole, in, 0);
        const std::vector<int16_t> pieces = Convert(framed, in, r.from / 50);
        EXPECT_EQ(pieces, once);
        // As many samples out as the rates say, to within one.
        EXPECT_NEAR(static_cast<double>(pieces.size()), 2.0 * r.to, 1.0);
    }
}

TEST_F(Converting, AToneComesOutCleanDelayedByTheStatedDelay) {
    for (const Rates& r : kRates) {
        for (double hz : {300.0, 1000.0, 3000.0}) {
            SCOPED_TRACE(std::to_string(r.from) + " to " + std::to_string(r.to) + " at " +
                         std::to_string(hz));
            CResampler resampler;
            ASSERT_TRUE(resampler.SetRates(r.from, r.to));
            const std::vector<int16_t> out = Convert(resampler, Tone(hz, r.from, r.from), 160);
            const Fit fit = FitTone(out, hz, r.to, out.size() / 4, out.size() - 100);
            EXPECT_NEAR(fit.amplitude, 10000.0, 300.0);
            EXPECT_LT(fit.residualDb, -40.0);
            // The tone's phase says how late it comes: the stated delay.
            const double delay = std::remainder(-fit.phase, 2 * kPi) * r.to / (2 * kPi * hz);
            const double period = r.to / hz;
            const double stated = std::remainder(resampler.DelaySamples(), period);
            EXPECT_NEAR(std::remainder(delay - stated, period), 0.0, 1.0);
        }
    }
}

TEST_F(Converting, ResetStartsANewStreamAndNewRatesStartOver) {
    const std::vector<int16_t> in = Tone(700.0, 8000, 1600);
    CResampler fresh;
    ASSERT_TRUE(fresh.SetRates(8000, 16000));
    const std::vector<int16_t> first = Convert(fresh, in, 160);

    CResampler used;
    ASSERT_TRUE(used.SetRates(8000, 16000));
    Convert(used, Tone(1900.0, 8000, 1234), 160);
    used.Reset();
    EXPECT_EQ(Convert(used, in, 160), first) << "after a reset";

    Convert(used, in, 160);
    ASSERT_TRUE(used.SetRates(16000, 8000));
    ASSERT_TRUE(used.SetRates(8000, 16000));
    EXPECT_EQ(Convert(used, in, 160), first) << "after other rates";
    EXPECT_EQ(used.From(), 8000);
    EXPECT_EQ(used.To(), 16000);
    EXPECT_GT(used.DelaySamples(), 0);
}

TEST(Resampler, BadUseIsRefusedAndChangesNothing) {
    CResampler resampler;
    int16_t in[160] = {};
    int16_t out[400] = {};
    EXPECT_EQ(resampler.Process(in, 160, out, 400), -1) << "no rates set";
    EXPECT_EQ(resampler.DelaySamples(), 0);
    for (Rates bad : {Rates{0, 16000}, Rates{8000, 0}, Rates{-8000, 16000}}) {
        EXPECT_FALSE(resampler.SetRates(bad.from, bad.to));
    }
    if (!CResampler::Built()) {
        EXPECT_FALSE(resampler.SetRates(8000, 16000)) << "nothing converts without speexdsp";
        return;
    }
    ASSERT_TRUE(resampler.SetRates(8000, 16000));
    EXPECT_FALSE(resampler.SetRates(0, 16000));
    EXPECT_EQ(resampler.From(), 8000) << "a refused change keeps the rates";
    const int32_t most = resampler.MostOutput(160);
    EXPECT_GE(most, 320);
    EXPECT_EQ(resampler.Process(in, 160, out, most - 1), -1) << "room short";
    EXPECT_GE(resampler.Process(in, 160, out, most), 0);
}

}  // namespace
