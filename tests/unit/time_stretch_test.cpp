// Time-scale changes of one frame: how much is cut or added, that the
// frame's ends and its untouched tail stay as they were, and that a tone
// keeps its pitch and gains no step across the seam, at 8 and 16 kHz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "framebuffer/time_stretch.h"

namespace {

using Samples = std::vector<int16_t>;

enum class Signal { kTone, kSilence, kNoise };

Samples Make(Signal signal, double hz, int32_t rate, int32_t count, int32_t room) {
    Samples pcm(static_cast<size_t>(room), 0);
    uint32_t state = 99;
    for (int32_t i = 0; i < count; ++i) {
        if (signal == Signal::kTone) {
            // Not a whole number of samples a period, so no lag fits exactly.
            pcm[static_cast<size_t>(i)] =
                static_cast<int16_t>(9000.0 * std::sin(2 * M_PI * hz * (i + 7) / rate));
        } else if (signal == Signal::kNoise) {
            state = state * 1664525u + 1013904223u;
            pcm[static_cast<size_t>(i)] =
                static_cast<int16_t>(static_cast<int32_t>(state >> 20) - 2048);
        }
    }
    return pcm;
}

// The share of the energy at hz: 1 for a pure tone of that frequency.
double ToneShare(const Samples& pcm, int32_t count, double hz, int32_t rate) {
    double re = 0, im = 0, energy = 0;
    for (int32_t i = 0; i < count; ++i) {
        const double phase = 2 * M_PI * hz * i / rate;
        re += pcm[static_cast<size_t>(i)] * std::cos(phase);
        im += pcm[static_cast<size_t>(i)] * std::sin(phase);
        energy += static_cast<double>(pcm[static_cast<size_t>(i)]) * pcm[static_cast<size_t>(i)];
    }
    return energy == 0 ? 0 : 2.0 * (re * re + im * im) / (count * energy);
}

int32_t PeakSecondDifference(const Samples& pcm, int32_t count) {
    int32_t peak = 0;
    for (int32_t n = 2; n < count; ++n) {
        const auto at = static_cast<size_t>(n);
        peak = std::max(peak, std::abs(pcm[at] - 2 * pcm[at - 1] + pcm[at - 2]));
    }
    return peak;
}

struct Case {
    const char* name;
    Signal signal;
    double hz;
    int32_t rate;
    int32_t count;
    int32_t most;
    bool lengthen;
    int32_t room;  // capacity for lengthening
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Stretch : public ::testing::TestWithParam<Case> {};

TEST_P(Stretch, CutsOrAddsOneLagAndKeepsTheFramesEndsAndPitch) {
    const Case& c = GetParam();
    const int32_t room = c.lengthen ? c.room : c.count;
    const Samples original = Make(c.signal, c.hz, c.rate, c.count, room);
    Samples pcm = original;
    const int32_t least = time_stretch::LeastLag(c.rate);
    const int32_t done = c.lengthen
                             ? time_stretch::Lengthen(pcm.data(), c.count, room, c.most, c.rate)
                             : time_stretch::Shorten(pcm.data(), c.count, c.most, c.rate);
    const int32_t longest = std::min({c.most, time_stretch::MostLag(c.rate), c.count / 2,
                                      c.lengthen ? room - c.count : c.count});
    if (longest < least) {
        EXPECT_EQ(done, 0);
        EXPECT_EQ(pcm, original) << "nothing touched";
        return;
    }
    ASSERT_GE(done, least);
    ASSERT_LE(done, longest);
    const int32_t length = c.lengthen ? c.count + done : c.count - done;
    EXPECT_EQ(pcm.front(), original.front());
    // What lies past the seam's fade is the frame's own tail, moved.
    const int32_t tail = c.count - 2 * done;
    for (int32_t k = 1; k <= tail; ++k) {
        ASSERT_EQ(pcm[static_cast<size_t>(length - k)], original[static_cast<size_t>(c.count - k)])
            << k << " from the end";
    }
    // Lags up to two periods hold one near a whole number of them; with
    // less room the cut is still exact but its seam a little out of phase.
    if (c.signal == Signal::kTone && longest >= 2 * c.rate / c.hz) {
        EXPECT_GT(ToneShare(pcm, length, c.hz, c.rate), 0.99);
        EXPECT_LE(PeakSecondDifference(pcm, length),
                  PeakSecondDifference(original, c.count) * 11 / 10 + 2)
            << "no step at the seam";
    }
}

const Case kCases[] = {
    {"Tone430Shorten", Signal::kTone, 430, 8000, 160, 1000, false, 0},
    {"Tone430ShortenAtMost40", Signal::kTone, 430, 8000, 160, 40, false, 0},
    {"Tone430ShortenAtMostTheLeastLag", Signal::kTone, 430, 8000, 160, 20, false, 0},
    {"Tone180Shorten", Signal::kTone, 180, 8000, 160, 1000, false, 0},
    {"Tone110LongFrameShorten", Signal::kTone, 110, 8000, 320, 1000, false, 0},
    {"Tone430Wideband", Signal::kTone, 430, 16000, 320, 1000, false, 0},
    {"Tone430Lengthen", Signal::kTone, 430, 8000, 160, 1000, true, 320},
    {"Tone250LengthenLittleRoom", Signal::kTone, 250, 8000, 160, 1000, true, 190},
    {"Tone300WidebandLengthen", Signal::kTone, 300, 16000, 320, 1000, true, 640},
    {"NoiseShorten", Signal::kNoise, 0, 8000, 160, 1000, false, 0},
    {"NoiseLengthen", Signal::kNoise, 0, 8000, 160, 1000, true, 320},
    {"SilenceShorten", Signal::kSilence, 0, 8000, 160, 1000, false, 0},
    {"BelowTheLeastLagTouchesNothing", Signal::kTone, 430, 8000, 160, 19, false, 0},
    {"NoRoomTouchesNothing", Signal::kTone, 430, 8000, 160, 1000, true, 170},
    {"TooShortAFrameTouchesNothing", Signal::kTone, 430, 8000, 39, 1000, false, 0},
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Frames, Stretch, ::testing::ValuesIn(kCases), CaseName);

TEST(StretchLags, FollowTheRate) {
    EXPECT_EQ(time_stretch::LeastLag(8000), 20);
    EXPECT_EQ(time_stretch::MostLag(8000), 112);
    EXPECT_EQ(time_stretch::LeastLag(16000), 40);
    EXPECT_EQ(time_stretch::MostLag(16000), 225);
}

}  // namespace
