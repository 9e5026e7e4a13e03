// Where a device's buffers are placed on the far end's clock: while the
// placer settles, at the earliest estimate seen; then one after another,
// whatever the lateness of the estimate, until the estimate is well ahead
// (the device's clock ran faster) or a gap shows it ran dry.
#include <gtest/gtest.h>

#include <vector>

#include "base/far_end_placer.h"

namespace {

struct PlacerCase {
    const char* name;
    std::vector<int64_t> estimates;  // for buffers of 160 samples
    std::vector<int64_t> placed;
    // From the first buffer on; otherwise after a second placed on time.
    bool settling = false;
};

class Placer : public ::testing::TestWithParam<PlacerCase> {};

TEST_P(Placer, PlacesEachBufferWhereItPlays) {
    CFarEndPlacer placer;
    const int64_t first = GetParam().estimates.front();
    for (int64_t at = first - CFarEndPlacer::kSettle; !GetParam().settling && at < first;
         at += 160) {
        ASSERT_EQ(placer.Place(at, 160), at);
    }
    std::vector<int64_t> placed;
    for (int64_t estimate : GetParam().estimates) {
        placed.push_back(placer.Place(estimate, 160));
    }
    EXPECT_EQ(placed, GetParam().placed);
}

INSTANTIATE_TEST_SUITE_P(
    Estimates, Placer,
    ::testing::Values(
        PlacerCase{"OnTime", {1000, 1160, 1320}, {1000, 1160, 1320}},
        // Late by up to a buffer and more: still one after another.
        PlacerCase{
            "LateByVaryingAmounts", {1000, 1200, 1321, 1700, 1800}, {1000, 1160, 1320, 1480, 1640}},
        // Up to 80 ms early is taken for the first estimate having been late.
        PlacerCase{"AFewMillisecondsEarly", {1000, 1100, 1161}, {1000, 1160, 1320}},
        PlacerCase{"AlmostEightyMillisecondsEarly", {1000, 521, 700}, {1000, 1160, 1320}},
        PlacerCase{"EightyMillisecondsEarly", {1000, 520, 680}, {1000, 520, 680}},
        // 100 ms past where the last one ended: the device ran dry.
        PlacerCase{"AfterAGap", {1000, 1959, 2120, 2400}, {1000, 1160, 2120, 2280}},
        PlacerCase{"FromZero", {0, 160}, {0, 160}, true},
        // Settling: an earlier estimate moves the buffers back, a later one
        // does not; once settled, a few milliseconds early moves nothing.
        PlacerCase{"SettlingOnALateFirstEstimate",
                   {1640, 1700, 1320, 1480, 1640},
                   {1640, 1700, 1320, 1480, 1640},
                   true},
        PlacerCase{"SettlingFollowsLateEstimates", {1000, 1200, 1700}, {1000, 1160, 1320}, true},
        PlacerCase{"SettledAfterASecond",
                   [] {
                       std::vector<int64_t> at;
                       for (int64_t instant = 1640; instant < 1640 + CFarEndPlacer::kSettle + 160;
                            instant += 160) {
                           at.push_back(instant);
                       }
                       at.push_back(at.back() + 160 - 320);
                       return at;
                   }(),
                   [] {
                       std::vector<int64_t> at;
                       for (int64_t instant = 1640; instant < 1640 + CFarEndPlacer::kSettle + 320;
                            instant += 160) {
                           at.push_back(instant);
                       }
                       return at;
                   }(),
                   true},
        // A gap places anew, and the placer settles again.
        PlacerCase{"SettlingAgainAfterAGap", {1000, 1960, 1900, 2060}, {1000, 1960, 1900, 2060}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
