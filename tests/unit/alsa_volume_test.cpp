// The ALSA driver's volume scales and output gain.
#include <gtest/gtest.h>

#include <vector>

#include "platform/posix/drivers/alsa_driver.h"

namespace {

using platform::alsa::ApplyGain;
using platform::alsa::FromAlsaVolume;
using platform::alsa::GainOf;
using platform::alsa::ToAlsaVolume;

// Converts between winmm's 0..65535 volume and a mixer element's own range in both directions,
// then applies gains to samples. Volumes above 65535 count as full, and results go to the nearest
// step: 32768 onto 0..31 is 15.5002 and gives 16, which reads back as 33825.
TEST(AlsaVolume, MapsWinmmRangeOntoElementRanges) {
    struct Case {
        DWORD winmm;
        long minimum, maximum, alsa;
    };
    const Case cases[] = {
        {0, 0, 65536, 0},         {65535, 0, 65536, 65536}, {0xFFFFFFFF, 0, 65536, 65536},
        {65536, 0, 65536, 65536}, {32768, 0, 31, 16},       {0, -50, 50, -50},
        {65535, -50, 50, 50},     {30000, 0, 65536, 30000}, {1, 0, 31, 0},
        {0x7FFF, 0, 1, 0},        {0x8000, 0, 1, 1},        {12345, 7, 7, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToAlsaVolume(c.winmm, c.minimum, c.maximum), c.alsa)
            << c.winmm << " onto " << c.minimum << ".." << c.maximum;
    }
    EXPECT_EQ(FromAlsaVolume(16, 0, 31), 33825u);
    EXPECT_EQ(FromAlsaVolume(-10, 0, 31), 0u) << "below the range reads as its bottom";
    EXPECT_EQ(FromAlsaVolume(99, 0, 31), 65535u) << "above the range reads as its top";
    EXPECT_EQ(FromAlsaVolume(5, 5, 5), 0u) << "an empty range has no volume";
}

// Holds only for ranges with at least as many steps as winmm has; 0..31 folds many volumes onto
// one step. ASSERT stops at the first mismatch instead of printing thousands.
TEST(AlsaVolume, EveryWinmmValueSurvivesARangeAsFineAsPulseAudios) {
    for (const long maximum : {65535L, 65536L, 100000L}) {
        for (DWORD v = 0; v <= 65535; ++v) {
            ASSERT_EQ(FromAlsaVolume(ToAlsaVolume(v, 0, maximum), 0, maximum), v)
                << "0.." << maximum;
        }
    }
}

TEST(AlsaGain, ScalesEachChannelByItsHalfOfTheVolume) {
    EXPECT_EQ(GainOf(0xFFFF), 65536u) << "full volume is unity";
    EXPECT_EQ(GainOf(0), 0u);
    std::vector<int16_t> stereo = {32767, -32768, 1000, 1000, -1, 20000};
    // Samples alternate left and right, and products round down. The right gain is a touch over
    // one half, so -32768 becomes -16385; in the mono case, 7 at a quarter is 1.75 and becomes 1.
    ApplyGain(stereo.data(), stereo.size(), 2, GainOf(0xFFFF), GainOf(0x8000));
    EXPECT_EQ(stereo, (std::vector<int16_t>{32767, -16385, 1000, 500, -1, 10000}));

    std::vector<int16_t> mono = {20000, -20000, 7};
    ApplyGain(mono.data(), mono.size(), 1, GainOf(0x4000), GainOf(0xFFFF));
    EXPECT_EQ(mono, (std::vector<int16_t>{5000, -5000, 1})) << "mono follows the left channel";

    std::vector<int16_t> muted = {20000, -20000};
    ApplyGain(muted.data(), muted.size(), 1, GainOf(0), GainOf(0));
    EXPECT_EQ(muted, (std::vector<int16_t>{0, 0}));
}

}  // namespace
