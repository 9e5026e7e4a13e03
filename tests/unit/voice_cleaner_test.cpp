// The talk channel's sound processing on a simulated echo path: how much
// echo goes, whether the near voice survives double talk, and what noise
// suppression and gain control do. The sound and the path are fixed, so
// every figure is the same on every run.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "echo_path.h"
#include "talk/voice_cleaner.h"

namespace {

constexpr size_t kRate = 8000;
constexpr size_t kConverged = 2 * kRate;  // the canceller has had 2 s
constexpr size_t kLag = CVoiceCleaner::kBlock;

std::vector<int16_t> Clean(uint32_t flags, std::vector<int16_t> mic,
                           const std::vector<int16_t>& far) {
    auto cleaner = CVoiceCleaner::Create(flags);
    EXPECT_TRUE(cleaner);
    if (cleaner) {
        const std::vector<int16_t> ahead = qvtest::ReadAhead(far);
        cleaner->Process(mic.data(), ahead.data(), static_cast<int32_t>(mic.size()));
    }
    return mic;
}

double Db(double ratio) {
    return 10.0 * std::log10(ratio);
}

TEST(VoiceCleaner, IsBuiltAndRefusesNothingToDo) {
    ASSERT_TRUE(CVoiceCleaner::Built());
    EXPECT_FALSE(CVoiceCleaner::Create(0));
}

struct EchoCase {
    const char* name;
    uint32_t flags;
    double minErleDb;  // measured with margin; the figures are in the bench
};

class EchoAlone : public ::testing::TestWithParam<EchoCase> {};

// Far-end speech alone: the echo return loss enhancement after 2 s. Echo
// cancel alone measures 30.95 dB here; 21.65 dB before the preprocessor's
// residual echo suppression was used with it.
TEST_P(EchoAlone, CancelsTheEchoOfTheFarEnd) {
    const qvtest::EchoScene scene = qvtest::FarEndAlone();
    const std::vector<int16_t> out = Clean(GetParam().flags, scene.mic, scene.played);
    EXPECT_GE(qvtest::ErleDb(scene.mic, out), GetParam().minErleDb);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, EchoAlone,
    ::testing::Values(EchoCase{"EchoCancel", CVoiceCleaner::kEchoCancel, 28.0},
                      EchoCase{"EchoCancelAndNoise",
                               CVoiceCleaner::kEchoCancel | CVoiceCleaner::kNoiseSuppress, 34.0},
                      EchoCase{"AllThree",
                               CVoiceCleaner::kEchoCancel | CVoiceCleaner::kNoiseSuppress |
                                   CVoiceCleaner::kAutoGain,
                               30.0}),
    [](const auto& test) { return std::string(test.param.name); });

// Without the far end the same sound keeps its echo: the enhancement above
// comes from the canceller, not from the preprocessor's gating.
TEST(VoiceCleaner, NoiseSuppressionAloneLeavesTheEcho) {
    const qvtest::EchoScene scene = qvtest::FarEndAlone();
    const std::vector<int16_t> out = Clean(CVoiceCleaner::kNoiseSuppress, scene.mic, scene.played);
    EXPECT_LT(qvtest::ErleDb(scene.mic, out), 3.0);
}

// Far end alone for 4 s, then both talk: the cleaned sound follows the near
// voice closely (at least 0.9). Voices of 230, 290 and 170 Hz: the lower the
// voice, the more a high-pass at the canceller's input turned its phase (at
// 0.82, 0.76 and 0.77 before the low end was kept).
TEST(VoiceCleaner, DoubleTalkKeepsTheNearVoice) {
    for (uint32_t seed : {2u, 3u, 5u}) {
        SCOPED_TRACE(seed);
        const qvtest::EchoScene scene = qvtest::DoubleTalk(seed);
        const std::vector<int16_t> out = Clean(CVoiceCleaner::kEchoCancel, scene.mic, scene.played);
        const double raw = qvtest::NearVoiceCorrelation(scene, scene.mic, 0);
        const double cleaned = qvtest::NearVoiceCorrelation(scene, out, kLag);
        EXPECT_GE(cleaned, 0.9);
        EXPECT_GT(cleaned, raw + 0.2);
    }
}

// Nobody plays: echo cancel passes the near voice and a steady noise as
// they came (but for the lag), neither filtered nor suppressed.
TEST(VoiceCleaner, EchoCancelWithoutAFarEndChangesNothingAudible) {
    qvtest::EchoPath noisy;
    noisy.noiseLevel = 300.0;
    const std::vector<int16_t> silence(8 * kRate);
    const qvtest::EchoScene scene = qvtest::DoubleTalk(2, noisy);
    const qvtest::EchoScene quiet = {
        silence, qvtest::Microphone(noisy.Echo(silence), scene.voice, silence.size()), scene.voice};
    const std::vector<int16_t> out = Clean(CVoiceCleaner::kEchoCancel, quiet.mic, silence);
    // The microphone as it came is its own near voice here.
    const qvtest::EchoScene asRecorded = {silence, quiet.mic, quiet.mic};
    EXPECT_GE(qvtest::NearVoiceCorrelation(asRecorded, out, kLag), 0.98);
    // The first 4 s are noise alone.
    const double in = qvtest::Energy(quiet.mic, kConverged, 4 * kRate);
    const double kept = qvtest::Energy(out, kConverged + kLag, 4 * kRate + kLag);
    EXPECT_NEAR(Db(kept / in), 0.0, 1.0);
}

// A sound server's buffers and a loop back into the microphone put the
// echo 150 to 450 ms after where the library placed what played, past the
// canceller's tail: it finds the echo and cancels it once it has (from 4 s
// on), and double talk after that keeps the near voice. With the far end
// not held back: -0.06 to -0.04 dB, the near voice at 0.58 to 0.61.
TEST(VoiceCleaner, FindsAnEchoThatComesLaterThanItsTail) {
    for (int delay : {1200, 2400, 3600}) {
        SCOPED_TRACE(delay);
        qvtest::EchoPath late;
        late.delaySamples = delay;
        const qvtest::EchoScene alone = qvtest::FarEndAlone(late);
        const std::vector<int16_t> out = Clean(CVoiceCleaner::kEchoCancel, alone.mic, alone.played);
        EXPECT_GE(qvtest::ErleDb(alone.mic, out, 4 * kRate), 25.0);
        const qvtest::EchoScene both = qvtest::DoubleTalk(2, late);
        const std::vector<int16_t> kept = Clean(CVoiceCleaner::kEchoCancel, both.mic, both.played);
        EXPECT_GE(qvtest::NearVoiceCorrelation(both, kept, kLag), 0.9);
    }
}

// A steady noise loses most of its energy; a voice over it stays.
TEST(VoiceCleaner, NoiseSuppressionLowersSteadyNoise) {
    qvtest::EchoPath noiseOnly;
    noiseOnly.noiseLevel = 600.0;
    const std::vector<int16_t> silence(8 * kRate);
    const std::vector<double> noise = noiseOnly.Echo(silence);
    const std::vector<int16_t> mic = qvtest::Microphone(noise, {}, silence.size());
    const std::vector<int16_t> out = Clean(CVoiceCleaner::kNoiseSuppress, mic, silence);
    EXPECT_GE(Db(qvtest::Energy(mic, kConverged, mic.size()) /
                 qvtest::Energy(out, kConverged, out.size())),
              10.0);
}

// A quiet voice comes out louder with gain control, and no louder without.
TEST(VoiceCleaner, AutomaticGainRaisesAQuietVoice) {
    const std::vector<int16_t> quiet = qvtest::SpeechLike(8.0, 3, 800.0);
    const std::vector<int16_t> none(quiet.size());
    const std::vector<int16_t> raised = Clean(CVoiceCleaner::kAutoGain, quiet, none);
    const std::vector<int16_t> plain = Clean(CVoiceCleaner::kNoiseSuppress, quiet, none);
    const double in = qvtest::Energy(quiet, kConverged, quiet.size());
    EXPECT_GE(Db(qvtest::Energy(raised, kConverged, raised.size()) / in), 6.0);
    EXPECT_LE(Db(qvtest::Energy(plain, kConverged, plain.size()) / in), 0.5);
}

}  // namespace
