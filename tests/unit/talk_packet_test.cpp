// The voice encoder's checks and results, and the talk packet around the
// frame it writes: tag, both length fields, padding, nothing written beyond.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framebuffer/voice_decoder.h"
#include "framebuffer/audio_frame_buffer.h"
#include "hi_voice.h"
#include "talk/talk_packet.h"
#include "talk/voice_encoder.h"

namespace {

// Packets are filled with this value before they are built. Past the end it must survive, and in
// the padding it must give way to zero, so either mistake shows.
constexpr uint8_t kUnwritten = 0xAA;

// The sampling rate is fixed at 8000 a second, so 320 samples last 40 ms. The amplitude must stay
// within 32767 or the cast would not keep the value.
std::vector<int16_t> Tone(size_t samples, double hz, double amplitude) {
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i) {
        pcm[i] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / 8000.0)));
    }
    return pcm;
}

// Encode returns -1 until ResetEncoder has run, so the tests that need a working encoder start
// from here. The check is an EXPECT because gtest's ASSERT macros cannot be used in a constructor.
struct ReadyEncoder {
    ReadyEncoder() { EXPECT_EQ(encoder.ResetEncoder(), 0); }
    CVoiceEncoder encoder;
};

TEST(VoiceEncoder, StateIsSetByTheResetOnly) {
    CVoiceEncoder encoder;
    EXPECT_EQ(encoder.state, nullptr);
    EXPECT_EQ(std::count(std::begin(encoder.stateArea), std::end(encoder.stateArea), 0),
              static_cast<long>(sizeof encoder.stateArea));
    std::vector<int16_t> pcm = Tone(320, 440, 8000);
    uint8_t out[HI_VOICE_MAX_FRAME_BYTES];
    // An odd number cannot be a real result, since frame lengths are 4 + 2 * W and so even.
    // Finding 77 afterwards proves the length was not written.
    int32_t length = 77;
    EXPECT_EQ(encoder.Encode(pcm.data(), 640, out, &length), -1);
    EXPECT_EQ(length, 77);
    EXPECT_EQ(encoder.ResetEncoder(), 0);
    // The pointer refers to an array inside the object itself, so it is good only while that
    // object lives.
    EXPECT_EQ(encoder.state, encoder.stateArea);
    EXPECT_EQ(encoder.Encode(pcm.data(), 640, out, &length), 0);
    EXPECT_EQ(length, 4 + 2 * out[2]);
}

TEST(VoiceEncoder, RejectedArgumentsLeaveTheLengthAlone) {
    ReadyEncoder ready;
    std::vector<int16_t> pcm(CVoiceEncoder::kMaxPcmBytes);  // room for any length tried
    std::vector<uint8_t> out(kTalkPacketBufferSize);
    int32_t length = 77;
    // One past the maximum is refused here with -1. The maximum itself passes this check and fails
    // later with -2, as the BuildCase table shows.
    for (int32_t bytes : {0, -1, -640, INT_MIN, CVoiceEncoder::kMaxPcmBytes + 1, INT_MAX}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(ready.encoder.Encode(pcm.data(), bytes, out.data(), &length), -1);
        EXPECT_EQ(length, 77);
    }
    // One pointer is null at a time and the rest are valid, so each refusal can only come from
    // that pointer.
    EXPECT_EQ(ready.encoder.Encode(nullptr, 640, out.data(), &length), -1);
    EXPECT_EQ(ready.encoder.Encode(pcm.data(), 640, nullptr, &length), -1);
    EXPECT_EQ(ready.encoder.Encode(pcm.data(), 640, out.data(), nullptr), -1);
    EXPECT_EQ(length, 77);
}

TEST(VoiceEncoder, OddLastByteIsIgnored) {
    // The 321st sample keeps byte 641 inside the buffer.
    std::vector<int16_t> pcm = Tone(321, 440, 8000);
    // Two encoders are needed because G.726 adapts from frame to frame: a second frame from the
    // same encoder could differ even for equal input.
    ReadyEncoder odd, even;
    uint8_t a[HI_VOICE_MAX_FRAME_BYTES], b[HI_VOICE_MAX_FRAME_BYTES];
    int32_t la = 0, lb = 0;
    ASSERT_EQ(odd.encoder.Encode(pcm.data(), 641, a, &la), 0);
    ASSERT_EQ(even.encoder.Encode(pcm.data(), 640, b, &lb), 0);
    EXPECT_EQ(la, 84);  // 320 samples of G.726-16: 80 payload bytes
    EXPECT_EQ(std::vector<uint8_t>(a, a + la), std::vector<uint8_t>(b, b + lb));
}

// Packet layout for each frame length the third byte can announce.
struct LayoutCase {
    // Counts the 16-bit words after the four-byte frame header, so 80 announces 4 + 2 * 80 = 164
    // bytes.
    uint8_t third;
    int32_t frameLength;
    // Eight header bytes plus the frame, rounded up to a multiple of 8: 8 + 514 = 522 becomes 528.
    int32_t packetLength;
    // The frame length without padding, low byte first: 514 is 0x0202, and 164 is 0xA4, 0x00.
    uint8_t lengthLow, lengthHigh;
};

TEST(TalkPacket, LayoutForEveryKindOfFrameLength) {
    for (LayoutCase c :
         {LayoutCase{0, 4, 16, 0x04, 0x00}, LayoutCase{2, 8, 16, 0x08, 0x00},
          LayoutCase{80, 164, 176, 0xA4, 0x00}, LayoutCase{255, 514, 528, 0x02, 0x02},
          LayoutCase{3, 10, 24, 0x0A, 0x00}, LayoutCase{1, 6, 16, 0x06, 0x00}}) {
        SCOPED_TRACE(int(c.third));
        std::vector<uint8_t> packet(kTalkPacketBufferSize, kUnwritten);
        uint8_t header[kTalkHeaderSize] = {};
        InitTalkHeader(header);
        // A frame as the engine leaves it at packet + 8.
        for (int32_t i = 0; i < c.frameLength; ++i) {
            // Neighbouring bytes differ in this pattern, so a frame that was shifted or partly
            // overwritten would not compare equal.
            packet[8 + i] = static_cast<uint8_t>(i * 7 + 1);
        }
        packet[8 + 2] = c.third;
        // Copied before FinishTalkPacket runs, to show that it leaves the frame's bytes alone.
        std::vector<uint8_t> frame(packet.begin() + 8, packet.begin() + 8 + c.frameLength);

        ASSERT_EQ(FinishTalkPacket(header, packet.data(), c.frameLength), c.packetLength);
        std::vector<uint8_t> expectedHeader{0x30,        0x33,         0x77,        0x62,
                                            c.lengthLow, c.lengthHigh, c.lengthLow, c.lengthHigh};
        EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 8), expectedHeader);
        // The lengths must reach the caller's header too, not just the copy in the packet.
        EXPECT_EQ(std::vector<uint8_t>(header, header + 8), expectedHeader);
        EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 8, packet.begin() + 8 + c.frameLength),
                  frame);
        // Runs zero times for the 8-byte frame, which already ends on a multiple of 8.
        for (int32_t i = 8 + c.frameLength; i < c.packetLength; ++i) {
            EXPECT_EQ(packet[static_cast<size_t>(i)], 0) << "padding at " << i;
        }
        // The longest case reads up to index 543, so kTalkPacketBufferSize must be at least 544.
        for (int32_t i = c.packetLength; i < c.packetLength + 16; ++i) {
            EXPECT_EQ(packet[static_cast<size_t>(i)], kUnwritten) << "written at " << i;
        }
    }
}

// Packets the real encoder makes: the frame's third byte follows the sample
// count (G.726-16 packs 8 samples into each payload word), and the engine's
// refusal of a count it cannot pack is the encoder's failure.
struct BuildCase {
    int32_t pcmBytes;
    int32_t result;  // of Encode
    uint8_t third;
    int32_t packetLength;
};

TEST(TalkPacket, BuiltAroundTheEncodersFrame) {
    std::vector<int16_t> pcm = Tone(CVoiceEncoder::kMaxPcmBytes / 2, 440, 8000);
    // One byte is no whole sample and gives an empty frame. 4080 bytes are 2040 samples, or 255
    // words, the most the third byte can hold. 642 bytes are 321 samples, not a multiple of 8, and
    // 4096 would need 256 words.
    for (BuildCase c :
         {BuildCase{1, 0, 0, 16}, BuildCase{32, 0, 2, 16}, BuildCase{1280, 0, 80, 176},
          BuildCase{4080, 0, 255, 528}, BuildCase{642, -2, 0, 0}, BuildCase{4096, -2, 0, 0},
          BuildCase{CVoiceEncoder::kMaxPcmBytes, -2, 0, 0}}) {
        SCOPED_TRACE(c.pcmBytes);
        // The frame the encoder alone makes from the same samples.
        ReadyEncoder alone;
        std::vector<uint8_t> frame(kTalkPacketBufferSize, kUnwritten);
        int32_t frameLength = 77;
        ASSERT_EQ(alone.encoder.Encode(pcm.data(), c.pcmBytes, frame.data(), &frameLength),
                  c.result);

        // A second fresh encoder starts from the same state as the first, so both must produce
        // identical frames.
        ReadyEncoder channel;
        std::vector<uint8_t> packet(kTalkPacketBufferSize, kUnwritten);
        uint8_t header[kTalkHeaderSize] = {};
        InitTalkHeader(header);
        ASSERT_EQ(BuildTalkPacket(channel.encoder, pcm.data(), c.pcmBytes, header, packet.data()),
                  c.packetLength);
        if (c.result != 0) {
            // An engine refusal sets the length to 0, unlike a rejected argument, which leaves it
            // at 77.
            EXPECT_EQ(frameLength, 0);
            EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 16),
                      std::vector<uint8_t>(16, kUnwritten));
            EXPECT_EQ(std::vector<uint8_t>(header + 4, header + 8), std::vector<uint8_t>(4, 0))
                << "lengths of a packet never built";
            continue;
        }
        EXPECT_EQ(frame[2], c.third);
        EXPECT_EQ(frameLength, 4 + 2 * c.third);
        uint8_t low = static_cast<uint8_t>(frameLength),
                high = static_cast<uint8_t>(frameLength >> 8);
        EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 8),
                  (std::vector<uint8_t>{0x30, 0x33, 0x77, 0x62, low, high, low, high}));
        EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 8, packet.begin() + 8 + frameLength),
                  std::vector<uint8_t>(frame.begin(), frame.begin() + frameLength));
        for (int32_t i = 8 + frameLength; i < c.packetLength; ++i) {
            EXPECT_EQ(packet[static_cast<size_t>(i)], 0) << "padding at " << i;
        }
        EXPECT_EQ(packet[static_cast<size_t>(c.packetLength)], kUnwritten);
    }
}

TEST(TalkPacket, WorkedExample) {
    // 640 samples: third byte 80, L = 164, four padding bytes, 176 in all.
    std::vector<int16_t> pcm = Tone(640, 1000, 12000);
    ReadyEncoder ready;
    std::vector<uint8_t> packet(kTalkPacketBufferSize, kUnwritten);
    uint8_t header[kTalkHeaderSize] = {};
    InitTalkHeader(header);
    ASSERT_EQ(BuildTalkPacket(ready.encoder, pcm.data(), 1280, header, packet.data()), 176);
    EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 8),
              (std::vector<uint8_t>{0x30, 0x33, 0x77, 0x62, 0xA4, 0x00, 0xA4, 0x00}));
    EXPECT_EQ(packet[8 + 2], 80);
    // The frame ends at 8 + 164 = 172, and the padding fills the rest up to 176.
    EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 172, packet.begin() + 176),
              std::vector<uint8_t>(4, 0));
    EXPECT_EQ(packet[176], kUnwritten);
}

TEST(TalkPacket, ToneComesBackThroughTheDecodingFront) {
    // As the talk channel sends it and a peer's store plays it: 40 ms
    // buffers, encoded into packets, each frame handed to InputFrame.
    constexpr size_t kBuffers = 25;
    std::vector<int16_t> tone = Tone(320 * kBuffers, 440, 10000);
    // One encoder serves the whole stream, so its adaptation carries over from buffer to buffer as
    // the store's decoder expects.
    ReadyEncoder ready;
    std::vector<uint8_t> packet(kTalkPacketBufferSize);
    uint8_t header[kTalkHeaderSize] = {};
    InitTalkHeader(header);
    CAudioFrameBuffer store;
    ASSERT_EQ(store.AlloceBufer(0x100000), 1);
    for (size_t i = 0; i < kBuffers; ++i) {
        int32_t size =
            BuildTalkPacket(ready.encoder, tone.data() + 320 * i, 640, header, packet.data());
        ASSERT_EQ(size, 96);  // L = 84, padded to 88, behind 8 header bytes
        // Takes the length from the header, low byte first, so the padding is not handed to the
        // decoder: 0x54, 0x00 gives 84.
        int32_t frameLength = header[4] | (header[5] << 8);
        std::vector<uint8_t> frame(packet.begin() + 8, packet.begin() + 8 + frameLength);
        ASSERT_EQ(store.InputFrame(frame.data(), frameLength, 2, int64_t(40 * i)), 0u);
    }
    ASSERT_EQ(store.GetFrameCount(), kBuffers);
    std::vector<int16_t> decoded(320 * kBuffers);
    // The 25 buffers decode to 16000 bytes, far below the 0x100000 asked for, so the sound lies in
    // one piece from the start of the ring.
    std::memcpy(decoded.data(), store.ringData.get(), decoded.size() * 2);
    EXPECT_EQ(store.GetUsedBytes(), static_cast<int32_t>(decoded.size() * 2));
    // Past the first buffer, where the adaptive quantiser settles.
    double signal = 0, noise = 0;
    // Samples are compared at equal indexes, so a decoder that delayed the sound would count as
    // noise.
    for (size_t i = 320; i < decoded.size(); ++i) {
        signal += double(tone[i]) * tone[i];
        noise += (double(decoded[i]) - tone[i]) * (double(decoded[i]) - tone[i]);
    }
    double snr = 10 * std::log10(signal / noise);
    RecordProperty("snr_db", std::to_string(snr));
    // 20 dB means the error holds less than a hundredth of the tone's energy.
    EXPECT_GT(snr, 20.0);
}

}  // namespace
