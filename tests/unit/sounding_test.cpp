// The one "sounding seconds" the real-sound stage and the Windows suite
// judge recordings by: gaps do not count, and neither does the volume.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sounding.h"

namespace {

std::vector<int16_t> Tone(double seconds, double amplitude) {
    std::vector<int16_t> pcm(static_cast<size_t>(seconds * 8000));
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 440 * i / 8000.0));
    }
    return pcm;
}

std::vector<int16_t> Join(std::vector<std::vector<int16_t>> parts) {
    std::vector<int16_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(SoundingSeconds, CountsWhatSoundsAndLeavesGapsAndQuietOut) {
    const std::vector<int16_t> silence(4000);
    struct Case {
        const char* what;
        std::vector<int16_t> pcm;
        double seconds;
    } cases[] = {
        {"nothing", {}, 0},
        {"silence only", silence, 0},
        {"a tone between silences", Join({silence, Tone(1.0, 8000), silence}), 1.0},
        {"a faint tone alone", Tone(1.0, 20), 1.0},
        {"two bursts around a dry gap", Join({Tone(0.48, 8000), Tone(0.8, 0), Tone(0.48, 8000)}),
         0.96},
        // -40 dB under the loudest part is below the sounding level.
        {"a loud and a far quieter part", Join({Tone(0.5, 10000), Tone(0.5, 100)}), 0.5},
        {"a part 20 dB down still sounds", Join({Tone(0.5, 10000), Tone(0.5, 1000)}), 1.0},
        // A partial last window is not counted.
        {"a tone of 25 ms", Tone(0.025, 8000), 0.02},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(qvtest::SoundingSeconds(c.pcm), c.seconds, 1e-9) << c.what;
        std::vector<double> asDoubles(c.pcm.begin(), c.pcm.end());
        EXPECT_EQ(qvtest::SoundingSeconds(asDoubles), qvtest::SoundingSeconds(c.pcm)) << c.what;
    }
}

}  // namespace
