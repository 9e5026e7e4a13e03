// Where a device's buffers are placed on the far end's clock: one after
// another, whatever the lateness of the estimate, until the estimate is
// well ahead (the device's clock ran faster) or a gap shows it ran dry.
#include <gtest/gtest.h>

#include <vector>

#include "base/far_end_placer.h"

namespace {

struct PlacerCase {
    const char* name;
    std::vector<int64_t> estimates;  // for buffers of 160 samples
    std::vector<int64_t> placed;
};

class Placer : public ::testing::TestWithParam<PlacerCase> {};

TEST_P(Placer, PlacesEachBufferWhereItPlays) {
    CFarEndPlacer placer;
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
        PlacerCase{"FromZero", {0, 160}, {0, 160}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
