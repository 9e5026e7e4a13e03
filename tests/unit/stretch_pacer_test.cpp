// The course toward the target, on a steady stream (each frame taken is
// replaced by one input, so the held sound moves only by what is stretched):
// when a course starts, that it ends within the shortest lag of the target
// without passing it, and that sound overdue holds off lengthening; a
// frame longer than 20 ms is cut as its 20 ms pieces would be.
#include <gtest/gtest.h>

#include <algorithm>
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

// A voice-like sound whose pitch glides, so that each 20 ms piece of a
// frame finds a lag of its own.
std::vector<int16_t> Gliding(int32_t rate, int32_t count, double from, double to) {
    std::vector<int16_t> pcm(static_cast<size_t>(count));
    double phase = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        phase += 2 * M_PI * (from + (to - from) * i / count) / rate;
        pcm[static_cast<size_t>(i)] =
            static_cast<int16_t>(6000.0 * std::sin(phase) + 3000.0 * std::sin(2 * phase + 0.7) +
                                 1500.0 * std::sin(3 * phase + 1.9));
    }
    return pcm;
}

struct Long {
    const char* name;
    int32_t rate;
    int32_t pieces;   // 20 ms pieces in the frame
    int64_t surplus;  // above the target, in 20 ms frames
    double from, to;  // the glide, Hz
};

void PrintTo(const Long& c, std::ostream* os) {
    *os << c.name;
}

class LongFrame : public ::testing::TestWithParam<Long> {};

// Each 20 ms piece of the frame, shortened by itself, joined: what the
// pacer must make of the whole frame while the surplus lasts.
TEST_P(LongFrame, IsShortenedAsItsTwentyMsPiecesWouldBe) {
    const Long& c = GetParam();
    const int32_t piece = c.rate / 50;
    const int32_t count = c.pieces * piece;
    const std::vector<int16_t> sound = Gliding(c.rate, count, c.from, c.to);
    const int64_t surplus = c.surplus * piece;
    std::vector<int16_t> expected;
    int64_t left = std::min<int64_t>(surplus, count);
    for (int32_t k = c.pieces - 1; k >= 0; --k) {
        std::vector<int16_t> part(sound.begin() + k * piece, sound.begin() + (k + 1) * piece);
        int32_t cut = 0;
        if (left >= time_stretch::LeastLag(c.rate)) {
            cut = time_stretch::Shorten(part.data(), piece, static_cast<int32_t>(left), c.rate);
        }
        left -= cut;
        expected.insert(expected.begin(), part.begin(), part.end() - cut);
    }
    ASSERT_LT(expected.size(), sound.size()) << "the sound can be cut at all";

    CStretchPacer pacer(c.rate);
    std::vector<int16_t> pcm(sound);
    pcm.resize(static_cast<size_t>(2 * count));
    const int64_t target = 4 * int64_t{piece};
    int32_t change = 0;
    if (surplus < count) {
        // Less than the frame above the target starts no course: one
        // started by a frame before keeps on.
        std::vector<int16_t> before(pcm);
        pacer.Apply(before.data(), count, 2 * count, {target + 2 * count, 0, target}, &change);
        ASSERT_LT(change, 0);
    }
    const int32_t length =
        pacer.Apply(pcm.data(), count, 2 * count, {target + surplus, 0, target}, &change);
    ASSERT_EQ(length, count + change);
    EXPECT_GE(-change,
              c.pieces > 1 && c.surplus >= c.pieces ? 2 * time_stretch::LeastLag(c.rate) : 0)
        << "a cut in more than one piece";
    EXPECT_LE(-change, surplus) << "never past the target";
    EXPECT_EQ(std::vector<int16_t>(pcm.begin(), pcm.begin() + length), expected);
}

const Long kLongFrames[] = {
    {"OnePieceAt8kHz", 8000, 1, 10, 120.0, 140.0},
    {"TwoPiecesAt8kHz", 8000, 2, 10, 110.0, 180.0},
    {"ThreePiecesAt8kHz", 8000, 3, 10, 200.0, 95.0},
    {"TwoPiecesAt16kHz", 16000, 2, 10, 130.0, 210.0},
    {"TwoPiecesLessSurplusThanTheirCuts", 8000, 2, 1, 110.0, 180.0},
    {"ThreePiecesLittleSurplus", 16000, 3, 1, 90.0, 150.0},
};

std::string LongName(const ::testing::TestParamInfo<Long>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Pieces, LongFrame, ::testing::ValuesIn(kLongFrames), LongName);

}  // namespace
