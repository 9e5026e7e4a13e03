// The cross-built AAC library under this build: a tone through the encoder
// and back through the decoder keeps its level and its sound.
#if defined(QV_HAVE_AAC)
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "aac/aac_decoder.h"
#include "aac/aac_encoder.h"
#include "tone_match.h"

namespace {

// Generates thirty encoder blocks of a 440 Hz sine and pushes them through the encoder one block
// at a time. Each frame that comes out goes straight to the decoder, and the PCM is gathered into
// one run that is compared with the input as a whole.
TEST(AacCodec, ATonesRoundTripKeepsItsLevelUnderThisBuild) {
    constexpr int kRate = 16000;
    std::unique_ptr<CAacEncoder> encoder = CAacEncoder::Create(kRate, 32000);
    std::unique_ptr<CAacDecoder> decoder = CAacDecoder::Create();
    ASSERT_TRUE(encoder && decoder);
    const int blocks = 30;
    std::vector<int16_t> input(static_cast<size_t>(blocks) * CAacEncoder::kFrameSamples);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<int16_t>(std::lround(
            8000.0 * std::sin(2 * 3.14159265358979 * 440.0 * static_cast<double>(i) / kRate)));
    }
    std::vector<int16_t> decoded;
    uint8_t frame[CAacEncoder::kMostFrameBytes];
    int16_t pcm[CAacDecoder::kMostSamples];
    for (int b = 0; b < blocks; ++b) {
        ASSERT_TRUE(
            encoder->Encode(input.data() + static_cast<size_t>(b) * CAacEncoder::kFrameSamples));
        // One block need not give exactly one frame, so the encoder is emptied until it returns
        // zero or less before the next block goes in.
        for (int32_t length; (length = encoder->NextFrame(frame)) > 0;) {
            int32_t rate = 0;
            const int32_t count =
                decoder->Decode(frame, length, pcm, CAacDecoder::kMostSamples, &rate);
            // A count of zero passes, since a frame may yield no samples yet; only a negative
            // count stops the test.
            ASSERT_GE(count, 0);
            EXPECT_EQ(rate, kRate);
            decoded.insert(decoded.end(), pcm, pcm + count);
        }
    }
    const qvtest::ToneMatch match =
        qvtest::MatchDecode(input, decoded, 2 * CAacEncoder::kFrameSamples);
    // Half a decibel either way is about 6% of amplitude.
    EXPECT_NEAR(match.levelDb, 0.0, 0.5);
    EXPECT_GT(match.projection, 0.99) << "lag " << match.lag;
}

}  // namespace
#endif
