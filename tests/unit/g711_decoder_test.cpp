// G.711 expansion against two outside decoders, sox and ffmpeg: every one of
// the 256 codes of each law, and a speech file encoded by each tool.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "amr_files.h"
#include "framebuffer/g711_decoder.h"

using Law = CG711Decoder::Law;

namespace {

// Ties one law to the names the two tools know it by, so that a single loop over the laws can
// drive our decoder and both commands.
struct LawNames {
    Law law;
    const char* sox;     // sox's encoding name
    const char* ffmpeg;  // ffmpeg's raw format name
};

constexpr LawNames kLaws[] = {
    {Law::kMuLaw, "u-law", "mulaw"},
    {Law::kALaw, "a-law", "alaw"},
};

// A decoder that nobody here wrote: the shell command that turns a raw file
// of codes into 16-bit little-endian samples.
struct Reference {
    const char* name;
    // Both paths are put between single quotes in the command, so they must not contain a single
    // quote themselves.
    std::string (*command)(const LawNames& names, const std::string& codes, const std::string& pcm);
};

// Raw codes have no header, so rate, channel count, sample width and encoding must all be spelled
// out for the input. The output is forced to little-endian whatever the machine.
std::string SoxDecode(const LawNames& names, const std::string& codes, const std::string& pcm) {
    return std::string("sox -t raw -r 8000 -c 1 -b 8 -e ") + names.sox + " '" + codes +
           "' -t raw -e signed -b 16 -L '" + pcm + "'";
}

// The options before -i describe the headerless input, those after it the output. With -nostdin
// and -y the tool neither reads the terminal nor stops to ask before overwriting a file.
std::string FfmpegDecode(const LawNames& names, const std::string& codes, const std::string& pcm) {
    return std::string("ffmpeg -nostdin -loglevel error -y -f ") + names.ffmpeg +
           " -ar 8000 -ac 1 -i '" + codes + "' -f s16le '" + pcm + "'";
}

constexpr Reference kReferences[] = {{"sox", SoxDecode}, {"ffmpeg", FfmpegDecode}};

// Binary mode keeps code 0x0A from being translated as a line end on platforms that do so. The
// stream closes on return, so the bytes are flushed before a command opens the file.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Decode writes into the caller's memory, one 16-bit sample for each code, so the output is sized
// before the call.
std::vector<int16_t> Ours(Law law, const std::vector<uint8_t>& codes) {
    std::vector<int16_t> pcm(codes.size());
    CG711Decoder::Decode(law, codes.data(), static_cast<int32_t>(codes.size()), pcm.data());
    return pcm;
}

// Codes an outside encoder made of the speech file, by law.
struct Encoder {
    const char* name;
    std::string (*command)(const LawNames& names, const std::string& wav, const std::string& codes);
};

// The WAV header describes the input here, so only the output needs its format spelled out.
std::string SoxEncode(const LawNames& names, const std::string& wav, const std::string& codes) {
    return std::string("sox '") + wav + "' -t raw -r 8000 -c 1 -b 8 -e " + names.sox + " '" +
           codes + "'";
}

std::string FfmpegEncode(const LawNames& names, const std::string& wav, const std::string& codes) {
    return std::string("ffmpeg -nostdin -loglevel error -y -i '") + wav + "' -f " + names.ffmpeg +
           " -ar 8000 -ac 1 '" + codes + "'";
}

constexpr Encoder kEncoders[] = {{"sox", SoxEncode}, {"ffmpeg", FfmpegEncode}};

TEST(G711Decoder, EveryCodeMatchesBothReferenceDecoders) {
    const std::string dir = qvtest::MakeScratchDir("g711_codes");
    std::vector<uint8_t> codes(256);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int code = 0; code < 256; ++code) {
        // Each code sits at the position equal to its value, so sample n of a tool's output is its
        // expansion of code n.
        codes[static_cast<size_t>(code)] = static_cast<uint8_t>(code);
    }
    const std::string codesPath = dir + "/codes.raw";
    WriteBytes(codesPath, codes);
    for (const LawNames& names : kLaws) {
        for (const Reference& reference : kReferences) {
            SCOPED_TRACE(std::string(names.sox) + " by " + reference.name);
            const std::string pcmPath = dir + "/" + names.ffmpeg + "-" + reference.name + ".raw";
            ASSERT_TRUE(qvtest::RunCommand(reference.command(names, codesPath, pcmPath)));
            const std::vector<int16_t> theirs = qvtest::ReadSamples(pcmPath);
            // This must stop the test on a mismatch, since the loop below indexes all 256 entries.
            ASSERT_EQ(theirs.size(), 256u);
            for (int code = 0; code < 256; ++code) {
                EXPECT_EQ(CG711Decoder::Expand(names.law, static_cast<uint8_t>(code)),
                          theirs[static_cast<size_t>(code)])
                    << "code " << code;
            }
        }
    }
}

// Two laws, two encoders and two decoders make eight comparisons. Crossing the tools means that an
// encoder and a decoder of the same tool cannot hide a shared peculiarity.
TEST(G711Decoder, SpeechEncodedByEachToolDecodesAsBothToolsDecodeIt) {
    const std::string dir = qvtest::MakeScratchDir("g711_speech");
    const std::string wav = qvtest::MakeSpeechWav(dir);
    for (const LawNames& names : kLaws) {
        for (const Encoder& encoder : kEncoders) {
            const std::string codesPath = dir + "/" + names.ffmpeg + "-by-" + encoder.name + ".raw";
            ASSERT_TRUE(qvtest::RunCommand(encoder.command(names, wav, codesPath)));
            const std::vector<uint8_t> codes = qvtest::ReadFile(codesPath);
            ASSERT_GT(codes.size(), 8000u) << "a second or more of speech";
            // Our output depends only on the codes, so one decoding serves both references.
            const std::vector<int16_t> ours = Ours(names.law, codes);
            for (const Reference& reference : kReferences) {
                SCOPED_TRACE(std::string(names.sox) + " made by " + encoder.name + ", decoded by " +
                             reference.name);
                const std::string pcmPath = codesPath + "." + reference.name + ".pcm";
                ASSERT_TRUE(qvtest::RunCommand(reference.command(names, codesPath, pcmPath)));
                // Comparing whole vectors also catches a difference in length, not just in sample
                // values.
                EXPECT_EQ(ours, qvtest::ReadSamples(pcmPath));
            }
        }
    }
}

TEST(G711Decoder, DecodeOfAnyLengthIsTheCodeByCodeExpansion) {
    // A frame is one byte a sample: no length is special, none reads past its end.
    for (const LawNames& names : kLaws) {
        for (int32_t length : {1, 2, 7, 159, 160, 161, 1000}) {
            std::vector<uint8_t> codes(static_cast<size_t>(length));
            for (int32_t i = 0; i < length; ++i) {
                // 37 is odd, so the codes repeat only after 256 steps and the frame of 1000 covers
                // every code. For i = 7 the value is 270, which is stored as 14.
                codes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37 + 11);
            }
            // One extra sample with a known pattern sits behind the frame; Decode is told only the
            // frame's length, so the pattern must survive.
            std::vector<int16_t> pcm(static_cast<size_t>(length) + 1, 0x5A5A);
            CG711Decoder::Decode(names.law, codes.data(), length, pcm.data());
            for (int32_t i = 0; i < length; ++i) {
                ASSERT_EQ(pcm[static_cast<size_t>(i)],
                          CG711Decoder::Expand(names.law, codes[static_cast<size_t>(i)]))
                    << names.sox << " length " << length << " sample " << i;
            }
            EXPECT_EQ(pcm.back(), 0x5A5A) << "nothing written past the frame";
        }
    }
}

}  // namespace
