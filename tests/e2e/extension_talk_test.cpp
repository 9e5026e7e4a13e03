// QVX_OpenTalkEncode on the virtual microphone: the same "03wb" packets as
// QV_OpenTalkEncode's for the same sound, G.711 frames of 20 and 40 ms, every
// refusal with its reason and nothing left open, and the far end the echo
// canceller reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <mutex>
#include <vector>

#include "base/far_end.h"
#include "framebuffer/g711_decoder.h"
#include "platform/posix/testing/kernel_test_hooks.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio.h"
#include "qvaudio_ext.h"
#include "talk/g711_encoder.h"
#include "voice_frames.h"
#include "amr_files.h"
#include "tone_match.h"

namespace va = platform::virtual_audio;

namespace {

// One delivered packet, copied out of the callback's buffer so that tests can compare it after the
// callback has returned.
struct Packet {
    std::vector<uint8_t> bytes;
    // The unit depends on which function opened the channel: for 40 ms packets QV_OpenTalkEncode
    // counts up by 20 a packet, QVX_OpenTalkEncode by 40, which is milliseconds.
    uint64_t timestamp;
};

// What the host's callback saw; read after the stepping call that
// delivered it has returned.
struct Host {
    // Guards packets: Receive appends and Take empties under it.
    std::mutex mutex;
    std::vector<Packet> packets;

    // Static, so that it fits a plain callback pointer; the Host to fill travels in the user value
    // that User() makes. A user value of 0 cannot name a Host, so those packets go to Unnamed().
    static int32_t QVAPI Receive(QVUSER user, const uint8_t* packet, int32_t length, uint32_t low,
                                 uint32_t high) {
        Host* host = user != 0 ? reinterpret_cast<Host*>(user) : &Unnamed();
        std::lock_guard<std::mutex> hold(host->mutex);
        // The high half must be widened before the shift, because shifting a 32-bit value by 32 is
        // undefined. With high 1 and low 5 the timestamp is 4294967301.
        host->packets.push_back({std::vector<uint8_t>(packet, packet + length),
                                 (static_cast<uint64_t>(high) << 32) | low});
        return 0;
    }
    // Where packets for a user value of 0 go.
    static Host& Unnamed() {
        // Lives as long as the process, unlike the fixture's host, so packets can stay here from
        // one test to the next. A test that reads it empties it first.
        static Host host;
        return host;
    }
    // Swaps the packets out under the lock and leaves the host empty, so one Host can serve two
    // recordings in turn without mixing them.
    std::vector<Packet> Take() {
        std::lock_guard<std::mutex> hold(mutex);
        std::vector<Packet> taken;
        taken.swap(packets);
        return taken;
    }
};

// Filled by position, so the order here must match the struct's: size, codec, sampleRate,
// inputDevice, frameMs, flags. An input device of -1 is accepted, while -2 is refused as a bad
// device.
QVX_TalkConfig Config(int32_t codec, int32_t frameMs = 40, uint32_t flags = 0) {
    return QVX_TalkConfig{sizeof(QVX_TalkConfig), codec, 8000, -1, frameMs, flags};
}

// GoogleTest builds a new fixture object for each test, so host starts empty and tone starts whole
// even when a test has replaced it.
class ExtensionTalk : public ::testing::Test {
protected:
    void SetUp() override {
        // Sleeps that go through the platform hook return at once, so the tests do not wait in
        // real time.
        platform::SetSleepHook([](DWORD) {});
        platform::UseVirtualAudio();
    }
    void TearDown() override {
        // Asked before Reset, while the count still shows what the test left open. A handle that a
        // test forgets to close fails here.
        EXPECT_EQ(va::OpenInputs(), 0u);
        va::Reset();
        platform::SetSleepHook(nullptr);
    }

    // Feeds `samples` of the tone from the start and lets the device return
    // them in buffers of bufferSamples.
    void Record(size_t samples, size_t bufferSamples) {
        // Feeding starts at the tone's first sample on each call, so two recordings hear the same
        // sound. The length check comes first because the iterator below would otherwise run past
        // the end. A failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_LE(samples, tone.size()) << "the test's tone is shorter than what it feeds";
        std::vector<uint8_t> bytes = qvtest::PcmBytes(
            std::vector<int16_t>(tone.begin(), tone.begin() + static_cast<long>(samples)));
        va::FeedInput(bytes.data(), bytes.size());
        // bufferSamples has to be the channel's own frame length, and samples a multiple of it:
        // 6400 samples in buffers of 320 must come back as 20 buffers.
        ASSERT_EQ(va::FinishInput(samples / bufferSamples), samples / bufferSamples);
    }
    QVUSER User() { return reinterpret_cast<QVUSER>(&host); }

    Host host;
    // Four seconds at 8 kHz, 32000 samples. The longest 8 kHz G.711 run takes 9600 of them; the
    // AAC test needs more and puts its own tone here.
    std::vector<int16_t> tone = qvtest::Tone(8000 * 4, 700, 9000);
};

// Records the same 20 buffers through both ways of opening, one after the other, and compares the
// packets pairwise. The first channel is closed before the second opens, so the virtual microphone
// feeds one at a time.
TEST_F(ExtensionTalk, G726PacketsAreThoseOfQVOpenTalkEncodesByteForByte) {
    TalkEncodeConfig classicConfig{{0, 0, 0, 0}, 1};
    QVHANDLE first = QV_OpenTalkEncode(&classicConfig, &Host::Receive, User());
    ASSERT_NE(first, nullptr);
    Record(320 * 20, 320);
    EXPECT_EQ(QV_CloseTalkEncode(first), 0);
    // Taking the packets here also empties the host, so that the second recording starts from
    // nothing.
    const std::vector<Packet> classic = host.Take();

    const QVX_TalkConfig config = Config(QVX_CODEC_G726_16);
    QVHANDLE second = QVX_OpenTalkEncode(&config, &Host::Receive, User());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(QVX_GetLastError(), QVX_OK);
    Record(320 * 20, 320);
    EXPECT_EQ(QV_CloseTalkEncode(second), 0);
    const std::vector<Packet> extension = host.Take();

    // Both sizes are asserted, not just expected, because the loop indexes the two lists with one
    // counter.
    ASSERT_EQ(classic.size(), 20u);
    ASSERT_EQ(extension.size(), classic.size());
    for (size_t i = 0; i < classic.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(extension[i].bytes, classic[i].bytes);
        // Same sound, different clocks: packet 3 is stamped 60 by QV_OpenTalkEncode and 120 by
        // QVX_OpenTalkEncode, since 320 samples at 8 kHz last 40 ms.
        EXPECT_EQ(classic[i].timestamp, 20 * i);
        EXPECT_EQ(extension[i].timestamp, 40 * i) << "milliseconds of sound";
    }
}

// The encoder and the decoder each have their own Law type, so a case carries both, and the two
// must name the same law.
struct G711Case {
    int32_t codec;
    CG711Encoder::Law law;
    CG711Decoder::Law decoderLaw;  // the play-out side's tables, to expand with
    int32_t frameMs;
};

class ExtensionTalkG711 : public ExtensionTalk, public ::testing::WithParamInterface<G711Case> {};

// Each packet is the frame alone: the fed sound, compressed, in order; and
// it expands back to the sound within the law's error.
TEST_P(ExtensionTalkG711, PacketsAreTheFramesOfTheSound) {
    const G711Case c = GetParam();
    const QVX_TalkConfig config = Config(c.codec, c.frameMs);
    QVHANDLE handle = QVX_OpenTalkEncode(&config, &Host::Receive, User());
    ASSERT_NE(handle, nullptr);
    // Eight samples a millisecond at 8 kHz: 160 for 20 ms, 320 for 40 ms. G.711 uses one byte a
    // sample, so this is also the packet's length in bytes.
    const size_t frameSamples = static_cast<size_t>(8 * c.frameMs);
    const size_t frames = 30;
    Record(frameSamples * frames, frameSamples);
    EXPECT_EQ(QV_CloseTalkEncode(handle), 0);
    const std::vector<Packet> packets = host.Take();
    ASSERT_EQ(packets.size(), frames);
    double signal = 0, error = 0;
    for (size_t i = 0; i < frames; ++i) {
        SCOPED_TRACE(i);
        const int16_t* sound = tone.data() + i * frameSamples;
        std::vector<uint8_t> expected(frameSamples);
        // Compressing the tone directly gives the expected bytes, which pins down framing and
        // order. Should the encoder itself be wrong, both sides would agree, so the expansion
        // below checks the sound separately.
        CG711Encoder::Encode(c.law, sound, static_cast<int32_t>(frameSamples), expected.data());
        EXPECT_EQ(packets[i].bytes, expected);
        EXPECT_EQ(packets[i].timestamp, static_cast<uint64_t>(c.frameMs) * i);
        // A packet of the wrong length fails above without stopping the test, so the loop is
        // bounded by both lengths.
        for (size_t k = 0; k < packets[i].bytes.size() && k < frameSamples; ++k) {
            const double back = CG711Decoder::Expand(c.decoderLaw, packets[i].bytes[k]);
            // Energies add up over all 30 frames and give one ratio for the recording. The 30 dB
            // limit asks for signal energy over 1000 times the error's.
            signal += static_cast<double>(sound[k]) * sound[k];
            error += (back - sound[k]) * (back - sound[k]);
        }
    }
    // G.711 keeps about 38 dB over the loud part of its range.
    EXPECT_GT(10.0 * std::log10(signal / error), 30.0);
}

INSTANTIATE_TEST_SUITE_P(
    Laws, ExtensionTalkG711,
    ::testing::Values(
        G711Case{QVX_CODEC_PCMU, CG711Encoder::Law::kMuLaw, CG711Decoder::Law::kMuLaw, 20},
        G711Case{QVX_CODEC_PCMU, CG711Encoder::Law::kMuLaw, CG711Decoder::Law::kMuLaw, 40},
        G711Case{QVX_CODEC_PCMA, CG711Encoder::Law::kALaw, CG711Decoder::Law::kALaw, 20},
        G711Case{QVX_CODEC_PCMA, CG711Encoder::Law::kALaw, CG711Decoder::Law::kALaw, 40}));

TEST_F(ExtensionTalk, AnOlderConfigTakesTheDefaultsAndAUserOfZeroStillHearsPackets) {
    // The 20 ms asked for here lies beyond the 8 bytes that size declares, so it must be ignored.
    // Packets of 320 bytes show that 40 ms was used; 20 ms would give 160.
    QVX_TalkConfig config = Config(QVX_CODEC_PCMA, 20);
    config.size = 8;  // codec only: 40 ms frames
    // Drops packets that an earlier test may have left in the shared host.
    Host::Unnamed().Take();
    QVHANDLE handle = QVX_OpenTalkEncode(&config, &Host::Receive, 0);
    ASSERT_NE(handle, nullptr);
    Record(320 * 3, 320);
    EXPECT_EQ(QV_CloseTalkEncode(handle), 0);
    const std::vector<Packet> packets = Host::Unnamed().Take();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].bytes.size(), 320u);
}

#ifdef QV_HAVE_AAC
struct AacCase {
    int32_t sampleRate;  // as asked: 0 for the default
    int32_t rate;        // as recorded
    int32_t frameMs;
};

class ExtensionTalkAac : public ExtensionTalk, public ::testing::WithParamInterface<AacCase> {};

// Each packet is one ADTS frame of AAC-LC mono at the channel's rate,
// stamped one encoder block (1024 samples) after the one before; ffmpeg
// decodes them, put end to end, back to the fed tone at its level.
TEST_P(ExtensionTalkAac, PacketsAreAdtsFramesFfmpegDecodesToTheSound) {
    const AacCase c = GetParam();
    QVX_TalkConfig config = Config(QVX_CODEC_AAC, c.frameMs);
    config.sampleRate = c.sampleRate;
    QVHANDLE handle = QVX_OpenTalkEncode(&config, &Host::Receive, User());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(QVX_GetLastError(), QVX_OK);
    // Samples in one device buffer: 640 for 40 ms at 16 kHz, 320 for the other two cases. Dividing
    // first is exact only for whole kilohertz rates.
    const size_t bufferSamples = static_cast<size_t>(c.rate / 1000 * c.frameMs);
    const size_t blocks = 40;
    // Rounded down to whole buffers, as Record requires. Here 40 blocks are 40960 samples, which
    // both buffer lengths divide evenly, so 39 packets are expected after the one held back.
    const size_t samples = blocks * 1024 / bufferSamples * bufferSamples;
    // As long as what is fed: 40 blocks are over 5 s at 8 kHz.
    tone = qvtest::Tone(samples, 700, 9000, c.rate);
    Record(samples, bufferSamples);
    EXPECT_EQ(QV_CloseTalkEncode(handle), 0);
    const std::vector<Packet> packets = host.Take();
    // The encoder's look-ahead holds its first block back.
    ASSERT_EQ(packets.size(), samples / 1024 - 1);
    const std::string dir = qvtest::MakeScratchDir("talk_aac");
    const std::string file = dir + "/talk.aac";
    {
        // The inner scope closes the stream, and so flushes it, before ffmpeg opens the file.
        std::ofstream out(file, std::ios::binary);
        for (size_t i = 0; i < packets.size(); ++i) {
            SCOPED_TRACE(i);
            const std::vector<uint8_t>& p = packets[i].bytes;
            // An ADTS header is at least 7 bytes, so this asks for some payload too and makes the
            // indexing below valid.
            ASSERT_GE(p.size(), 8u);
            EXPECT_EQ(p[0], 0xFF);
            // The mask keeps the sync word's last four bits and the two layer bits. It leaves out
            // the MPEG version and CRC bits, so either value of those passes.
            EXPECT_EQ(p[1] & 0xF6, 0xF0) << "sync word, layer 0";
            // The profile field holds the audio object type minus one, and AAC-LC is type 2.
            EXPECT_EQ(p[2] >> 6, 1) << "AAC-LC";
            // The 13-bit frame length is spread over three bytes and counts the header as well.
            // For 200 bytes the parts are 0, 25 and 0, and 25 shifted left by 3 is 200.
            const size_t length = ((p[3] & 0x3u) << 11) | (p[4] << 3) | (p[5] >> 5);
            EXPECT_EQ(length, p.size());
            // Multiplied before dividing, so no fraction is lost on the way. A block lasts 64 ms
            // at 16 kHz and 128 ms at 8 kHz, so packet 3 is stamped 192 or 384.
            EXPECT_EQ(packets[i].timestamp, 1024 * 1000 * i / static_cast<size_t>(c.rate));
            out.write(reinterpret_cast<const char*>(p.data()),
                      static_cast<std::streamsize>(p.size()));
        }
    }
    ASSERT_TRUE(qvtest::RunCommand("ffmpeg -nostdin -loglevel error -y -i '" + file +
                                   "' -f s16le -ac 1 -ar " + std::to_string(c.rate) + " '" + file +
                                   ".raw'"));
    // Level and likeness are judged apart: a decode that is only too quiet fails the first check,
    // a distorted one the second. The lag is printed to help explain a poor match.
    const std::vector<int16_t> input(tone.begin(), tone.begin() + static_cast<long>(samples));
    const qvtest::ToneMatch match =
        qvtest::MatchDecode(input, qvtest::ReadSamples(file + ".raw"), 2048);
    EXPECT_NEAR(match.levelDb, 0.0, 0.5);
    EXPECT_GT(match.projection, 0.99) << "lag " << match.lag;
}

// The first case asks for rate 0 and expects the results of 16 kHz, which is how the default is
// checked.
INSTANTIATE_TEST_SUITE_P(Rates, ExtensionTalkAac,
                         ::testing::Values(AacCase{0, 16000, 40}, AacCase{16000, 16000, 20},
                                           AacCase{8000, 8000, 40}));
#endif

// One call that must fail and the reason it must give. The two flags replace a pointer with null,
// whatever config holds.
struct Refusal {
    const char* name;
    QVX_TalkConfig config;
    bool nullConfig;
    bool nullCallback;
    int32_t why;
};

TEST_F(ExtensionTalk, EveryRefusalSaysWhyAndOpensNothing) {
    const QVX_TalkConfig good = Config(QVX_CODEC_PCMU);
    // Returns a changed copy and leaves good as it was, so a row differs from a working config
    // only by what its lambda sets.
    auto with = [&](auto change) {
        QVX_TalkConfig c = good;
        change(c);
        return c;
    };
    const Refusal refusals[] = {
        {"null config", good, true, false, QVX_ERR_NULL_ARGUMENT},
        {"null callback", good, false, true, QVX_ERR_NULL_ARGUMENT},
        {"size below codec", with([](QVX_TalkConfig& c) { c.size = 7; }), false, false,
         QVX_ERR_SIZE},
        {"unknown codec", with([](QVX_TalkConfig& c) { c.codec = 99; }), false, false,
         QVX_ERR_CODEC},
        {"a decode-only codec", with([](QVX_TalkConfig& c) { c.codec = QVX_CODEC_AMR; }), false,
         false, QVX_ERR_CODEC},
#ifdef QV_HAVE_AAC
        {"AAC at 11025 Hz", with([](QVX_TalkConfig& c) {
             c.codec = QVX_CODEC_AAC;
             c.sampleRate = 11025;
         }),
         false, false, QVX_ERR_SAMPLE_RATE},
        {"AAC at 16 kHz, cleaned", with([](QVX_TalkConfig& c) {
             // AAC at 16 kHz opens without the flag, as the AAC cases show, so noise suppression
             // alone causes this refusal.
             c.codec = QVX_CODEC_AAC;
             c.sampleRate = 16000;
             c.flags = QVX_NOISE_SUPPRESS;
         }),
         false, false, QVX_ERR_FLAG_NOT_BUILT},
#else
        {"AAC, not built", with([](QVX_TalkConfig& c) { c.codec = QVX_CODEC_AAC; }), false, false,
         QVX_ERR_CODEC_NOT_BUILT},
#endif
        {"16 kHz", with([](QVX_TalkConfig& c) { c.sampleRate = 16000; }), false, false,
         QVX_ERR_RATE_NOT_BUILT},
        {"11025 Hz", with([](QVX_TalkConfig& c) { c.sampleRate = 11025; }), false, false,
         QVX_ERR_SAMPLE_RATE},
        {"no such input", with([](QVX_TalkConfig& c) { c.inputDevice = 99; }), false, false,
         QVX_ERR_DEVICE},
        {"negative input", with([](QVX_TalkConfig& c) { c.inputDevice = -2; }), false, false,
         QVX_ERR_DEVICE},
        {"30 ms frames", with([](QVX_TalkConfig& c) { c.frameMs = 30; }), false, false,
         QVX_ERR_RANGE},
        {"unknown flag", with([](QVX_TalkConfig& c) { c.flags = 0x8; }), false, false,
         QVX_ERR_FLAGS},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        QVHANDLE handle = QVX_OpenTalkEncode(r.nullConfig ? nullptr : &r.config,
                                             r.nullCallback ? nullptr : &Host::Receive, User());
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(QVX_GetLastError(), r.why);
        EXPECT_EQ(va::OpenInputs(), 0u);
        // Should a row open a channel after all, it is closed here, so that it cannot upset the
        // rows that follow.
        if (handle != nullptr) {
            QV_CloseTalkEncode(handle);
        }
    }
}

struct MicrophoneFault {
    const char* name;
    va::Script script;
    int32_t why;
};

// Where QV_OpenTalkEncode hands back a silent channel, this one says why.
TEST_F(ExtensionTalk, AMicrophoneThatDoesNotOpenOrStartGivesNullAndTheReason) {
    // Each script breaks one step: the format query, the open or the start. The last gets as far
    // as an open device, so the check for no open inputs also shows that it was closed again.
    va::Script query, open, start;
    query.inputQuery = WAVERR_BADFORMAT;
    open.inputOpen = MMSYSERR_NODRIVER;
    start.inputStart = MMSYSERR_ERROR;
    const MicrophoneFault faults[] = {{"format refused", query, QVX_ERR_DEVICE_OPEN},
                                      {"no device", open, QVX_ERR_DEVICE_OPEN},
                                      {"does not start", start, QVX_ERR_DEVICE_START}};
    const QVX_TalkConfig config = Config(QVX_CODEC_G726_16);
    for (const MicrophoneFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        // Stays in force for both opens below, so the two functions meet the same fault; the empty
        // script at the end of the round clears it.
        va::SetScript(fault.script);
        EXPECT_EQ(QVX_OpenTalkEncode(&config, &Host::Receive, User()), nullptr);
        EXPECT_EQ(QVX_GetLastError(), fault.why);
        EXPECT_EQ(va::OpenInputs(), 0u);
        // QV_OpenTalkEncode keeps returning its silent channel.
        TalkEncodeConfig classicConfig{{0, 0, 0, 0}, 1};
        QVHANDLE silent = QV_OpenTalkEncode(&classicConfig, &Host::Receive, User());
        EXPECT_NE(silent, nullptr);
        EXPECT_EQ(QV_CloseTalkEncode(silent), 0);
        va::SetScript(va::Script{});
    }
    EXPECT_TRUE(host.Take().empty());
}

TEST_F(ExtensionTalk, TheFirstInputDeviceByIndexRecords) {
    ASSERT_GE(waveInGetNumDevs(), 1u);
    QVX_TalkConfig config = Config(QVX_CODEC_PCMU, 20);
    // Index 0 names a real device, unlike the -1 that Config fills in.
    config.inputDevice = 0;
    QVHANDLE handle = QVX_OpenTalkEncode(&config, &Host::Receive, User());
    ASSERT_NE(handle, nullptr);
    Record(160 * 4, 160);
    EXPECT_EQ(QV_CloseTalkEncode(handle), 0);
    EXPECT_EQ(host.Take().size(), 4u);
}

// An echo-cancelling channel listens to what the decoder handles play, and
// still delivers a packet for every buffer.
TEST_F(ExtensionTalk, EchoCancellingChannelHearsWhatTheLibraryPlays) {
    // One instance serves the whole process, so the first check also catches an earlier test that
    // left a channel listening.
    CFarEnd& farEnd = CFarEnd::Instance();
    EXPECT_FALSE(farEnd.Listening());
    const QVX_TalkConfig config =
        Config(QVX_CODEC_PCMU, 20, QVX_ECHO_CANCEL | QVX_NOISE_SUPPRESS | QVX_AUTO_GAIN);
    QVHANDLE talk = QVX_OpenTalkEncode(&config, &Host::Receive, User());
    ASSERT_NE(talk, nullptr);
    EXPECT_TRUE(farEnd.Listening());

    // Read before the decoder opens, so that the span examined later starts ahead of its first
    // sound.
    const int64_t before = CFarEnd::Now();
    QVHANDLE decoder = QV_OpenAudioDecoder(0, 0);
    ASSERT_NE(decoder, nullptr);
    const std::vector<uint8_t> frame =
        qvtest::PcmBytes(std::vector<int16_t>(tone.begin(), tone.begin() + 160));
    // Ten frames of 160 samples, 200 ms of the tone, stamped 20 ms apart. A return of 1 means the
    // frame was taken.
    for (int i = 0; i < 10; ++i) {
        std::vector<uint8_t> g711(160);
        CG711Encoder::Encode(CG711Encoder::Law::kMuLaw, tone.data() + 160 * i, 160, g711.data());
        ASSERT_EQ(QVX_InputAudioFrame(decoder, g711.data(), 160, QVX_CODEC_PCMU, 0, 20 * i), 1);
    }
    va::FinishOutput(20);
    // Every played buffer was placed between the first refill and now plus
    // the device's queue, well inside the ring.
    const int64_t span = CFarEnd::Now() - before + CFarEnd::kRate;
    std::vector<int16_t> heard(static_cast<size_t>(span));
    // Reads from the moment noted above to one second's worth of samples past now, which leaves
    // room for sound already queued but not yet due.
    farEnd.Take(before, heard.data(), static_cast<int32_t>(span));
    double energy = 0;
    for (int16_t s : heard) {
        energy += static_cast<double>(s) * s;
    }
    // Shows only that something reached the far end, not that it is the tone.
    EXPECT_GT(energy, 0.0);
    // Success is 1 here but 0 for QV_CloseTalkEncode.
    EXPECT_EQ(QV_CloseAudioDecoder(decoder), 1);

    Record(160 * 5, 160);
    EXPECT_EQ(QV_CloseTalkEncode(talk), 0);
    EXPECT_EQ(host.Take().size(), 5u);
    // Closing the only echo-cancelling channel must end the listening.
    EXPECT_FALSE(farEnd.Listening());
}

}  // namespace
