// The adaptive target from arrivals on the device's clock: where it starts,
// that it rises at once by a late frame's lateness, holds a second and
// falls at a third of real time to one frame, its bounds, the interarrival
// jitter, and a new time line. 8 kHz and 16 kHz: everything is in samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "framebuffer/jitter_estimator.h"

namespace {

struct Rate {
    int32_t rate;
    int32_t frame;  // 20 ms
};

class Estimator : public ::testing::TestWithParam<Rate> {
protected:
    // Frame k (20 ms each) arriving `late` samples after it is due.
    void Arrive(int64_t k, int64_t late) {
        estimator.Arrived(1000 + 20 * k, k * GetParam().frame + late, GetParam().frame);
    }
    CJitterEstimator estimator{GetParam().rate, 8, 68};
};

TEST_P(Estimator, StartsAtEightFramesAndFallsToOneOnASteadyStream) {
    const int32_t frame = GetParam().frame;
    EXPECT_EQ(estimator.TargetSamples(), 8 * frame);
    Arrive(0, 0);
    EXPECT_EQ(estimator.TargetSamples(), 8 * frame);
    // Held a second (50 frames), then a third of a frame a frame.
    for (int64_t k = 1; k <= 50; ++k) {
        Arrive(k, 0);
        ASSERT_EQ(estimator.TargetSamples(), 8 * frame) << k;
    }
    Arrive(51, 0);
    EXPECT_EQ(estimator.TargetSamples(), 8 * frame - frame / 3);
    for (int64_t k = 52; k < 200; ++k) {
        Arrive(k, 0);
    }
    EXPECT_EQ(estimator.TargetSamples(), frame);
    EXPECT_EQ(estimator.TargetFrames(frame), 1);
    EXPECT_EQ(estimator.JitterSamples(), 0);
}

TEST_P(Estimator, ALateFrameRaisesTheTargetAtOnceAndItFallsSlowly) {
    const int32_t frame = GetParam().frame;
    for (int64_t k = 0; k < 200; ++k) {
        Arrive(k, 0);
    }
    ASSERT_EQ(estimator.TargetSamples(), frame);
    const int64_t late = 7 * frame + frame / 4;
    Arrive(200, late);
    // Less the floor's creep over the time since the last frame.
    const int64_t risen = frame + late - (frame + late) / 128;
    EXPECT_EQ(estimator.TargetSamples(), risen) << "at once";
    EXPECT_EQ(estimator.TargetFrames(frame), 9) << "whole frames, rounded up";
    EXPECT_GT(estimator.JitterSamples(), late / 16 - 1);
    // The next ones on time: held a second, then falling, never rising.
    int32_t was = estimator.TargetSamples();
    for (int64_t k = 201; k < 400; ++k) {
        Arrive(k, 0);
        const int32_t now = estimator.TargetSamples();
        ASSERT_LE(now, was) << k;
        if (k <= 250) {
            ASSERT_EQ(now, risen) << k;
        } else {
            ASSERT_LE(was - now, frame / 3) << k;
        }
        was = now;
    }
    EXPECT_EQ(estimator.TargetSamples(), frame);
}

TEST_P(Estimator, TheTargetStaysBetweenOneFrameAndTheMost) {
    const int32_t frame = GetParam().frame;
    Arrive(0, 0);
    Arrive(1, 4 * GetParam().rate);  // 4 s late: still one time line
    EXPECT_EQ(estimator.TargetSamples(), 68 * frame);
    EXPECT_EQ(estimator.TargetFrames(frame), 68);
}

TEST_P(Estimator, AJumpOfMoreThanFiveSecondsStartsANewLine) {
    const int32_t frame = GetParam().frame;
    for (int64_t k = 0; k < 200; ++k) {
        Arrive(k, 0);
    }
    Arrive(200, 6 * GetParam().rate);
    EXPECT_EQ(estimator.TargetSamples(), 8 * frame) << "as at the start";
    EXPECT_EQ(estimator.JitterSamples(), 0);
}

// Transit alternating between 0 and d: every change is d, so the running
// mean of its size goes to d.
TEST_P(Estimator, TheJitterIsTheMeanChangeInTransit) {
    const int64_t d = GetParam().frame / 2;
    for (int64_t k = 0; k < 400; ++k) {
        Arrive(k, k % 2 == 0 ? 0 : d);
    }
    EXPECT_NEAR(estimator.JitterSamples(), d, d / 20);
}

// A stream that arrives later and later for good (a slower path) is
// absorbed: its floor creeps up, so the lateness it keeps is forgotten.
TEST_P(Estimator, LatenessThatStaysIsAbsorbed) {
    const int32_t frame = GetParam().frame;
    for (int64_t k = 0; k < 200; ++k) {
        Arrive(k, 0);
    }
    for (int64_t k = 200; k < 2000; ++k) {
        Arrive(k, 5 * frame);
    }
    EXPECT_EQ(estimator.TargetSamples(), frame);
}

std::string RateName(const ::testing::TestParamInfo<Rate>& param) {
    return "At" + std::to_string(param.param.rate);
}

INSTANTIATE_TEST_SUITE_P(Rates, Estimator, ::testing::Values(Rate{8000, 160}, Rate{16000, 320}),
                         RateName);

}  // namespace
