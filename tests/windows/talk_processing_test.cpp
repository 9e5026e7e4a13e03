// The talk channel's sound processing as the Windows builds carry it: the
// cross-built speexdsp on the simulated echo path of the native tests, and
// QVX_OpenTalkEncode's refusals through the DLL.
#if defined(QV_EXTENSIONS_BUILT)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "loaded_library.h"
#include "qvaudio_ext.h"
#if defined(QV_HAVE_SPEEXDSP)
#include "echo_path.h"
#include "talk/voice_cleaner.h"
#endif

namespace {

#if defined(QV_HAVE_SPEEXDSP)
// A canceller is judged here on echo alone: the figure compares the microphone signal before and
// after cleaning, so a higher value means more echo gone. At 25 dB, what is left has about 1/18 of
// the amplitude; at 30 dB, with the noise suppressor added, about 1/32.
TEST(TalkProcessing, TheCrossBuiltCancellerTakesOutTheSimulatedEcho) {
    const qvtest::EchoScene scene = qvtest::FarEndAlone();
    const struct {
        uint32_t flags;
        double minErleDb;
    } cases[] = {{CVoiceCleaner::kEchoCancel, 25.0},
                 {CVoiceCleaner::kEchoCancel | CVoiceCleaner::kNoiseSuppress, 30.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // Created inside the loop, so what one case's canceller adapted to does not help the next.
        auto cleaner = CVoiceCleaner::Create(c.flags);
        ASSERT_TRUE(cleaner);
        // Process overwrites its first buffer, so it gets a copy: scene.mic must stay as recorded
        // for ErleDb to compare against.
        std::vector<int16_t> out = scene.mic;
        cleaner->Process(out.data(), qvtest::ReadAhead(scene.played).data(),
                         static_cast<int32_t>(out.size()));
        const double erle = qvtest::ErleDb(scene.mic, out);
        std::printf("ERLE under this build, flags %u: %.2f dB\n", c.flags, erle);
        EXPECT_GE(erle, c.minErleDb);
    }
}

// Muting everything would pass the echo-only test; this one fails it, since the near voice has to
// survive while both ends sound.
TEST(TalkProcessing, TheCrossBuiltCancellerKeepsTheNearVoiceInDoubleTalk) {
    const qvtest::EchoScene scene = qvtest::DoubleTalk();
    auto cleaner = CVoiceCleaner::Create(CVoiceCleaner::kEchoCancel);
    ASSERT_TRUE(cleaner);
    std::vector<int16_t> out = scene.mic;
    cleaner->Process(out.data(), qvtest::ReadAhead(scene.played).data(),
                     static_cast<int32_t>(out.size()));
    const double kept = qvtest::NearVoiceCorrelation(scene, out, CVoiceCleaner::kBlock);
    std::printf("double talk under this build: near voice at %.3f\n", kept);
    EXPECT_GE(kept, 0.9);
}
#endif

// Only fills the callback argument: each open below is expected to be refused, so no packet should
// arrive.
int32_t QVAPI NoPacket(QVUSER, const uint8_t*, int32_t, uint32_t, uint32_t) {
    return 0;
}

TEST(TalkProcessing, TheDllRefusesWhatItCannotDoAndSaysWhy) {
    LoadedLibrary library(ProgramFolder() + "qvaudio.dll");
    ASSERT_TRUE(library.Loaded());
    auto open = library.Get<decltype(&QVX_OpenTalkEncode)>("QVX_OpenTalkEncode");
    auto lastError = library.Get<decltype(&QVX_GetLastError)>("QVX_GetLastError");
    ASSERT_TRUE(open && lastError);
    // Each row is meant to fail for one reason. The PCMU row, for instance, has a usable 20 ms
    // frame, which leaves flag 0x10 as the cause.
    const struct {
        int32_t codec;
        int32_t frameMs;
        uint32_t flags;
        int32_t why;
    } cases[] = {
#if defined(QV_HAVE_AAC)
        // The codec is there (its DLLs beside ours): the frame is what is wrong.
        {QVX_CODEC_AAC, 30, 0, QVX_ERR_RANGE},
#else
        {QVX_CODEC_AAC, 40, 0, QVX_ERR_CODEC_NOT_BUILT},
#endif
        {99, 40, 0, QVX_ERR_CODEC},
        {QVX_CODEC_PCMA, 30, 0, QVX_ERR_RANGE},
        {QVX_CODEC_PCMU, 20, 0x10, QVX_ERR_FLAGS}
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        const QVX_TalkConfig config = {
            sizeof(QVX_TalkConfig), c.codec, 8000, -1, c.frameMs, c.flags};
        EXPECT_EQ(open(&config, &NoPacket, 1), nullptr);
        // Neighbouring rows expect different codes, so an error left over from the previous
        // refusal does not pass.
        EXPECT_EQ(lastError(), c.why);
    }
    // The last row left QVX_ERR_FLAGS behind, so this refusal must set its own code too.
    EXPECT_EQ(open(nullptr, &NoPacket, 1), nullptr);
    EXPECT_EQ(lastError(), QVX_ERR_NULL_ARGUMENT);
}

}  // namespace
#endif
