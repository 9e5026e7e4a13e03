// Pitch repetition: what a loss plays after steady sound, how it fades, and
// how the next frame comes in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "framebuffer/concealer.h"
#include "voice_frames.h"

namespace {

constexpr int32_t kFrame = 160;
constexpr double kPi = 3.14159265358979323846;

// The gain a loss's sample n plays at: full for 10 ms, then falling
// linearly to nothing at 60 ms.
double FadeAt(int32_t n) {
    if (n < CConcealer::kFullUntil) {
        return 1.0;
    }
    return std::max(0.0, static_cast<double>(CConcealer::kSilentFrom - n) /
                             (CConcealer::kSilentFrom - CConcealer::kFullUntil));
}

// A tone whose cycle is a whole number of samples, as heard frame by frame.
std::vector<int16_t> Cycles(int32_t period, size_t samples, double amplitude, double phase = 0) {
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i) {
        pcm[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * kPi * static_cast<double>(i) / period + phase)));
    }
    return pcm;
}

void Hear(CConcealer& concealer, std::vector<int16_t> pcm) {
    for (size_t at = 0; at + kFrame <= pcm.size(); at += kFrame) {
        concealer.Played(pcm.data() + at, kFrame);
    }
}

int32_t LargestStep(const std::vector<int16_t>& pcm, size_t from, size_t to) {
    int32_t largest = 0;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i) {
        largest = std::max(largest, std::abs(pcm[i] - pcm[i - 1]));
    }
    return largest;
}

struct ToneCase {
    int32_t cycle;   // samples a cycle
    int32_t period;  // the period repetition should find: the shortest whole-cycle span
};

const ToneCase kTones[] = {{50, 50}, {80, 80}, {100, 100}, {8, 40}, {30, 60}, {64, 64}};

TEST(Concealer, ASteadyToneContinuesInPhaseAndFadesOutBy60Ms) {
    for (const ToneCase& c : kTones) {
        SCOPED_TRACE("cycle " + std::to_string(c.cycle));
        const size_t heard = 8 * kFrame;
        const std::vector<int16_t> truth = Cycles(c.cycle, heard + 4 * kFrame, 12000.0);
        CConcealer concealer;
        Hear(concealer, std::vector<int16_t>(truth.begin(), truth.begin() + heard));
        std::vector<int16_t> made(4 * kFrame);
        for (int32_t f = 0; f < 4; ++f) {
            EXPECT_EQ(concealer.Conceal(made.data() + f * kFrame, kFrame), f < 3) << "frame " << f;
        }
        EXPECT_EQ(concealer.Period(), c.period);
        for (int32_t n = 0; n < 4 * kFrame; ++n) {
            const double expected = truth[heard + n] * FadeAt(n);
            ASSERT_NEAR(made[n], expected, 2.0) << "sample " << n << " of the loss";
        }
    }
}

TEST(Concealer, TooLittleHeardPlaysSilence) {
    CConcealer concealer;
    std::vector<int16_t> pcm = Cycles(50, kFrame, 8000.0);
    concealer.Played(pcm.data(), kFrame);
    std::vector<int16_t> made(kFrame, 1);
    EXPECT_FALSE(concealer.Conceal(made.data(), kFrame));
    EXPECT_TRUE(std::all_of(made.begin(), made.end(), [](int16_t s) { return s == 0; }));
}

TEST(Concealer, ForgettingDropsWhatWasHeard) {
    CConcealer concealer;
    Hear(concealer, Cycles(50, 8 * kFrame, 8000.0));
    concealer.Forget();
    std::vector<int16_t> made(kFrame, 1);
    EXPECT_FALSE(concealer.Conceal(made.data(), kFrame));
}

// The frame after a loss arrives out of phase with the repetition; without
// the cross-fade its first sample would jump by about twice the amplitude.
TEST(Concealer, TheNextFrameIsCrossFadedIn) {
    struct Case {
        int32_t lostFrames;
        double phase;
    };
    const Case cases[] = {{1, kPi}, {2, kPi / 2}, {3, kPi}, {4, kPi}};
    for (const Case& c : cases) {
        SCOPED_TRACE("frames lost " + std::to_string(c.lostFrames));
        CConcealer concealer;
        const double amplitude = 10000.0;
        Hear(concealer, Cycles(80, 8 * kFrame, amplitude));
        std::vector<int16_t> played(static_cast<size_t>(c.lostFrames + 1) * kFrame);
        for (int32_t f = 0; f < c.lostFrames; ++f) {
            concealer.Conceal(played.data() + f * kFrame, kFrame);
        }
        const size_t seam = static_cast<size_t>(c.lostFrames) * kFrame;
        std::vector<int16_t> next =
            Cycles(80, kFrame, amplitude, c.phase + 2 * kPi * 8 * kFrame / 80);
        std::copy(next.begin(), next.end(), played.begin() + static_cast<long>(seam));
        const int32_t rawJump = std::abs(next[0] - played[seam - 1]);
        concealer.Played(played.data() + seam, kFrame);
        // The tone's own largest step is 2*pi*A/80, about 785.
        const int32_t ownStep = LargestStep(Cycles(80, kFrame, amplitude), 0, kFrame);
        EXPECT_LE(LargestStep(played, seam - 1, seam + kFrame), ownStep * 3 / 2)
            << "raw jump would have been " << rawJump;
        EXPECT_EQ(std::vector<int16_t>(played.begin() + static_cast<long>(seam) + 80, played.end()),
                  std::vector<int16_t>(next.begin() + 80, next.end()))
            << "past the fade the frame plays as it came";
    }
}

// Speech-like sound that is not periodic: the repetition's seams are
// overlap-added, so no step inside the loss is larger than the sound's own.
TEST(Concealer, SeamsOfANonPeriodicSoundStayWithinItsOwnSteps) {
    std::vector<int16_t> heard(8 * kFrame);
    for (size_t i = 0; i < heard.size(); ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        heard[i] = static_cast<int16_t>(std::lround(6000.0 * std::sin(2 * kPi * 131.0 * t) +
                                                    5000.0 * std::sin(2 * kPi * 217.0 * t + 1.0) +
                                                    3000.0 * std::sin(2 * kPi * 353.0 * t + 2.0)));
    }
    CConcealer concealer;
    Hear(concealer, heard);
    std::vector<int16_t> played(heard);
    played.resize(heard.size() + 3 * kFrame);
    for (int32_t f = 0; f < 3; ++f) {
        concealer.Conceal(played.data() + heard.size() + f * kFrame, kFrame);
    }
    const int32_t own = LargestStep(heard, 0, heard.size());
    EXPECT_LE(LargestStep(played, heard.size(), played.size()), own);
}

}  // namespace
