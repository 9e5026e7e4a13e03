// The course toward the target, on a steady stream (each frame taken is
// replaced by one input, so the held sound moves only by what is stretched):
// when a course starts, that it ends within the shortest lag of the target
// without passing it, and that sound overdue holds off lengthening.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "framebuffer/stretch_pacer.h"
#include "framebuffer/time_stretch.h"

namespace {

constexpr int32_t kRate = 8000;
constexpr int32_t kFrame = 160;
constexpr int32_t kRoom = 320;

struct Case {
    const char* name;
    int64_t offset;   // the held sound less the target, in samples
    int64_t overdue;  // sound due but not input yet
    int64_t changed;  // what the course moves it by: above 0 added, below shed
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Course : public ::testing::TestWithParam<Case> {};

TEST_P(Course, MovesTheHeldSoundToTheTargetAndNoFurther) {
    const Case& c = GetParam();
    CStretchPacer pacer(kRate);
    const int64_t target = 8 * kFrame;
    int64_t waiting = target + c.offset;
    int64_t moved = 0;
    std::vector<int16_t> pcm(kRoom);
    for (int call = 0; call < 200; ++call) {
        for (int32_t i = 0; i < kFrame; ++i) {
            pcm[static_cast<size_t>(i)] = static_cast<int16_t>(
                8000.0 * std::sin(2 * M_PI * 210.0 * (call * kFrame + i) / kRate));
        }
        int32_t change = 0;
        const int32_t length =
            pacer.Apply(pcm.data(), kFrame, kRoom, {waiting, c.overdue, target}, &change);
        ASSERT_EQ(length, kFrame + change) << "call " << call;
        waiting += change;
        moved += change;
    }
    const int64_t least = time_stretch::LeastLag(kRate);
    if (c.changed == 0) {
        EXPECT_EQ(moved, 0);
    } else if (c.changed < 0) {
        EXPECT_LE(moved, c.changed + least - 1);
        EXPECT_GE(moved, c.changed) << "never past the target";
    } else {
        EXPECT_GE(moved, c.changed - least + 1);
        EXPECT_LE(moved, c.changed) << "never past the target";
    }
}

const Case kCases[] = {
    {"AtTheTargetNothing", 0, 0, 0},
    {"LessThanAFrameAboveNothing", kFrame - 1, 0, 0},
    {"AFrameAboveShedsIt", kFrame, 0, -kFrame},
    {"FiveFramesAndSomeAboveShedThem", 5 * kFrame + 7, 0, -(5 * kFrame + 7)},
    {"LessThanAFrameBelowNothing", -(kFrame - 1), 0, 0},
    {"ThreeFramesBelowAddsThem", -3 * kFrame, 0, 3 * kFrame},
    {"BelowButAsMuchOverdueNothing", -3 * kFrame, 3 * kFrame, 0},
    {"BelowMoreThanOverdueAddsTheRest", -3 * kFrame, kFrame, 2 * kFrame},
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Levels, Course, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
