// The AAC decoder and encoder over the private library, against ffmpeg's
// own command: ADTS files ffmpeg encodes decode here to the samples ffmpeg
// decodes them to, and what the encoder makes ffmpeg decodes back to the
// input's sound and level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "aac/aac_decoder.h"
#include "aac/aac_encoder.h"
#include "aac/adts_header.h"
#include "amr_files.h"
#include "tone_match.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<std::vector<uint8_t>> SplitAdts(const std::vector<uint8_t>& file) {
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    AdtsHeader header{};
    while (at < file.size() &&
           AdtsHeader::Parse(file.data() + at, static_cast<int32_t>(file.size() - at), &header) &&
           header.frameLength > 0 && at + static_cast<size_t>(header.frameLength) <= file.size()) {
        frames.emplace_back(file.begin() + static_cast<long>(at),
                            file.begin() + static_cast<long>(at) + header.frameLength);
        at += static_cast<size_t>(header.frameLength);
    }
    EXPECT_EQ(at, file.size()) << "the file is not whole ADTS frames";
    return frames;
}

double Rms(const int16_t* samples, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0;
}

// A stream ffmpeg encodes: the source it is made of and how.
struct DecodeCase {
    const char* name;
    int rate;
    int channels;
    const char* bitRate;
};

constexpr DecodeCase kDecodeCases[] = {
    {"8 kHz mono", 8000, 1, "16k"},     {"16 kHz mono", 16000, 1, "32k"},
    {"32 kHz stereo", 32000, 2, "64k"}, {"44.1 kHz stereo", 44100, 2, "96k"},
    {"48 kHz mono", 48000, 1, "48k"},   {"11.025 kHz stereo", 11025, 2, "24k"},
};

// Speech on the left, a 1 kHz tone on the right (the tone alone in mono
// streams' second half), so a lost channel or a swapped frame shows.
std::string MakeSource(const std::string& dir) {
    const std::string speech = qvtest::MakeSpeechWav(dir);
    const std::string source = dir + "/source.wav";
    qvtest::RunCommand("sox -M '" + speech +
                       "' '|sox -n -r 8000 -c 1 -b 16 -p synth 6 sine 1000 vol 0.3' '" + source +
                       "' trim 0 6");
    return source;
}

TEST(AacDecoder, FramesFfmpegEncodedDecodeAsFfmpegDecodesThem) {
    ASSERT_TRUE(CAacDecoder::Available());
    const std::string dir = qvtest::MakeScratchDir("aac_decode");
    const std::string source = MakeSource(dir);
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        const std::string stem =
            dir + "/" + std::to_string(c.rate) + "-" + std::to_string(c.channels);
        ASSERT_TRUE(qvtest::RunCommand("ffmpeg -nostdin -loglevel error -y -i '" + source +
                                       "' -ar " + std::to_string(c.rate) + " -ac " +
                                       std::to_string(c.channels) + " -c:a aac -b:a " + c.bitRate +
                                       " -f adts '" + stem + ".aac'"));
        // Every channel as ffmpeg decodes it; the mono mix is made here.
        ASSERT_TRUE(qvtest::RunCommand("ffmpeg -nostdin -loglevel error -y -i '" + stem +
                                       ".aac' -f s16le '" + stem + ".raw'"));
        const std::vector<int16_t> theirs = qvtest::ReadSamples(stem + ".raw");
        std::unique_ptr<CAacDecoder> decoder = CAacDecoder::Create();
        ASSERT_TRUE(decoder);
        std::vector<int16_t> ours;
        int16_t pcm[CAacDecoder::kMostSamples];
        for (const std::vector<uint8_t>& frame : SplitAdts(qvtest::ReadFile(stem + ".aac"))) {
            int32_t rate = 0;
            const int32_t count = decoder->Decode(frame.data(), static_cast<int32_t>(frame.size()),
                                                  pcm, CAacDecoder::kMostSamples, &rate);
            ASSERT_GE(count, 0);
            if (count > 0) {
                ASSERT_EQ(rate, c.rate);
            }
            ours.insert(ours.end(), pcm, pcm + count);
        }
        ASSERT_EQ(ours.size() * static_cast<size_t>(c.channels), theirs.size());
        ASSERT_GT(Rms(ours.data(), ours.size()), 300.0) << "the decode holds sound";
        // The mix of two 16-bit channels may round one step apart from the
        // mix of the floats; a mono stream is sample for sample the same.
        // Where ffmpeg clipped a channel, the mix of what it decoded is not
        // known from its output: those few samples are not judged.
        const int tolerance = c.channels - 1;
        int worst = 0;
        size_t worstAt = 0;
        size_t clipped = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            const size_t at = i * static_cast<size_t>(c.channels);
            int expected = theirs[at];
            if (c.channels == 2) {
                if (std::abs(theirs[at]) >= 32767 || std::abs(theirs[at + 1]) >= 32767) {
                    ++clipped;
                    continue;
                }
                expected = (expected + theirs[at + 1]) / 2;
            }
            const int miss = std::abs(ours[i] - expected);
            if (miss > worst) {
                worst = miss;
                worstAt = i;
            }
        }
        EXPECT_LT(clipped, ours.size() / 1000);
        EXPECT_LE(worst, tolerance) << "at sample " << worstAt;
    }
}

// Frames that are not what they say are taken as undecodable, and the
// decoder goes on with the next good one.
TEST(AacDecoder, DamagedFramesFailAndTheStreamGoesOn) {
    const std::string dir = qvtest::MakeScratchDir("aac_damaged");
    ASSERT_TRUE(
        qvtest::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                           "sine=frequency=500:sample_rate=8000:duration=1 "
                           "-c:a aac -b:a 16k -f adts '" +
                           dir + "/tone.aac'"));
    const auto frames = SplitAdts(qvtest::ReadFile(dir + "/tone.aac"));
    ASSERT_GT(frames.size(), 5u);
    std::unique_ptr<CAacDecoder> decoder = CAacDecoder::Create();
    ASSERT_TRUE(decoder);
    int16_t pcm[CAacDecoder::kMostSamples];
    int32_t rate = 0;
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_GE(decoder->Decode(frames[i].data(), static_cast<int32_t>(frames[i].size()), pcm,
                                  CAacDecoder::kMostSamples, &rate),
                  0);
    }
    // The payload of a frame replaced by noise after its header.
    std::vector<uint8_t> garbled = frames[3];
    uint32_t seed = 12345;
    for (size_t i = AdtsHeader::kBytes; i < garbled.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        garbled[i] = static_cast<uint8_t>(seed >> 24);
    }
    const std::vector<uint8_t> header(frames[3].begin(), frames[3].begin() + AdtsHeader::kBytes);
    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Bad bads[] = {{"noise payload", garbled}, {"header alone", header}};
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.name);
        const int32_t count =
            decoder->Decode(bad.bytes.data(), static_cast<int32_t>(bad.bytes.size()), pcm,
                            CAacDecoder::kMostSamples, &rate);
        EXPECT_LE(count, 1024);
    }
    const int32_t next = decoder->Decode(frames[4].data(), static_cast<int32_t>(frames[4].size()),
                                         pcm, CAacDecoder::kMostSamples, &rate);
    EXPECT_EQ(next, 1024);
}

struct EncodeCase {
    int rate;
    int bitRate;
    double frequency;
};

constexpr EncodeCase kEncodeCases[] = {
    {16000, 32000, 440.0}, {16000, 32000, 6000.0}, {8000, 16000, 1000.0}};

// What the encoder makes of a tone, ffmpeg decodes to the same tone at the
// same level: within 0.5 dB, and nothing else in it (a tone at the wrong
// pitch, or noise, would leave the projection on the input short).
TEST(AacEncoder, FfmpegDecodesItsFramesToTheInputsSoundAndLevel) {
    const std::string dir = qvtest::MakeScratchDir("aac_encode");
    for (const EncodeCase& c : kEncodeCases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, tone " + std::to_string(c.frequency));
        std::unique_ptr<CAacEncoder> encoder = CAacEncoder::Create(c.rate, c.bitRate);
        ASSERT_TRUE(encoder);
        const int blocks = 2 * c.rate / CAacEncoder::kFrameSamples;
        std::vector<int16_t> input(static_cast<size_t>(blocks) * CAacEncoder::kFrameSamples);
        for (size_t i = 0; i < input.size(); ++i) {
            input[i] = static_cast<int16_t>(std::lround(
                8000.0 * std::sin(2 * kPi * c.frequency * static_cast<double>(i) / c.rate)));
        }
        std::vector<uint8_t> stream;
        uint8_t frame[CAacEncoder::kMostFrameBytes];
        int frames = 0;
        for (int b = 0; b < blocks; ++b) {
            ASSERT_TRUE(encoder->Encode(input.data() +
                                        static_cast<size_t>(b) * CAacEncoder::kFrameSamples));
            for (int32_t length; (length = encoder->NextFrame(frame)) > 0;) {
                AdtsHeader header{};
                ASSERT_TRUE(AdtsHeader::Parse(frame, length, &header));
                EXPECT_EQ(header.frameLength, length);
                EXPECT_EQ(header.sampleRate, c.rate);
                EXPECT_EQ(header.channels, 1);
                EXPECT_EQ(header.profile, AdtsHeader::kProfileLc);
                stream.insert(stream.end(), frame, frame + length);
                ++frames;
            }
        }
        // The encoder's look-ahead holds one block back.
        EXPECT_EQ(frames, blocks - 1);
        const std::string stem = dir + "/" + std::to_string(c.rate) + "-" +
                                 std::to_string(static_cast<int>(c.frequency));
        {
            std::ofstream out(stem + ".aac", std::ios::binary);
            out.write(reinterpret_cast<const char*>(stream.data()),
                      static_cast<std::streamsize>(stream.size()));
        }
        ASSERT_TRUE(qvtest::RunCommand("ffmpeg -nostdin -loglevel error -y -i '" + stem +
                                       ".aac' -f s16le -ac 1 '" + stem + ".raw'"));
        const std::vector<int16_t> decoded = qvtest::ReadSamples(stem + ".raw");
        ASSERT_GE(decoded.size(), input.size() - CAacEncoder::kFrameSamples);
        const qvtest::ToneMatch match =
            qvtest::MatchDecode(input, decoded, 2 * CAacEncoder::kFrameSamples);
        EXPECT_NEAR(match.levelDb, 0.0, 0.5);
        EXPECT_GT(match.projection, 0.99) << "lag " << match.lag;
    }
}

TEST(AacEncoder, RefusesRatesAdtsCannotSay) {
    for (int rate : {0, 7000, 16001, 96000 * 2}) {
        EXPECT_FALSE(CAacEncoder::Create(rate, 32000)) << rate;
    }
}

}  // namespace
