// How the far end, read ahead by the lead, is held back to meet its echo:
// by the lead until the echo is found, then by the echo's delay less the
// margin, only when the echo leaves its place in the tail; by the lead
// where nothing plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "echo_path.h"
#include "talk/echo_aligner.h"

namespace {

constexpr int32_t kBlock = 160;

struct Aligned {
    std::vector<int32_t> heldBack;  // after each move
    std::vector<int16_t> aligned;
};

constexpr int32_t kLead = CEchoAligner::kLead;

// The microphone hears the far end `delay` samples after the instant it was
// placed at (before it, when negative), at half its level.
Aligned Align(const std::vector<int16_t>& far, int32_t delay) {
    const auto length = static_cast<int32_t>(far.size());
    std::vector<int16_t> mic(far.size());
    for (int32_t i = std::max(delay, 0); i < std::min(length, length + delay); ++i) {
        mic[static_cast<size_t>(i)] = static_cast<int16_t>(far[static_cast<size_t>(i - delay)] / 2);
    }
    const std::vector<int16_t> ahead = qvtest::ReadAhead(far);
    CEchoAligner aligner;
    EXPECT_TRUE(aligner.Reserve());
    Aligned run;
    run.aligned.resize(far.size());
    for (size_t at = 0; at + kBlock <= far.size(); at += kBlock) {
        if (aligner.Align(mic.data() + at, ahead.data() + at, run.aligned.data() + at, kBlock)) {
            run.heldBack.push_back(aligner.HeldBack());
        }
    }
    return run;
}

struct DelayCase {
    const char* name;
    int32_t delay;
    std::vector<int32_t> heldBack;
};

class Aligner : public ::testing::TestWithParam<DelayCase> {};

TEST_P(Aligner, HoldsTheFarEndBackToMeetItsEcho) {
    const std::vector<int16_t> far = qvtest::SpeechLike(4.0, 1);
    const Aligned run = Align(far, GetParam().delay);
    EXPECT_EQ(run.heldBack, GetParam().heldBack);
    // What the canceller gets is the far end read ahead, held back by the
    // last move.
    const int32_t held = run.heldBack.empty() ? kLead : run.heldBack.back();
    for (size_t i = far.size() - 8000; i < far.size() - kLead; ++i) {
        ASSERT_EQ(run.aligned[i], far[i + static_cast<size_t>(kLead - held)]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Delays, Aligner,
    ::testing::Values(
        // Inside the tail already: nothing moves.
        DelayCase{"InsideTheTail", 240, {}}, DelayCase{"AtTheTailsEdge", 640, {}},
        // Past it: held back to 40 ms before the echo.
        DelayCase{"JustPast", 680, {kLead + 360}}, DelayCase{"Late", 2400, {kLead + 2080}},
        DelayCase{"AtTheLongest", CEchoAligner::kMaxDelay - kLead, {CEchoAligner::kMaxDelay - 320}},
        // Heard before the instant it was placed at: held back less.
        DelayCase{"BeforeItsPlace", -240, {kLead - 240 - 320}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(EchoAligner, SilenceOnEitherSideMovesNothing) {
    const std::vector<int16_t> speech = qvtest::SpeechLike(4.0, 1);
    const std::vector<int16_t> silence(speech.size());
    CEchoAligner aligner;
    ASSERT_TRUE(aligner.Reserve());
    std::vector<int16_t> aligned(kBlock);
    for (size_t at = 0; at + kBlock <= speech.size(); at += kBlock) {
        // The far end plays to a dead microphone, then the microphone hears
        // someone while nothing plays.
        const bool first = at < speech.size() / 2;
        EXPECT_FALSE(aligner.Align(first ? silence.data() + at : speech.data() + at,
                                   first ? speech.data() + at : silence.data() + at, aligned.data(),
                                   kBlock));
    }
    EXPECT_EQ(aligner.HeldBack(), kLead);
}

}  // namespace
