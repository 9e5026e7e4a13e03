// The far end the echo canceller reads: the sum of what the handles play,
// each at its own instant, and silence for what the ring does not hold.
#include <gtest/gtest.h>

#include <vector>

#include "base/far_end.h"

namespace {

class FarEndTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(farEnd.Listen()); }
    void TearDown() override { farEnd.Unlisten(); }

    std::vector<int16_t> Take(int64_t at, int32_t count) {
        std::vector<int16_t> out(static_cast<size_t>(count), 0x5A5A);
        farEnd.Take(at, out.data(), count);
        return out;
    }

    CFarEnd& farEnd = CFarEnd::Instance();
    const int64_t base = 1000000;
};

TEST_F(FarEndTest, TwoHandlesAddUpWhereTheyOverlapAndClip) {
    const std::vector<int16_t> first(4, 1000);
    const std::vector<int16_t> second = {30000, 30000, -5, -5};
    farEnd.Played(base, first.data(), 4);
    farEnd.Played(base + 2, second.data(), 4);
    EXPECT_EQ(Take(base - 1, 8), (std::vector<int16_t>{0, 1000, 1000, 31000, 31000, -5, -5, 0}));
    const std::vector<int16_t> loud(2, 30000);
    farEnd.Played(base + 2, loud.data(), 2);
    EXPECT_EQ(Take(base + 2, 2), (std::vector<int16_t>{32767, 32767}));
}

TEST_F(FarEndTest, WhatTheRingNoLongerHoldsIsSilence) {
    const std::vector<int16_t> sound(3, 700);
    farEnd.Played(base, sound.data(), 3);
    // The first slot, one ring later: its old sound is gone, not added to;
    // the slots not yet reused still answer for their own instants.
    farEnd.Played(base + CFarEnd::kRingSamples, sound.data(), 1);
    EXPECT_EQ(Take(base, 3), (std::vector<int16_t>{0, 700, 700}));
    EXPECT_EQ(Take(base + CFarEnd::kRingSamples, 3), (std::vector<int16_t>{700, 0, 0}));
}

TEST(FarEnd, NothingIsKeptWhileNoChannelListens) {
    CFarEnd& farEnd = CFarEnd::Instance();
    ASSERT_FALSE(farEnd.Listening());
    const std::vector<int16_t> sound(3, 700);
    farEnd.Played(500, sound.data(), 3);
    ASSERT_TRUE(farEnd.Listen());
    std::vector<int16_t> out(3, 1);
    farEnd.Take(500, out.data(), 3);
    EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 0}));
    farEnd.Unlisten();
    EXPECT_FALSE(farEnd.Listening());
}

}  // namespace
