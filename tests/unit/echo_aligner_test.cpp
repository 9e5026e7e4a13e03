// How the far end is held back to meet its echo: by the echo's delay less
// the margin, only when the echo leaves its place in the tail, and by
// nothing where nothing plays.
#include <gtest/gtest.h>

#include <vector>

#include "echo_path.h"
#include "talk/echo_aligner.h"

namespace {

constexpr int32_t kBlock = 160;

struct Aligned {
    std::vector<int32_t> heldBack;  // after each move
    std::vector<int16_t> aligned;
};

// The microphone hears the far end `delay` samples late, at half its level.
Aligned Align(const std::vector<int16_t>& far, int32_t delay) {
    std::vector<int16_t> mic(far.size());
    for (size_t i = static_cast<size_t>(delay); i < far.size(); ++i) {
        mic[i] = static_cast<int16_t>(far[i - static_cast<size_t>(delay)] / 2);
    }
    CEchoAligner aligner;
    EXPECT_TRUE(aligner.Reserve());
    Aligned run;
    run.aligned.resize(far.size());
    for (size_t at = 0; at + kBlock <= far.size(); at += kBlock) {
        if (aligner.Align(mic.data() + at, far.data() + at, run.aligned.data() + at, kBlock)) {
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
    // What the canceller gets is the far end, held back by the last move.
    const int32_t held = run.heldBack.empty() ? 0 : run.heldBack.back();
    for (size_t i = far.size() - 8000; i < far.size(); ++i) {
        ASSERT_EQ(run.aligned[i], far[i - static_cast<size_t>(held)]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Delays, Aligner,
    ::testing::Values(
        // Inside the tail already: nothing moves.
        DelayCase{"InsideTheTail", 240, {}}, DelayCase{"AtTheTailsEdge", 640, {}},
        // Past it: held back to 40 ms before the echo.
        DelayCase{"JustPast", 680, {360}}, DelayCase{"Late", 2400, {2080}},
        DelayCase{"AtTheLongest", CEchoAligner::kMaxDelay, {CEchoAligner::kMaxDelay - 320}}),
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
    EXPECT_EQ(aligner.HeldBack(), 0);
}

}  // namespace
