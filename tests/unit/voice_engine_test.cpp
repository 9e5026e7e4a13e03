// The voice engine: bit for bit against spandsp on whole streams, within a
// tolerance against ffmpeg's independent G.726, and its refusals.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hi_voice.h"

namespace {

using Pcm = std::vector<int16_t>;
using Bytes = std::vector<uint8_t>;

constexpr int kTalkFrameSamples = 320;
constexpr int kPcmCapacity = HI_VOICE_MAX_PCM_BYTES / 2;
constexpr int16_t kCanary = 0x5A5A;

// The seed of a random run: QV_SEED replays another one.
uint32_t Seed(uint32_t fixed) {
    const char* forced = std::getenv("QV_SEED");
    uint32_t seed =
        forced != nullptr ? static_cast<uint32_t>(std::strtoul(forced, nullptr, 0)) : fixed;
    std::cout << "seed " << seed << " (QV_SEED=" << seed << " replays it)\n";
    return seed;
}

Pcm RandomFullScale(size_t count, std::mt19937& rng) {
    std::uniform_int_distribution<int> sample(-32768, 32767);
    Pcm pcm(count);
    for (int16_t& s : pcm) {
        s = static_cast<int16_t>(sample(rng));
    }
    return pcm;
}

// Full-scale square waves of changing period and stretches of the extreme
// values: the overload paths that random noise rarely holds for long.
Pcm Extremes(size_t count) {
    Pcm pcm(count);
    for (size_t i = 0; i < count; ++i) {
        size_t period = 2 + (i / 1600) % 7;
        bool high = (i / period) % 2 == 0;
        if ((i / 4000) % 3 == 2) {
            pcm[i] = (i / 800) % 2 ? -32768 : 32767;
        } else {
            pcm[i] = high ? 32767 : -32768;
        }
    }
    return pcm;
}

bool HaveTool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

bool Shell(const std::string& command) {
    int rc = std::system((command + " >/dev/null 2>&1").c_str());
    EXPECT_EQ(rc, 0) << command;
    return rc == 0;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Pcm ToPcm(const Bytes& bytes) {
    Pcm pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return pcm;
}

// A scratch folder of this test alone (ctest runs tests side by side).
std::string ScratchDir() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    auto dir = std::filesystem::path(QV_BINARY_DIR) / "test-scratch" / "voice_engine" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// Spoken English at 8 kHz mono 16 bits, normalized to peakDb below full
// scale: `wav` for ffmpeg, the samples returned.
Pcm MakeSpeech(const std::string& dir, int peakDb, std::string* wav = nullptr) {
    std::string voice = dir + "/voice.wav";
    std::string speech = dir + "/speech.wav";
    std::string raw = dir + "/speech.raw";
    bool made = Shell("espeak-ng -w '" + voice +
                      "' 'Open the valve slowly, then read the gauge twice. Seven, eight, nine. "
                      "The wind is rising over the harbour, and the ships come home.'") &&
                // -D -R: no dither, so every run hears the same samples.
                Shell("sox -D -R '" + voice + "' -r 8000 -c 1 -b 16 '" + speech + "' gain -n " +
                      std::to_string(-peakDb)) &&
                Shell("sox '" + speech + "' -t raw -e signed -b 16 -L '" + raw + "'");
    if (wav != nullptr) {
        *wav = speech;
    }
    Pcm pcm = made ? ToPcm(ReadFile(raw)) : Pcm();
    EXPECT_GT(pcm.size(), 16000u) << "espeak-ng and sox made too little speech";
    return pcm;
}

// Under CI=true a missing reference tool fails its test, so that a skipped
// comparison cannot pass for a made one. Elsewhere it skips, and the test
// command names each skip in its summary.
bool ToolsRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// The first of tools that is not installed, or "".
std::string MissingTool(std::initializer_list<const char*> tools) {
    for (const char* tool : tools) {
        if (!HaveTool(tool)) {
            return tool;
        }
    }
    return "";
}

double SnrDb(const Pcm& reference, const Pcm& other) {
    size_t n = std::min(reference.size(), other.size());
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < n; ++i) {
        double diff = static_cast<double>(other[i]) - reference[i];
        signal += static_cast<double>(reference[i]) * reference[i];
        noise += diff * diff;
    }
    return noise == 0 ? INFINITY : 10 * std::log10(signal / noise);
}

// What a codec id means to the tests: its state size and frame geometry.
struct CodecCase {
    const char* name;
    int codecId;
    int stateSize;
    int granule;        // a frame's sample count is a multiple of it: the samples of one word
    int maxSamples;     // the most samples one frame holds
    int payloadHeader;  // bytes ahead of the codes in every payload
    bool decoderCarriesState;  // false where every frame restarts the decoder
};

void PrintTo(const CodecCase& codec, std::ostream* os) {
    *os << codec.name;
}

const CodecCase kG726{"G726_16", HI_VOICE_CODEC_G726_16, HI_VOICE_STATE_SIZE_G726, 8, 2040, 0,
                      true};
const CodecCase kDvi4{"DVI4", HI_VOICE_CODEC_DVI4, HI_VOICE_STATE_SIZE_OTHER, 4, 1012, 4, false};

// W of a frame of that many samples.
int WordsOf(const CodecCase& codec, int samples) {
    return codec.payloadHeader / 2 + samples / codec.granule;
}

// spandsp's encoder and decoder for one codec, as whole streams.
class SpandspStream {
public:
    explicit SpandspStream(int id) : codecId(id) {
        if (codecId == HI_VOICE_CODEC_G726_16) {
            g726Enc = g726_init(nullptr, 16000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
            g726Dec = g726_init(nullptr, 16000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
        } else {
            imaEnc = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
            imaDec = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
        }
    }
    ~SpandspStream() {
        if (g726Enc != nullptr) {
            g726_free(g726Enc);
            g726_free(g726Dec);
        }
        if (imaEnc != nullptr) {
            ima_adpcm_free(imaEnc);
            ima_adpcm_free(imaDec);
        }
    }
    SpandspStream(const SpandspStream&) = delete;
    SpandspStream& operator=(const SpandspStream&) = delete;

    Bytes Encode(const int16_t* pcm, int count) {
        Bytes payload(8 + static_cast<size_t>(count));
        int n = codecId == HI_VOICE_CODEC_G726_16
                    ? g726_encode(g726Enc, payload.data(), pcm, count)
                    : ima_adpcm_encode(imaEnc, payload.data(), pcm, count);
        payload.resize(static_cast<size_t>(n));
        return payload;
    }

    Pcm Decode(const Bytes& payload) {
        Pcm pcm(8 * payload.size() + 8);
        int n =
            codecId == HI_VOICE_CODEC_G726_16
                ? g726_decode(g726Dec, pcm.data(), payload.data(), static_cast<int>(payload.size()))
                : ima_adpcm_decode(imaDec, pcm.data(), payload.data(),
                                   static_cast<int>(payload.size()));
        pcm.resize(static_cast<size_t>(n));
        return pcm;
    }

private:
    int codecId;
    g726_state_t* g726Enc = nullptr;
    g726_state_t* g726Dec = nullptr;
    ima_adpcm_state_t* imaEnc = nullptr;
    ima_adpcm_state_t* imaDec = nullptr;
};

// A decode into a buffer of the caller's full size, with what it reported.
struct Decoded {
    int result;
    int16_t count;
    Pcm buffer;  // kPcmCapacity samples, canary where nothing was written

    Pcm Samples() const { return Pcm(buffer.begin(), buffer.begin() + std::max<int>(count, 0)); }
    bool UntouchedFrom(int sample) const {
        return std::all_of(buffer.begin() + sample, buffer.end(),
                           [](int16_t s) { return s == kCanary; });
    }
};

Bytes Payload(const Bytes& frame) {
    return Bytes(frame.begin() + 4, frame.end());
}

Bytes MakeFrame(const Bytes& payload) {
    Bytes frame(4 + payload.size());
    frame[1] = 1;
    frame[2] = static_cast<uint8_t>(payload.size() / 2);
    std::copy(payload.begin(), payload.end(), frame.begin() + 4);
    return frame;
}

class VoiceEngine : public testing::TestWithParam<CodecCase> {
protected:
    // Each state sits unaligned at the very end of its own heap block, so
    // AddressSanitizer catches any byte past the size the adapters give.
    VoiceEngine()
        : encBlock(static_cast<size_t>(GetParam().stateSize) + 1),
          decBlock(static_cast<size_t>(GetParam().stateSize) + 1) {
        EXPECT_EQ(HI_VOICE_EncReset(EncState(), GetParam().codecId), HI_VOICE_OK);
        EXPECT_EQ(HI_VOICE_DecReset(DecState(), GetParam().codecId), HI_VOICE_OK);
    }

    void* EncState() { return encBlock.data() + 1; }
    void* DecState() { return decBlock.data() + 1; }
    const CodecCase& Codec() const { return GetParam(); }

    Bytes Encode(const int16_t* pcm, int count) {
        Bytes out(HI_VOICE_MAX_FRAME_BYTES + 16, 0xA5);
        int result = HI_VOICE_EncodeFrame(EncState(), pcm, out.data(), count);
        EXPECT_EQ(result, HI_VOICE_OK) << count << " samples";
        if (result != HI_VOICE_OK) {
            return {};
        }
        size_t length = 4 + 2 * static_cast<size_t>(out[2]);
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(length), out.end(), [](uint8_t b) {
            return b == 0xA5;
        })) << "wrote past its own frame";
        out.resize(length);
        return out;
    }

    // The frame sits at the end of a heap block of exactly its size.
    Decoded Decode(const Bytes& frame) {
        Decoded d{0, -1, Pcm(kPcmCapacity, kCanary)};
        auto exact = std::make_unique<uint8_t[]>(frame.size());
        std::copy(frame.begin(), frame.end(), exact.get());
        d.result = HI_VOICE_DecodeFrame(DecState(), exact.get(), d.buffer.data(), &d.count);
        EXPECT_TRUE(d.UntouchedFrom(std::max<int>(d.count, 0))) << "wrote more than it reported";
        return d;
    }

    // Encodes signal in frames of random lengths with our engine and with
    // spandsp; every frame, and every decode of it, must match.
    void ExpectStreamsMatch(const Pcm& signal, uint32_t seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> granules(0, Codec().maxSamples / Codec().granule);
        SpandspStream reference(Codec().codecId);
        ASSERT_EQ(HI_VOICE_EncReset(EncState(), Codec().codecId), HI_VOICE_OK);
        ASSERT_EQ(HI_VOICE_DecReset(DecState(), Codec().codecId), HI_VOICE_OK);
        size_t at = 0;
        for (int frameIndex = 0;; ++frameIndex) {
            int left = static_cast<int>(signal.size() - at) / Codec().granule * Codec().granule;
            if (left == 0) {
                break;
            }
            int count = frameIndex % 3 == 0 ? kTalkFrameSamples : granules(rng) * Codec().granule;
            count = std::min(count, left);
            Bytes ours = Encode(&signal[at], count);
            Bytes theirs = reference.Encode(&signal[at], count);
            ASSERT_EQ(Payload(ours), theirs) << "frame " << frameIndex << " at sample " << at;
            Decoded decoded = Decode(ours);
            ASSERT_EQ(decoded.result, HI_VOICE_OK);
            ASSERT_EQ(decoded.Samples(), reference.Decode(theirs)) << "frame " << frameIndex;
            at += static_cast<size_t>(count);
        }
    }

    std::vector<uint8_t> encBlock;
    std::vector<uint8_t> decBlock;
};

TEST_P(VoiceEngine, MatchesSpandspOnRandomFullScalePcm) {
    std::mt19937 rng(Seed(0x5eed0001));
    ExpectStreamsMatch(RandomFullScale(200000, rng), Seed(0x5eed0002));
}

TEST_P(VoiceEngine, MatchesSpandspOnOverloadingSignals) {
    ExpectStreamsMatch(Extremes(60000), Seed(7));
}

TEST_P(VoiceEngine, MatchesSpandspOnSpeech) {
    if (std::string missing = MissingTool({"espeak-ng", "sox"}); !missing.empty()) {
        if (ToolsRequired()) {
            FAIL() << missing << " is not installed, and CI=true needs every reference tool";
        }
        GTEST_SKIP() << missing << " is not installed (scripts/setup installs it)";
    }
    // Peaks at full scale reach the codecs' overload paths.
    Pcm speech = MakeSpeech(ScratchDir(), 0);
    ASSERT_FALSE(speech.empty());
    ExpectStreamsMatch(speech, Seed(0x5eed0003));
    // Quiet speech exercises the small step sizes.
    for (int16_t& s : speech) {
        s = static_cast<int16_t>(s / 64);
    }
    ExpectStreamsMatch(speech, Seed(0x5eed0004));
}

// Arbitrary payloads, not only what an encoder makes, decode as spandsp does.
TEST_P(VoiceEngine, DecoderMatchesSpandspOnRandomPayloads) {
    std::mt19937 rng(Seed(0x5eed0005));
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> words(Codec().payloadHeader / 2, 255);
    std::uniform_int_distribution<int> stepIndex(0, 88);
    SpandspStream reference(Codec().codecId);
    for (int frameIndex = 0; frameIndex < 400; ++frameIndex) {
        Bytes payload(2 * static_cast<size_t>(words(rng)));
        for (uint8_t& b : payload) {
            b = static_cast<uint8_t>(byte(rng));
        }
        if (Codec().payloadHeader > 0) {
            payload[2] = static_cast<uint8_t>(stepIndex(rng));
        }
        Decoded decoded = Decode(MakeFrame(payload));
        ASSERT_EQ(decoded.result, HI_VOICE_OK);
        ASSERT_EQ(decoded.Samples(), reference.Decode(payload)) << "frame " << frameIndex;
    }
}

// A frame depends on the frames before it exactly as far as the codec
// says, and a reset returns the stream to its start.
TEST_P(VoiceEngine, StateCarriesAcrossFramesUntilReset) {
    std::mt19937 rng(Seed(0x5eed0006));
    Pcm first = RandomFullScale(kTalkFrameSamples, rng);
    Pcm second = RandomFullScale(kTalkFrameSamples, rng);

    Bytes firstFrame = Encode(first.data(), kTalkFrameSamples);
    Bytes secondFrame = Encode(second.data(), kTalkFrameSamples);
    Pcm firstPcm = Decode(firstFrame).Samples();
    Pcm secondPcm = Decode(secondFrame).Samples();

    ASSERT_EQ(HI_VOICE_EncReset(EncState(), Codec().codecId), HI_VOICE_OK);
    ASSERT_EQ(HI_VOICE_DecReset(DecState(), Codec().codecId), HI_VOICE_OK);
    EXPECT_EQ(Encode(first.data(), kTalkFrameSamples), firstFrame);
    EXPECT_EQ(Decode(firstFrame).Samples(), firstPcm);

    ASSERT_EQ(HI_VOICE_EncReset(EncState(), Codec().codecId), HI_VOICE_OK);
    ASSERT_EQ(HI_VOICE_DecReset(DecState(), Codec().codecId), HI_VOICE_OK);
    EXPECT_NE(Encode(second.data(), kTalkFrameSamples), secondFrame)
        << "the encoder forgot the first frame";
    if (Codec().decoderCarriesState) {
        EXPECT_NE(Decode(secondFrame).Samples(), secondPcm) << "the decoder forgot the first frame";
    } else {
        EXPECT_EQ(Decode(secondFrame).Samples(), secondPcm) << "a block restarts the decoder";
    }
}

// Every sample count either makes a frame of the announced size or is
// refused without a byte written.
TEST_P(VoiceEngine, EncoderTakesWholePayloadsThatFitOneFrame) {
    Pcm pcm(Codec().maxSamples + 64, 1000);
    const int g = Codec().granule;
    struct Case {
        int count;
        bool accepted;
    };
    const Case cases[] = {{0, true},
                          {g, true},
                          {kTalkFrameSamples, true},
                          {Codec().maxSamples, true},
                          {Codec().maxSamples + g, false},
                          {1, false},
                          {g - 1, false},
                          {g + 2, false},
                          {kTalkFrameSamples + 1, false},
                          {-g, false},
                          {-1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Bytes out(HI_VOICE_MAX_FRAME_BYTES + 16, 0xA5);
        int result = HI_VOICE_EncodeFrame(EncState(), pcm.data(), out.data(), c.count);
        if (c.accepted) {
            ASSERT_EQ(result, HI_VOICE_OK);
            int words = WordsOf(Codec(), c.count);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 4),
                      (Bytes{0, 1, static_cast<uint8_t>(words), 0}));
            EXPECT_EQ(out[4 + 2 * words], 0xA5) << "frame longer than its header says";
            Decoded decoded = Decode(Bytes(out.begin(), out.begin() + 4 + 2 * words));
            EXPECT_EQ(decoded.result, HI_VOICE_OK);
            EXPECT_EQ(decoded.count, c.count);
        } else {
            EXPECT_EQ(result, HI_VOICE_ERR_COUNT);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xA5; }));
        }
    }
}

// Refused frames: nonzero, nothing written, count 0, and the stream goes
// on as though they never came.
TEST_P(VoiceEngine, DecoderRefusesBadFramesAndKeepsItsStream) {
    std::mt19937 rng(Seed(0x5eed0007));
    Pcm pcm = RandomFullScale(2 * kTalkFrameSamples, rng);
    Bytes one = Encode(pcm.data(), kTalkFrameSamples);
    Bytes two = Encode(pcm.data() + kTalkFrameSamples, kTalkFrameSamples);
    SpandspStream reference(Codec().codecId);
    Pcm expectOne = reference.Decode(Payload(one));
    Pcm expectTwo = reference.Decode(Payload(two));

    auto with = [](Bytes frame, size_t at, uint8_t value) {
        frame[at] = value;
        return frame;
    };
    std::vector<std::pair<const char*, Bytes>> bad = {
        {"first byte", with(two, 0, 1)},
        {"second byte 0", with(two, 1, 0)},
        {"second byte 2", with(two, 1, 2)},
        {"fourth byte", with(two, 3, 0x80)},
        {"header alone, long W, bad magic", Bytes{0xFF, 1, 255, 0}},
    };
    if (Codec().payloadHeader > 0) {
        bad.push_back({"no block header", Bytes{0, 1, 0, 0}});
        bad.push_back({"half a block header", Bytes{0, 1, 1, 0, 0, 0}});
        bad.push_back({"step index 89", with(two, 6, 89)});
        bad.push_back({"step index 255", with(two, 6, 255)});
    }

    ASSERT_EQ(Decode(one).Samples(), expectOne);
    for (const auto& [what, frame] : bad) {
        SCOPED_TRACE(what);
        Decoded d = Decode(frame);
        EXPECT_NE(d.result, HI_VOICE_OK);
        EXPECT_EQ(d.count, 0);
        EXPECT_TRUE(d.UntouchedFrom(0));
    }
    EXPECT_EQ(Decode(two).Samples(), expectTwo);
}

// The largest frames decode whole and stay inside the decode buffer.
TEST_P(VoiceEngine, LargestFramesStayInsideTheDecodeBuffer) {
    Pcm pcm(Codec().maxSamples, -20000);
    Bytes frame = Encode(pcm.data(), Codec().maxSamples);
    ASSERT_EQ(frame.size(), static_cast<size_t>(HI_VOICE_MAX_FRAME_BYTES));
    Decoded d = Decode(frame);
    ASSERT_EQ(d.result, HI_VOICE_OK);
    EXPECT_EQ(d.count, Codec().maxSamples);
    EXPECT_LE(2 * d.count, HI_VOICE_MAX_PCM_BYTES);
    if (Codec().payloadHeader > 0) {
        Bytes top = frame;
        top[6] = 88;
        EXPECT_EQ(Decode(top).result, HI_VOICE_OK) << "step index 88 is the last valid one";
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, VoiceEngine, testing::Values(kG726, kDvi4),
                         [](const testing::TestParamInfo<CodecCase>& codec) {
                             return std::string(codec.param.name);
                         });

// Unknown codec ids and states that were not reset for the call.
TEST(VoiceEngineStates, RefusesWhatWasNotResetForIt) {
    std::vector<uint8_t> state(HI_VOICE_STATE_SIZE_G726, 0);
    Pcm pcm(kTalkFrameSamples, 0);
    Bytes frame(HI_VOICE_MAX_FRAME_BYTES, 0);
    frame[1] = 1;
    frame[2] = 40;
    Pcm out(kPcmCapacity, kCanary);
    int16_t count = 7;

    // Never reset: zeros are no stream.
    EXPECT_EQ(HI_VOICE_DecodeFrame(state.data(), frame.data(), out.data(), &count),
              HI_VOICE_ERR_CODEC);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(HI_VOICE_EncodeFrame(state.data(), pcm.data(), frame.data(), kTalkFrameSamples),
              HI_VOICE_ERR_CODEC);

    for (int id : {0, 1, 2, 4, 35, 37, 255, 256 + 36, -36}) {
        SCOPED_TRACE(id);
        // A refused reset spoils a state that was good before it.
        ASSERT_EQ(HI_VOICE_DecReset(state.data(), HI_VOICE_CODEC_G726_16), HI_VOICE_OK);
        EXPECT_EQ(HI_VOICE_DecReset(state.data(), id), HI_VOICE_ERR_CODEC);
        EXPECT_EQ(HI_VOICE_DecodeFrame(state.data(), frame.data(), out.data(), &count),
                  HI_VOICE_ERR_CODEC);
        ASSERT_EQ(HI_VOICE_EncReset(state.data(), HI_VOICE_CODEC_DVI4), HI_VOICE_OK);
        EXPECT_EQ(HI_VOICE_EncReset(state.data(), id), HI_VOICE_ERR_CODEC);
        EXPECT_EQ(HI_VOICE_EncodeFrame(state.data(), pcm.data(), frame.data(), kTalkFrameSamples),
                  HI_VOICE_ERR_CODEC);
    }

    // An encoder's state is no decoder's, nor the other way round.
    ASSERT_EQ(HI_VOICE_EncReset(state.data(), HI_VOICE_CODEC_G726_16), HI_VOICE_OK);
    EXPECT_EQ(HI_VOICE_DecodeFrame(state.data(), frame.data(), out.data(), &count),
              HI_VOICE_ERR_CODEC);
    ASSERT_EQ(HI_VOICE_DecReset(state.data(), HI_VOICE_CODEC_G726_16), HI_VOICE_OK);
    EXPECT_EQ(HI_VOICE_EncodeFrame(state.data(), pcm.data(), frame.data(), kTalkFrameSamples),
              HI_VOICE_ERR_CODEC);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == kCanary; }));

    // Null pointers.
    EXPECT_EQ(HI_VOICE_DecReset(nullptr, HI_VOICE_CODEC_G726_16), HI_VOICE_ERR_ARGUMENT);
    EXPECT_EQ(HI_VOICE_EncReset(nullptr, HI_VOICE_CODEC_DVI4), HI_VOICE_ERR_ARGUMENT);
    EXPECT_EQ(HI_VOICE_DecodeFrame(state.data(), nullptr, out.data(), &count),
              HI_VOICE_ERR_ARGUMENT);
    EXPECT_EQ(HI_VOICE_DecodeFrame(state.data(), frame.data(), nullptr, &count),
              HI_VOICE_ERR_ARGUMENT);
    EXPECT_EQ(HI_VOICE_DecodeFrame(state.data(), frame.data(), out.data(), nullptr),
              HI_VOICE_ERR_ARGUMENT);
    EXPECT_EQ(HI_VOICE_DecodeFrame(nullptr, frame.data(), out.data(), &count),
              HI_VOICE_ERR_ARGUMENT);
    ASSERT_EQ(HI_VOICE_EncReset(state.data(), HI_VOICE_CODEC_G726_16), HI_VOICE_OK);
    EXPECT_EQ(HI_VOICE_EncodeFrame(state.data(), nullptr, frame.data(), 8), HI_VOICE_ERR_ARGUMENT);
    EXPECT_EQ(HI_VOICE_EncodeFrame(state.data(), pcm.data(), nullptr, 8), HI_VOICE_ERR_ARGUMENT);
    EXPECT_EQ(HI_VOICE_EncodeFrame(nullptr, pcm.data(), frame.data(), 8), HI_VOICE_ERR_ARGUMENT);
}

// ffmpeg's G.726 is an implementation of its own: its g726le streams and
// ours must be understood both ways, within a tolerance.
class VoiceEngineFfmpeg : public testing::Test {
protected:
    static constexpr double kMinSnrDb = 25.0;
    static constexpr int kFrameBytes = kTalkFrameSamples / 4;
    // Peaks at full scale overload G.726's 14-bit range, where the two
    // implementations wrap single samples differently; this compares the
    // codec, not the overload (which the spandsp tests hold bit for bit).
    static constexpr int kPeakDb = 6;

    void SetUp() override {
        if (std::string missing = MissingTool({"espeak-ng", "sox", "ffmpeg"}); !missing.empty()) {
            if (ToolsRequired()) {
                FAIL() << missing << " is not installed, and CI=true needs every reference tool";
            }
            GTEST_SKIP() << missing << " is not installed (scripts/setup installs it)";
        }
        dir = ScratchDir();
        speech = MakeSpeech(dir, kPeakDb, &wav);
        ASSERT_FALSE(speech.empty());
        ASSERT_EQ(HI_VOICE_EncReset(encState, HI_VOICE_CODEC_G726_16), HI_VOICE_OK);
        ASSERT_EQ(HI_VOICE_DecReset(decState, HI_VOICE_CODEC_G726_16), HI_VOICE_OK);
    }

    Pcm FfmpegDecode(const std::string& g726) {
        std::string raw = g726 + ".raw";
        if (!Shell("ffmpeg -hide_banner -nostdin -y -f g726le -code_size 2 -sample_rate 8000 -i '" +
                   g726 + "' -f s16le -acodec pcm_s16le '" + raw + "'")) {
            return {};
        }
        return ToPcm(ReadFile(raw));
    }

    // Our decode of a raw G.726 stream, in talk-sized frames.
    Pcm OurDecode(const Bytes& stream) {
        Pcm pcm;
        for (size_t at = 0; at + kFrameBytes <= stream.size(); at += kFrameBytes) {
            Bytes frame = MakeFrame(Bytes(stream.begin() + static_cast<long>(at),
                                          stream.begin() + static_cast<long>(at + kFrameBytes)));
            Pcm out(kPcmCapacity);
            int16_t count = 0;
            EXPECT_EQ(HI_VOICE_DecodeFrame(decState, frame.data(), out.data(), &count),
                      HI_VOICE_OK);
            pcm.insert(pcm.end(), out.begin(), out.begin() + count);
        }
        return pcm;
    }

    std::string dir;
    std::string wav;
    Pcm speech;
    uint8_t encState[HI_VOICE_STATE_SIZE_G726];
    uint8_t decState[HI_VOICE_STATE_SIZE_G726];
};

TEST_F(VoiceEngineFfmpeg, WeDecodeFfmpegsStream) {
    std::string g726 = dir + "/ffmpeg.g726";
    ASSERT_TRUE(Shell("ffmpeg -hide_banner -nostdin -y -i '" + wav +
                      "' -acodec g726le -b:a 16k -f g726le '" + g726 + "'"));
    Bytes stream = ReadFile(g726);
    ASSERT_GT(stream.size(), 50u * kFrameBytes);
    Pcm theirs = FfmpegDecode(g726);
    Pcm ours = OurDecode(stream);
    ASSERT_GE(theirs.size(), ours.size());
    ASSERT_GT(ours.size(), theirs.size() - kTalkFrameSamples);
    double snr = SnrDb(theirs, ours);
    std::cout << "our decode of ffmpeg's stream against ffmpeg's: " << snr << " dB\n";
    EXPECT_GE(snr, kMinSnrDb);
    // Sanity of the measure: the decode is speech, not silence against silence.
    EXPECT_GT(SnrDb(speech, ours), 5.0);
}

TEST_F(VoiceEngineFfmpeg, FfmpegDecodesOurStream) {
    Bytes stream;
    size_t whole = speech.size() / kTalkFrameSamples * kTalkFrameSamples;
    for (size_t at = 0; at < whole; at += kTalkFrameSamples) {
        Bytes frame(HI_VOICE_MAX_FRAME_BYTES);
        ASSERT_EQ(HI_VOICE_EncodeFrame(encState, &speech[at], frame.data(), kTalkFrameSamples),
                  HI_VOICE_OK);
        stream.insert(stream.end(), frame.begin() + 4, frame.begin() + 4 + kFrameBytes);
    }
    std::string g726 = dir + "/ours.g726";
    WriteFile(g726, stream);
    Pcm theirs = FfmpegDecode(g726);
    Pcm ours = OurDecode(stream);
    ASSERT_EQ(theirs.size(), ours.size());
    double snr = SnrDb(ours, theirs);
    std::cout << "ffmpeg's decode of our stream against ours: " << snr << " dB\n";
    EXPECT_GE(snr, kMinSnrDb);
    EXPECT_GT(SnrDb(speech, ours), 5.0);
}

}  // namespace
