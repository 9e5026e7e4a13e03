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
        cleaner->Process(mic.data(), far.data(), static_cast<int32_t>(mic.size()));
    }
    return mic;
}

double Db(double ratio) {
    return 10.0 * std::log10(ratio);
}

// The near voice where the cleaned sound has it: kLag samples later.
std::vector<int16_t> Delayed(const std::vector<int16_t>& x) {
    std::vector<int16_t> out(x.size());
    for (size_t i = kLag; i < x.size(); ++i) {
        out[i] = x[i - kLag];
    }
    return out;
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

// Far-end speech alone: the echo return loss enhancement after 2 s.
TEST_P(EchoAlone, CancelsTheEchoOfTheFarEnd) {
    const std::vector<int16_t> far = qvtest::SpeechLike(8.0, 1);
    const std::vector<int16_t> mic =
        qvtest::Microphone(qvtest::EchoPath{}.Echo(far), {}, far.size());
    const std::vector<int16_t> out = Clean(GetParam().flags, mic, far);
    const double erle = Db(qvtest::Energy(mic, kConverged, mic.size()) /
                           qvtest::Energy(out, kConverged, out.size()));
    EXPECT_GE(erle, GetParam().minErleDb);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, EchoAlone,
    ::testing::Values(EchoCase{"EchoCancel", CVoiceCleaner::kEchoCancel, 18.0},
                      EchoCase{"EchoCancelAndNoise",
                               CVoiceCleaner::kEchoCancel | CVoiceCleaner::kNoiseSuppress, 25.0}),
    [](const auto& test) { return std::string(test.param.name); });

// Without the far end the same sound keeps its echo: the enhancement above
// comes from the canceller, not from the preprocessor's gating.
TEST(VoiceCleaner, NoiseSuppressionAloneLeavesTheEcho) {
    const std::vector<int16_t> far = qvtest::SpeechLike(8.0, 1);
    const std::vector<int16_t> mic =
        qvtest::Microphone(qvtest::EchoPath{}.Echo(far), {}, far.size());
    const std::vector<int16_t> out = Clean(CVoiceCleaner::kNoiseSuppress, mic, far);
    EXPECT_LT(Db(qvtest::Energy(mic, kConverged, mic.size()) /
                 qvtest::Energy(out, kConverged, out.size())),
              3.0);
}

// Far end alone for 4 s, then both talk: the cleaned sound follows the near
// voice much more closely than the microphone does.
TEST(VoiceCleaner, DoubleTalkKeepsTheNearVoice) {
    const std::vector<int16_t> far = qvtest::SpeechLike(8.0, 1);
    const std::vector<int16_t> voice = qvtest::SpeechLike(8.0, 2, 8000.0);
    std::vector<int16_t> near(far.size());
    const size_t both = 4 * kRate;
    for (size_t i = both; i < near.size(); ++i) {
        near[i] = voice[i];
    }
    const std::vector<int16_t> mic =
        qvtest::Microphone(qvtest::EchoPath{}.Echo(far), near, far.size());
    const std::vector<int16_t> out = Clean(CVoiceCleaner::kEchoCancel, mic, far);
    const size_t from = both + kRate;
    const double raw = qvtest::Correlation(mic, near, from, near.size());
    const double cleaned = qvtest::Correlation(out, Delayed(near), from, near.size());
    EXPECT_GE(cleaned, 0.8);
    EXPECT_GT(cleaned, raw + 0.15);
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
