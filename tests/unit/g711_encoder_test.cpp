// G.711 compression: every 16-bit value against ffmpeg's encoders, and each
// code the nearest the law has to its value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "amr_files.h"
#include "framebuffer/g711_decoder.h"
#include "talk/g711_encoder.h"

using Law = CG711Encoder::Law;

namespace {

struct LawNames {
    Law law;
    CG711Decoder::Law decoderLaw;  // the play-out side's tables
    const char* ffmpeg;            // ffmpeg's raw format name
};

constexpr LawNames kLaws[] = {{Law::kMuLaw, CG711Decoder::Law::kMuLaw, "mulaw"},
                              {Law::kALaw, CG711Decoder::Law::kALaw, "alaw"}};

// -32768 .. 32767, in order.
std::vector<int16_t> EverySample() {
    std::vector<int16_t> samples(65536);
    for (int i = 0; i < 65536; ++i) {
        samples[static_cast<size_t>(i)] = static_cast<int16_t>(i - 32768);
    }
    return samples;
}

std::vector<uint8_t> Ours(Law law, const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> codes(pcm.size());
    CG711Encoder::Encode(law, pcm.data(), static_cast<int32_t>(pcm.size()), codes.data());
    return codes;
}

TEST(G711Encoder, EverySampleMatchesFfmpegsEncoder) {
    const std::string dir = qvtest::MakeScratchDir("g711_sweep");
    const std::vector<int16_t> samples = EverySample();
    const std::string pcmPath = dir + "/sweep.pcm";
    {
        std::ofstream out(pcmPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * sizeof(int16_t)));
    }
    for (const LawNames& names : kLaws) {
        SCOPED_TRACE(names.ffmpeg);
        const std::string codesPath = dir + "/sweep." + names.ffmpeg;
        ASSERT_TRUE(qvtest::RunCommand(
            std::string("ffmpeg -nostdin -loglevel error -y -f s16le -ar 8000 -ac 1 -i '") +
            pcmPath + "' -f " + names.ffmpeg + " '" + codesPath + "'"));
        const std::vector<uint8_t> theirs = qvtest::ReadFile(codesPath);
        ASSERT_EQ(theirs.size(), samples.size());
        const std::vector<uint8_t> ours = Ours(names.law, samples);
        for (size_t i = 0; i < samples.size(); ++i) {
            ASSERT_EQ(ours[i], theirs[i]) << "sample " << samples[i];
        }
    }
}

// The law decides on the top 14 bits: the dropped bits and a decision level
// rounded to the 14-bit grid may each cost a step of 4, so a code misses the
// nearest level by less than two steps, never more.
TEST(G711Encoder, EachCodeIsTheNearestLevelOfItsLaw) {
    const std::vector<int16_t> samples = EverySample();
    for (const LawNames& names : kLaws) {
        const std::vector<uint8_t> codes = Ours(names.law, samples);
        for (size_t i = 0; i < samples.size(); ++i) {
            const int x = samples[i];
            int nearest = 1 << 20;
            for (int code = 0; code < 256; ++code) {
                nearest = std::min(
                    nearest,
                    std::abs(CG711Decoder::Expand(names.decoderLaw, static_cast<uint8_t>(code)) -
                             x));
            }
            const int error = std::abs(CG711Decoder::Expand(names.decoderLaw, codes[i]) - x);
            ASSERT_LT(error, nearest + 8) << names.ffmpeg << " sample " << x;
        }
    }
}

// The encoder's own expansion is the play-out side's table, code for code;
// and a level of the law compresses to its own code (mu-law's two zeros to
// one).
TEST(G711Encoder, EveryLevelGivesBackItsCode) {
    for (const LawNames& names : kLaws) {
        for (int code = 0; code < 256; ++code) {
            const int16_t level =
                CG711Decoder::Expand(names.decoderLaw, static_cast<uint8_t>(code));
            EXPECT_EQ(CG711Encoder::Expand(names.law, static_cast<uint8_t>(code)), level);
            const uint8_t again = CG711Encoder::Compress(names.law, level);
            EXPECT_EQ(CG711Decoder::Expand(names.decoderLaw, again), level)
                << names.ffmpeg << " code " << code;
            if (level != 0) {
                EXPECT_EQ(again, code) << names.ffmpeg << " code " << code;
            }
        }
    }
}

}  // namespace
