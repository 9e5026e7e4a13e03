// qvplay's and qvtalk's inputs: AMR, G.726 and WAV files, RTP payloads, the
// simulated network and the play-out bookkeeping; the talk packet parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "hi_voice.h"
#include "input_source.h"
#include "network_faults.h"
#include "play_monitor.h"
#include "rtp_depacketizer.h"
#include "rtp_packet.h"
#include "rtp_receiver.h"
#include "stream_files.h"
#include "talk_packet.h"
#include "wav_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One AMR storage frame is a header octet followed by the payload bytes for its type. The header
// carries the type in bits 3 to 6 and the quality bit 0x04, so type 7 gives 0x3C and 31 payload
// bytes, 32 in all, while type 15 (NO_DATA) is the lone octet 0x7C.
Bytes AmrFrame(int type, uint8_t fill) {
    Bytes f(1 + size_t(kAmrStoragePayloadBytes[type]), fill);
    f[0] = uint8_t(type << 3 | 0x04);
    return f;
}

// Because the parameter is a list of Bytes, callers can mix helper results with plain braced byte
// lists such as {0xF0, 0x3C}. The parts are copied in order with nothing between them.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The terminating zero is left out, so the result can stand directly before binary data as a file
// signature or packet tag.
Bytes Text(const char* s) {
    return Bytes(s, s + std::strlen(s));
}

// An RTP packet: version 2, with optional CSRCs, extension and padding.
Bytes Rtp(uint8_t type, uint16_t seq, uint32_t ts, const Bytes& payload, int csrcs = 0,
          bool extension = false, uint8_t padding = 0) {
    // RtpHeader12 supplies the fixed 12 bytes with SSRC 0x01020304. The first byte is then
    // rewritten, because its flags must agree with what is appended below: 2 CSRCs, an extension
    // and padding give 0x80 | 0x20 | 0x10 | 2 = 0xB2. The CSRC count has four bits there, so csrcs
    // must stay within 0 to 15.
    Bytes p = RtpHeader12(type, seq, ts, 0x01020304);
    p[0] = uint8_t(0x80 | (padding ? 0x20 : 0) | (extension ? 0x10 : 0) | csrcs);
    p.insert(p.end(), size_t(4 * csrcs), 0xCC);
    // The extension is 8 bytes: a 16-bit profile, a 16-bit length of 1 counted in 32-bit words,
    // and that one word of data. A parser that took the length as bytes would start the payload
    // too early.
    if (extension)
        p.insert(p.end(), {0xBE, 0xDE, 0, 1, 9, 9, 9, 9});
    p.insert(p.end(), payload.begin(), payload.end());
    // The last padding byte holds the padding's length and counts itself, so padding - 1 zeros
    // precede it. A padding of 3 appends 0, 0, 3.
    if (padding) {
        p.insert(p.end(), size_t(padding - 1), 0);
        p.push_back(padding);
    }
    return p;
}

TEST(AmrFile, ReadsStorageFramesTwentyMillisecondsApart) {
    const Bytes file = Concat({Text("#!AMR\n"), AmrFrame(7, 0x11), AmrFrame(8, 0x22),
                               AmrFrame(15, 0), AmrFrame(0, 0x33)});
    std::vector<MediaFrame> frames;
    std::string error;
    ASSERT_TRUE(ParseAmrFile(file, &frames, &error)) << error;
    ASSERT_EQ(frames.size(), 4u);
    // Each size is the header octet plus the payload of types 7, 8, 15 and 0: 31, 5, 0 and 12
    // bytes. The NO_DATA frame still takes its 20 ms, which puts the last frame at kFirstPts + 60.
    const size_t sizes[] = {32, 6, 1, 13};
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].bytes.size(), sizes[i]) << i;
        EXPECT_EQ(frames[i].codecType, kCodecAmr);
        EXPECT_EQ(frames[i].pts, kFirstPts + int64_t(20 * i));
        EXPECT_EQ(frames[i].durationMs, 20);
    }
    EXPECT_EQ(frames[3].bytes, AmrFrame(0, 0x33));
}

TEST(AmrFile, RefusesOtherFilesAndKeepsTheWholeFramesOfACutOne) {
    std::vector<MediaFrame> frames;
    std::string error;
    // The wideband signature shares its first five characters with "#!AMR\n", so the newline has
    // to take part in the comparison for this file to be refused.
    EXPECT_FALSE(ParseAmrFile(Text("#!AMR-WB\n"), &frames, &error));
    EXPECT_NE(error.find("not an AMR file"), std::string::npos) << error;
    EXPECT_FALSE(ParseAmrFile(Text("#!AMR\n"), &frames, &error)) << "no frames";

    // The file is 6 + 32 + 32 = 70 bytes, and dropping 5 leaves 27 of the second frame's 32. The
    // parser then succeeds with one frame and also fills in the error text, so a true result does
    // not mean the text is empty.
    Bytes cut = Concat({Text("#!AMR\n"), AmrFrame(7, 1), AmrFrame(7, 2)});
    cut.resize(cut.size() - 5);
    // Cleared so that a message left by the refusals above cannot pass for the report of the cut.
    error.clear();
    EXPECT_TRUE(ParseAmrFile(cut, &frames, &error));
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_NE(error.find("cut short"), std::string::npos) << "the loss is reported: " << error;
}

// At 2 bits a sample one byte holds four samples, so 80 bytes are 320 samples, or 40 ms at 8 kHz.
// The 170 bytes split into 80, 80 and 10, the last lasting 5 ms. Each frame starts with a 4-byte
// header whose third byte counts the codes in 16-bit words: 40 for a full frame, 5 for the last.
TEST(G726File, CutsCodesIntoFortyMillisecondFrames) {
    Bytes codes(170);
    for (size_t i = 0; i < codes.size(); ++i)
        codes[i] = uint8_t(i);
    std::vector<MediaFrame> frames;
    std::string error;
    ASSERT_TRUE(ParseG726File(codes, &frames, &error));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].bytes.size(), 84u);
    EXPECT_EQ(Bytes(frames[0].bytes.begin(), frames[0].bytes.begin() + 5), (Bytes{0, 1, 40, 0, 0}));
    EXPECT_EQ(frames[1].pts, kFirstPts + 40);
    EXPECT_EQ(frames[2].bytes,
              (Bytes{0, 1, 5, 0, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169}));
    EXPECT_EQ(frames[2].durationMs, 5);
}

TEST(G711File, CutsCodesIntoTwentyMillisecondFramesOfItsLaw) {
    // G.711 has one byte a sample, 8 to the millisecond, so 330 codes become 160, 160 and 10.
    // These frames have no header: their bytes are exactly the slice of the input.
    Bytes codes(330);
    for (size_t i = 0; i < codes.size(); ++i)
        codes[i] = uint8_t(i);
    for (const auto& [format, codec] :
         {std::pair{InputFormat::kPcmu, kCodecPcmu}, std::pair{InputFormat::kPcma, kCodecPcma}}) {
        std::vector<MediaFrame> frames;
        std::string error;
        // The codec argument names G.726, yet the frames must come out with the codec of the
        // file's own law: for raw G.711 the format decides, not that argument.
        ASSERT_TRUE(ReadAllFrames(codes.data(), codes.size(), format, kCodecG726, &frames, &error))
            << error;
        ASSERT_EQ(frames.size(), 3u);
        for (size_t i = 0; i < frames.size(); ++i) {
            const size_t length = i < 2 ? 160 : 10;
            EXPECT_EQ(frames[i].codecType, codec);
            EXPECT_EQ(frames[i].bytes,
                      Bytes(codes.begin() + long(160 * i), codes.begin() + long(160 * i + length)));
            EXPECT_EQ(frames[i].pts, kFirstPts + 20 * int64_t(i));
        }
        // Ten codes last 1.25 ms, and the duration is cut to whole milliseconds.
        EXPECT_EQ(frames[2].durationMs, 1);
        EXPECT_FALSE(ReadAllFrames(codes.data(), 0, format, kCodecG726, &frames, &error));
        EXPECT_EQ(error, "empty G.711 file");
    }
    // The extension is matched without regard to case and only in the last part of the path: the
    // ".ul" of a directory name does not make "dir.ul/a" a G.711 file.
    const struct {
        const char* path;
        InputFormat format;
    } names[] = {{"a.ul", InputFormat::kPcmu},
                 {"a.AL", InputFormat::kPcma},
                 {"a.pcmu", InputFormat::kPcmu},
                 {"dir.ul/a", InputFormat::kUnknown},
                 {"a.raw", InputFormat::kUnknown}};
    for (const auto& n : names)
        EXPECT_EQ(InputFormatOfPath(n.path), n.format) << n.path;
}

TEST(WavFile, RoundTripsAndNamesWhatIsWrong) {
    const std::string path = ::testing::TempDir() + "host_tools_test.wav";
    // The samples include both ends of the 16-bit range and both signs, so a slip in byte order,
    // sign or clipping would change the list that comes back.
    const std::vector<int16_t> pcm = {0, 1, -1, 32767, -32768, 1234};
    std::string error;
    ASSERT_TRUE(WriteWav(path, pcm, 8000, &error)) << error;
    Bytes image;
    ASSERT_TRUE(ReadWholeFile(path, &image, &error)) << error;
    WavPcm wav;
    ASSERT_TRUE(ParseWav(image, &wav, &error)) << error;
    EXPECT_EQ(wav.sampleRate, 8000u);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.samples, pcm);

    // 44.1 kHz stereo: refused, with the way to convert it.
    Bytes stereo = image;
    // These offsets rest on the plain 44-byte header: channels at 22, sample rate at 24, bits a
    // sample at 34. The fields are little-endian and their high bytes are already zero for such
    // small values, so setting one byte is enough for channels and bits.
    stereo[22] = 2;
    const uint32_t rate = 44100;
    std::memcpy(&stereo[24], &rate, 4);
    std::vector<MediaFrame> frames;
    EXPECT_FALSE(EncodeWavFile(stereo, kCodecG726, &frames, &error));
    EXPECT_NE(error.find("44100 Hz with 2 channel"), std::string::npos) << error;
    EXPECT_NE(error.find("sox"), std::string::npos) << error;

    Bytes eightBit = image;
    eightBit[34] = 8;
    EXPECT_FALSE(ParseWav(eightBit, &wav, &error));
    EXPECT_NE(error.find("16-bit"), std::string::npos) << error;
    // The text is 12 bytes, as long as a RIFF header and with WAVE in its usual place, so the
    // wrong first tag is what sets it apart at that point.
    EXPECT_FALSE(ParseWav(Text("RIFX....WAVE"), &wav, &error));
    EXPECT_FALSE(ReadWholeFile(path + ".missing", &image, &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// The engine's frames from a WAV decode back to the same count of samples.
TEST(WavFile, EncodesIntoVoiceEngineFramesOfBothCodecs) {
    // 700 samples make two frames of 320 and a rest of 60, which is filled up to a third whole
    // frame.
    std::vector<int16_t> pcm(700);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t((i * 37) % 2000 - 1000);
    for (const int32_t type : {int32_t(kCodecG726), int32_t(kCodecDvi4)}) {
        std::vector<MediaFrame> frames;
        std::string error;
        ASSERT_TRUE(EncodePcm(pcm, type, &frames, &error)) << error;
        ASSERT_EQ(frames.size(), 3u) << "the last 60 samples padded to a whole frame";
        // The codecs are adaptive, so the state is reset once for a stream and then carried from
        // frame to frame. Resetting it inside the loop, or decoding out of order, would not follow
        // the encoder.
        uint8_t state[HI_VOICE_STATE_SIZE_G726] = {};
        ASSERT_EQ(HI_VOICE_DecReset(
                      state, type == kCodecG726 ? HI_VOICE_CODEC_G726_16 : HI_VOICE_CODEC_DVI4),
                  0);
        for (size_t i = 0; i < frames.size(); ++i) {
            const MediaFrame& f = frames[i];
            EXPECT_EQ(f.codecType, type);
            EXPECT_EQ(f.pts, kFirstPts + int64_t(40 * i));
            // 320 samples take 80 bytes in G.726 at 2 bits each. In DVI4 they take 160 bytes at 4
            // bits each plus a 4-byte block header. With the 4-byte frame header in front this
            // gives 84 and 168, and byte 2 holds 40 and 82 words.
            EXPECT_EQ(f.bytes.size(), type == kCodecG726 ? 84u : 168u);
            EXPECT_EQ(f.bytes.size(), 4 + 2 * size_t(f.bytes[2]));
            std::vector<int16_t> out(HI_VOICE_MAX_PCM_BYTES / 2);
            int16_t count = 0;
            ASSERT_EQ(HI_VOICE_DecodeFrame(state, f.bytes.data(), out.data(), &count), 0);
            EXPECT_EQ(count, 320);
        }
    }
}

TEST(RtpAmr, SplitsOctetAlignedPayloadsIntoStorageFrames) {
    CRtpDepacketizer rtp(RtpPayload::kAmr);
    // CMR, three TOC entries (F set on all but the last; NO_DATA in the middle), the frames.
    const Bytes payload = Concat({{0xF0, 0x80 | 7 << 3 | 4, 0x80 | 15 << 3 | 4, 0 << 3 | 4},
                                  Bytes(31, 0x55),
                                  Bytes(12, 0x66)});
    std::vector<MediaFrame> frames;
    std::string error;
    // The packet is built twice, one temporary giving the pointer and its twin the size. Both live
    // until the whole expression has been evaluated, so the pointer stays valid during Push.
    ASSERT_TRUE(rtp.Push(Rtp(97, 100, 8000, payload).data(), Rtp(97, 100, 8000, payload).size(),
                         &frames, &error))
        << error;
    ASSERT_EQ(frames.size(), 3u) << "NO_DATA keeps its place in time";
    // The storage header is the TOC entry without its F bit: 0xBC in the packet becomes 0x3C in
    // the frame. F only tells that another entry follows and has no place in a stored frame.
    EXPECT_EQ(frames[0].bytes, Concat({{7 << 3 | 4}, Bytes(31, 0x55)}));
    EXPECT_EQ(frames[1].bytes, (Bytes{15 << 3 | 4}));
    EXPECT_EQ(frames[2].bytes, Concat({{0 << 3 | 4}, Bytes(12, 0x66)}));
    EXPECT_EQ(frames[0].pts, kFirstPts);
    EXPECT_EQ(frames[2].pts, kFirstPts + 40);

    // The next packet 3 frames later, with CSRCs, an extension and padding.
    frames.clear();
    // 480 ticks at 8 kHz are 60 ms, just after the three frames of the first packet. The payload
    // lies behind 12 header bytes, 8 of CSRCs and 8 of extension, and ends 3 bytes before the
    // packet does. A wrong count at either end would change the 32-byte frame or be refused.
    const Bytes next =
        Rtp(97, 101, 8000 + 480, Concat({{0xF0, 7 << 3 | 4}, Bytes(31, 1)}), 2, true, 3);
    ASSERT_TRUE(rtp.Push(next.data(), next.size(), &frames, &error)) << error;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].pts, kFirstPts + 60);
    EXPECT_EQ(frames[0].bytes.size(), 32u);

    // Type 7 needs 31 bytes and 30 are there. The packet is refused whole, with no partial frame
    // handed out.
    const Bytes shortPayload = Rtp(97, 102, 9000, Concat({{0xF0, 7 << 3 | 4}, Bytes(30, 1)}));
    frames.clear();
    EXPECT_FALSE(rtp.Push(shortPayload.data(), shortPayload.size(), &frames, &error));
    EXPECT_TRUE(frames.empty());
    // The F bit promises another TOC entry, but the payload ends here, so the parser must check
    // the length before it reads on.
    const Bytes noToc = Rtp(97, 103, 9000, {0xF0, 0x80 | 7 << 3});
    EXPECT_FALSE(rtp.Push(noToc.data(), noToc.size(), &frames, &error));
}

TEST(RtpG726, CarriesAnOddByteAndCutsLongPacketsIntoBufferSizedFrames) {
    CRtpDepacketizer rtp(RtpPayload::kG726);
    // 171 bytes give frames of 80, 80 and 10. Frames count their codes in 16-bit words, so the odd
    // last byte cannot leave yet and is kept in the depacketizer for the next packet.
    Bytes codes(171);
    for (size_t i = 0; i < codes.size(); ++i)
        codes[i] = uint8_t(i);
    std::vector<MediaFrame> frames;
    std::string error;
    const Bytes first = Rtp(96, 7, 0, codes);
    ASSERT_TRUE(rtp.Push(first.data(), first.size(), &frames, &error));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].bytes.size(), 84u);
    EXPECT_EQ(frames[2].bytes.size(), 4u + 10u) << "the 171st byte waits for its pair";
    EXPECT_EQ(frames[2].pts, kFirstPts + 80);

    frames.clear();
    // The time stamp 684 is 171 bytes times 4 samples, so this packet directly follows the first.
    // Its 3 bytes join the carried one to make 2 words, and the frame's time steps back by that
    // byte's 4 ticks: 680 / 8 = 85 ms.
    const Bytes second = Rtp(96, 8, 684, {200, 201, 202});
    ASSERT_TRUE(rtp.Push(second.data(), second.size(), &frames, &error));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, (Bytes{0, 1, 2, 0, 170, 200, 201, 202}));
    EXPECT_EQ(frames[0].pts, kFirstPts + 85) << "time of the carried byte";
}

TEST(RtpDvi4, FindsPayloadTypeFiveAndRefusesUnnamedDynamicTypes) {
    std::vector<MediaFrame> frames;
    std::string error;
    CRtpDepacketizer unnamed(RtpPayload::kAuto);
    // Type 96 is dynamic and carries no codec by itself. With kAuto the packet is refused, and the
    // message points to the option that names one.
    const Bytes dynamic = Rtp(96, 1, 0, Bytes(84, 0));
    EXPECT_FALSE(unnamed.Push(dynamic.data(), dynamic.size(), &frames, &error));
    EXPECT_NE(error.find("--codec"), std::string::npos) << error;

    CRtpDepacketizer rtp(RtpPayload::kAuto);
    // The block is 4 header bytes and 80 bytes of 4-bit codes, which hold 160 samples or 20 ms.
    // Its 84 bytes are 42 words, the third byte of the frame header put before it.
    const Bytes block = Concat({{0x01, 0x00, 12, 0}, Bytes(80, 0x77)});
    const Bytes packet = Rtp(5, 1, 0, block);
    ASSERT_TRUE(rtp.Push(packet.data(), packet.size(), &frames, &error)) << error;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].codecType, kCodecDvi4);
    EXPECT_EQ(frames[0].bytes, Concat({{0, 1, 42, 0}, block}));
    EXPECT_EQ(frames[0].durationMs, 20);
}

// Static types 0 and 8 name themselves; a packet becomes 20 ms frames, each
// stamped by its first code, the last one as long as what is left.
TEST(RtpG711, FindsTypesZeroAndEightAndCutsPacketsIntoTwentyMilliseconds) {
    const struct {
        uint8_t type;
        RtpPayload named;
        int32_t codec;
        size_t codes;
        std::vector<size_t> lengths;
    } cases[] = {
        {0, RtpPayload::kAuto, kCodecPcmu, 160, {160}},
        {8, RtpPayload::kAuto, kCodecPcma, 400, {160, 160, 80}},
        {97, RtpPayload::kPcmu, kCodecPcmu, 1, {1}},
        {0, RtpPayload::kPcma, kCodecPcma, 321, {160, 160, 1}},  // a name wins
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << ", " << c.codes);
        CRtpDepacketizer rtp(c.named);
        Bytes codes(c.codes);
        for (size_t i = 0; i < codes.size(); ++i)
            codes[i] = uint8_t(i * 3);
        std::vector<MediaFrame> frames;
        std::string error;
        // This packet sets the origin of the time line: stamp 5000 becomes kFirstPts. The second
        // one, 160 ticks on, then has to start at kFirstPts + 20, which shows that times come from
        // stamp differences and not from the stamp itself.
        const Bytes first = Rtp(c.type, 1, 5000, Bytes(160, 0xD5));
        const Bytes packet = Rtp(c.type, 2, 5160, codes);
        ASSERT_TRUE(rtp.Push(first.data(), first.size(), &frames, &error)) << error;
        frames.clear();
        ASSERT_TRUE(rtp.Push(packet.data(), packet.size(), &frames, &error)) << error;
        ASSERT_EQ(frames.size(), c.lengths.size());
        size_t at = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].codecType, c.codec);
            EXPECT_EQ(frames[i].bytes,
                      Bytes(codes.begin() + long(at), codes.begin() + long(at + c.lengths[i])));
            EXPECT_EQ(frames[i].pts, kFirstPts + 20 + int64_t(at) / 8);
            // Whole milliseconds again: 80 codes last 10 ms, and a single code has a duration of
            // 0.
            EXPECT_EQ(frames[i].durationMs, int32_t(c.lengths[i]) / 8);
            at += c.lengths[i];
        }
    }
}

TEST(RtpTimeStamps, RunOnPastTwoToTheThirtyOneAndTwoToTheThirtyTwoTicks) {
    // 2^31 ticks are 74.6 hours at 8 kHz. A sender may leave gaps up to
    // 2^31 ticks (silence), so the stream gets there in few packets.
    constexpr int64_t kTwo30 = int64_t(1) << 30;
    constexpr int64_t kTwo31 = int64_t(1) << 31;
    constexpr int64_t kTwo32 = int64_t(1) << 32;
    // Each step is smaller than 2^31 ticks in either direction, so the signed 32-bit difference
    // between two stamps tells forward from back. The longest is 2^31 - 160, from 5 * 2^30 + 160
    // to 7 * 2^30. A value added here must keep to that limit.
    const int64_t ticks[] = {0,
                             kTwo30,
                             kTwo31 - 160,
                             kTwo31,
                             kTwo31 + 160,
                             3 * kTwo30,
                             kTwo32 - 160,
                             kTwo32,
                             kTwo32 + 160,
                             5 * kTwo30,
                             5 * kTwo30 - 320,  // a late packet, in its own place
                             5 * kTwo30 + 160,
                             7 * kTwo30,
                             2 * kTwo32 + 160};
    // The second and third starts lie 256 ticks below 2^31 and 2^32, so the stamp passes those
    // marks at another place in the script than the elapsed ticks do.
    for (uint32_t first : {0u, 0x7FFFFF00u, 0xFFFFFF00u}) {
        SCOPED_TRACE("first time stamp " + std::to_string(first));
        CRtpDepacketizer rtp(RtpPayload::kDvi4);
        std::vector<MediaFrame> frames;
        std::string error;
        const Bytes block = Concat({{0x01, 0x00, 12, 0}, Bytes(80, 0x77)});
        uint16_t sequence = 1;
        for (int64_t t : ticks) {
            // The cast keeps the low 32 bits, as in the packet itself: 0xFFFFFF00 plus 2^30 is
            // sent as 0x3FFFFF00. The frames are not cleared between packets, so back() is the
            // frame just made.
            const Bytes packet = Rtp(5, sequence++, uint32_t(first + uint64_t(t)), block);
            ASSERT_TRUE(rtp.Push(packet.data(), packet.size(), &frames, &error)) << error;
            ASSERT_FALSE(frames.empty());
            EXPECT_EQ(frames.back().pts, kFirstPts + t / 8) << "ticks " << t;
        }
        // The end is the start of the last frame plus its 20 ms.
        EXPECT_EQ(rtp.endPts(), kFirstPts + (2 * kTwo32 + 160) / 8 + 20);
    }
}

TEST(RtpHeader, RefusesNonRtpShortAndBadPadding) {
    RtpHeader h;
    std::string error;
    // The top two bits of 0x40 give version 1. The length is the full 12 bytes, so it is not what
    // causes the refusal.
    const Bytes notRtp = {0x40, 96, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(ParseRtpHeader(notRtp.data(), notRtp.size(), &h, &error));
    const Bytes tooShort = {0x80, 96, 0};
    EXPECT_FALSE(ParseRtpHeader(tooShort.data(), tooShort.size(), &h, &error));
    // The padding bit is set by hand and the last byte claims 200 bytes, while just 4 follow the
    // header. Taking that count off unchecked would put the payload's end before its beginning.
    Bytes badPadding = Rtp(96, 4, 0, Bytes(4, 1));
    badPadding[0] |= 0x20;
    badPadding.back() = 200;
    EXPECT_FALSE(ParseRtpHeader(badPadding.data(), badPadding.size(), &h, &error));
    const Bytes good = Rtp(96, 0x1234, 0x01020304, Bytes(4, 1), 1, true, 2);
    ASSERT_TRUE(ParseRtpHeader(good.data(), good.size(), &h, &error)) << error;
    EXPECT_EQ(h.sequence, 0x1234);
    EXPECT_EQ(h.timestamp, 0x01020304u);
    EXPECT_EQ(h.ssrc, 0x01020304u);
    EXPECT_EQ(h.payloadEnd - h.payloadBegin, 4u);
}

TEST(RtpPayloadTypes, StaticTypesAreNamedAndDynamicOnesAskForACodec) {
    std::string error;
    // These are static types with known names that kAuto does not play. The message must give the
    // name and not speak of a dynamic type, since the number already settles the codec.
    for (const uint8_t type : {3, 9, 13, 34}) {
        CRtpDepacketizer rtp(RtpPayload::kAuto);
        EXPECT_FALSE(rtp.Understands(type, &error));
        EXPECT_NE(error.find("is " + std::string(StaticPayloadTypeName(type))), std::string::npos)
            << error;
        EXPECT_EQ(error.find("dynamic"), std::string::npos) << error;
    }
    EXPECT_STREQ(StaticPayloadTypeName(0), "PCMU");
    EXPECT_STREQ(StaticPayloadTypeName(8), "PCMA");
    EXPECT_STREQ(StaticPayloadTypeName(13), "CN");
    EXPECT_STREQ(StaticPayloadTypeName(34), "H263");
    EXPECT_EQ(StaticPayloadTypeName(96), nullptr);
    CRtpDepacketizer rtp(RtpPayload::kAuto);
    EXPECT_FALSE(rtp.Understands(100, &error));
    EXPECT_NE(error.find("dynamic"), std::string::npos) << error;
}

// Packets of a G.726 stream by sequence number, pushed at times in ms; the
// receiver's counts and the frames it passes on, in order.
struct ReceiverCase {
    // The expected counts are those after the final flush. inOrder is the number of packets passed
    // on; strays, duplicates and late packets are not part of it.
    const char* name;
    std::vector<std::pair<uint16_t, int64_t>> packets;  // (sequence, arrival)
    std::vector<uint32_t> ssrcs;                        // per packet; empty: all 1
    uint64_t inOrder, missing, late, reordered, duplicates, restarts;
};

TEST(RtpReceiver, ValidatesReordersAndCountsAsAppendixA1) {
    // In the late case, number 3 is given up once the packets behind it have waited past the
    // window, and when it does come it counts as late and no longer as missing. In the restart
    // case the first jumped packet is held back until the next number confirms it, then passed on
    // too, which makes 5.
    const ReceiverCase cases[] = {
        {"in order over the wrap",
         {{65534, 0}, {65535, 20}, {0, 40}, {1, 60}},
         {},
         4,
         0,
         0,
         0,
         0,
         0},
        {"a swap within the window",
         {{1, 0}, {2, 20}, {4, 40}, {3, 45}, {5, 60}},
         {},
         5,
         0,
         0,
         1,
         0,
         0},
        {"a gap given up, then the packet late",
         {{1, 0}, {2, 20}, {4, 40}, {5, 60}, {6, 200}, {3, 210}, {7, 220}},
         {},
         6,
         0,
         1,
         0,
         0,
         0},
        {"a loss", {{1, 0}, {2, 20}, {4, 40}, {5, 200}}, {}, 4, 1, 0, 0, 0, 0},
        {"duplicates", {{1, 0}, {2, 20}, {2, 21}, {3, 40}, {2, 41}}, {}, 3, 0, 0, 0, 2, 0},
        {"a lone jump is a stray",
         {{1, 0}, {2, 20}, {30002, 40}, {3, 60}, {4, 80}},
         {},
         4,
         0,
         0,
         0,
         0,
         0},
        {"a jump that goes on is a restart",
         {{1, 0}, {2, 20}, {30002, 40}, {30003, 60}, {30004, 80}},
         {},
         5,
         0,
         0,
         0,
         0,
         1},
        {"a new source is a new stream",
         {{1, 0}, {2, 20}, {3, 40}, {900, 60}, {901, 80}, {902, 100}},
         {1, 1, 1, 2, 2, 2},
         6,
         0,
         0,
         0,
         0,
         1},
    };
    for (const ReceiverCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRtpReceiver rx(RtpPayload::kG726, 60);
        std::vector<MediaFrame> frames;
        std::string error;
        for (size_t i = 0; i < c.packets.size(); ++i) {
            // Time stamps follow the sequence numbers, and go on across a wrap.
            const uint32_t ts = uint32_t(uint16_t(c.packets[i].first - c.packets[0].first)) * 160;
            // 80 bytes of codes are one full frame, so each packet passed on yields one frame and
            // the two numbers can be compared below.
            Bytes p = Rtp(96, c.packets[i].first, ts, Bytes(80, uint8_t(c.packets[i].first)));
            const uint32_t ssrc = c.ssrcs.empty() ? 1 : c.ssrcs[i];
            // Bytes 8 to 11 are the SSRC in network order. They replace the fixed one from Rtp, so
            // a case can change the source in mid-stream.
            p[8] = uint8_t(ssrc >> 24), p[9] = uint8_t(ssrc >> 16), p[10] = uint8_t(ssrc >> 8),
            p[11] = uint8_t(ssrc);
            ASSERT_TRUE(rx.Push(p.data(), p.size(), c.packets[i].second, &error)) << error;
            rx.Release(c.packets[i].second, &frames, &error);
        }
        // By this time the wait is over for packets still held behind a gap. The counts are read
        // after it because giving up a gap here can still change them.
        rx.Flush(10000, &frames, &error);
        const RtpCounts& n = rx.counts();
        EXPECT_EQ(n.packets, c.inOrder);
        EXPECT_EQ(n.missing, c.missing);
        EXPECT_EQ(n.late, c.late);
        EXPECT_EQ(n.reordered, c.reordered);
        EXPECT_EQ(n.duplicates, c.duplicates);
        EXPECT_EQ(n.restarts, c.restarts);
        EXPECT_EQ(frames.size(), c.inOrder);
        // Frames leave in stream order, their time stamps rising.
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_GT(frames[i].pts, frames[i - 1].pts) << i;
    }
}

TEST(NetworkFaults, LosesTheAskedShareInBurstsAndReplaysFromItsSeed) {
    struct Case {
        double percent;
        int burst;
    };
    for (const Case c : {Case{0, 1}, Case{5, 1}, Case{10, 4}, Case{50, 3}, Case{100, 2}}) {
        NetworkFaultSettings s;
        s.lossPercent = c.percent;
        s.burst = c.burst;
        s.seed = 1234;
        CNetworkFaults faults(s);
        // A second object with the same settings is run in step. Both must decide alike for each
        // packet, so that a run can be repeated from its seed.
        CNetworkFaults again(s);
        int run = 0;
        bool runsWhole = true;
        const int n = 200000;
        for (int i = 0; i < n; ++i) {
            int64_t release = 0;
            int64_t releaseAgain = 0;
            const bool passed = faults.Pass(i, &release);
            ASSERT_EQ(passed, again.Pass(i, &releaseAgain)) << "seed " << s.seed << " packet " << i;
            if (!passed) {
                ++run;
            } else {
                // Bursts can follow each other directly, so a run of losses is a multiple of the
                // burst length: with bursts of 3, a run of 6 is two of them. The check happens
                // when a packet passes, so a run cut off by the end of the loop is not judged.
                if (run % c.burst != 0)
                    runsWhole = false;
                run = 0;
                EXPECT_EQ(release, i) << "no jitter asked";
            }
        }
        // The tolerance is one percentage point: at 5% of 200000 packets, from 8000 to 12000 may
        // be lost.
        EXPECT_NEAR(100.0 * double(faults.lost()) / n, c.percent, 1.0)
            << c.percent << "% in bursts of " << c.burst;
        EXPECT_TRUE(runsWhole) << "losses come in whole bursts of " << c.burst;
    }
}

TEST(NetworkFaults, JitterDelaysWithinItsBoundAndKeepsOrder) {
    NetworkFaultSettings s;
    s.jitterMs = 60;
    s.seed = 99;
    CNetworkFaults faults(s);
    int64_t last = 0;
    int64_t longest = 0;
    for (int64_t i = 0; i < 5000; ++i) {
        int64_t release = 0;
        ASSERT_TRUE(faults.Pass(i * 20, &release));
        // Packets come 20 ms apart with delays up to 60 ms, so without a hold one could overtake
        // another. If the packet of time 0 leaves at 60, that of time 20 may not leave before 60
        // either, a delay of 40 and still within the bound.
        EXPECT_GE(release, last) << "order is kept";
        EXPECT_GE(release, i * 20);
        EXPECT_LE(release, i * 20 + 60);
        longest = std::max(longest, release - i * 20);
        last = release;
    }
    EXPECT_GE(longest, 50) << "the delays use their range";
}

// A script of looks at the handle: (time, current time stamp) with what the
// monitor makes of them.
TEST(PlayMonitor, InfersPlayedSkippedAndMissedFromTimeStamps) {
    CPlayMonitor m(40);
    // The fed frames have stamps 1000 to 4980. The monitor needs them first, since it turns a
    // stamp seen later into a number of frames.
    for (int i = 0; i < 200; ++i)
        m.Fed(1000 + 20 * i, 20);
    struct Look {
        int64_t now, pts;
        uint64_t played, skipped, missed;
    };
    // The skip in figures: from 1120 to 2400 are 64 frames, far more than 10 ms can play. Two of
    // them, one 40 ms buffer, count as played and 62 as skipped, which takes played from 7 to 9.
    const Look script[] = {
        {0, 0, 0, 0, 0},        // collecting
        {100, 1040, 3, 0, 0},   // first look finds the third frame playing
        {120, 1060, 4, 0, 0},   //
        {140, 1100, 6, 0, 0},   // two frames between looks: both played
        {400, 1100, 6, 0, 0},   // starved: nothing new
        {420, 1120, 7, 0, 0},   // back: 320 ms of wall time for 140 ms of sound
        {430, 2400, 9, 62, 0},  // a skip of 64 frames in 10 ms
        {440, 2440, 11, 62, 0},
    };
    for (const Look& l : script) {
        m.Observe(l.pts, l.now);
        EXPECT_EQ(m.played(), l.played) << "at " << l.now;
        EXPECT_EQ(m.skipped(), l.skipped) << "at " << l.now;
    }
    EXPECT_EQ(m.playedMs(), 11 * 20);
    // The 120 ms by which the takes outlast the sound are three buffers of 40 ms.
    EXPECT_EQ(m.missed(), 3u) << "(440 - 100) ms of takes, 220 ms of sound";
    EXPECT_FALSE(m.reachedEnd());
    m.Observe(1000 + 20 * 199, 5000);
    EXPECT_TRUE(m.reachedEnd());
}

// The store takes one 20 ms frame a 40 ms buffer while it collects its
// start reserve: that gap is the start, and only a gap after it is missed.
TEST(PlayMonitor, TheStartsGapIsStartingAndOnlyLaterGapsAreMissed) {
    const struct {
        int startTakes;  // takes 40 ms apart before the steady pace
        int starveMs;    // a stall in the steady part
        uint64_t starting, missed;
    } cases[] = {
        {10, 0, 4, 0},    // 9 gaps of 20 ms: 180 ms, four buffers
        {1, 0, 0, 0},     // steady from the first take
        {10, 200, 4, 5},  // then 200 ms without a frame
        {5, 120, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.startTakes << " slow takes, " << c.starveMs << " ms");
        CPlayMonitor m(40);
        for (int i = 0; i < 200; ++i)
            m.Fed(1000 + 20 * i, 20, 0);
        int64_t now = 100;
        int frame = 0;
        // Each slow take moves the clock by 40 ms but the sound by 20, so the clock runs ahead of
        // the sound while the start lasts.
        for (; frame < c.startTakes; ++frame, now += 40)
            m.Observe(1000 + 20 * frame, now);
        for (int i = 0; i < 20; ++i, ++frame, now += 20)
            m.Observe(1000 + 20 * frame, now);
        EXPECT_EQ(m.starting(), c.starting);
        EXPECT_EQ(m.missed(), 0u);
        // The clock has already moved on by one steady step, so the stall adds exactly starveMs:
        // 200 ms are 5 missed buffers and 120 ms are 3. The start's count must stay as it was.
        now += c.starveMs;
        for (int i = 0; i < 20; ++i, ++frame, now += 20)
            m.Observe(1000 + 20 * frame, now);
        EXPECT_EQ(m.starting(), c.starting);
        EXPECT_EQ(m.missed(), c.missed);
        EXPECT_EQ(m.skipped(), 0u);
    }
}

TEST(TalkPacket, FindsTheFrameAndRefusesMalformedPackets) {
    // The layout is a 4-byte tag, the frame length twice as 16-bit little-endian values, the
    // frame, and 4 closing bytes. The frame is 164 bytes: a 4-byte header whose third byte says 80
    // words, and 160 bytes of codes.
    Bytes packet =
        Concat({Text("03wb"), {164, 0, 164, 0}, {0, 1, 80, 0}, Bytes(160, 9), Bytes(4, 0)});
    TalkPacketView view;
    std::string error;
    ASSERT_TRUE(ParseTalkPacket(packet.data(), packet.size(), &view, &error)) << error;
    // The view points into the packet and holds no copy, so the packet's buffer must outlive it.
    EXPECT_EQ(view.frame, packet.data() + 8);
    EXPECT_EQ(view.frameLength, 164u);

    struct Case {
        size_t offset;
        uint8_t value;
        const char* why;
    };
    // Each case breaks one rule by a single byte: the tag, the second length (163 against 164), or
    // the word count, where 81 words would need 166 bytes instead of 164.
    for (const Case c :
         {Case{0, 'x', "tag"}, Case{6, 163, "lengths differ"}, Case{10, 81, "frame header"}}) {
        Bytes bad = packet;
        bad[c.offset] = c.value;
        EXPECT_FALSE(ParseTalkPacket(bad.data(), bad.size(), &view, &error)) << c.why;
    }
    // Eight bytes fewer take away the closing bytes and the last 4 of the frame. The 7-byte length
    // below ends inside the 8 bytes of tag and lengths.
    EXPECT_FALSE(ParseTalkPacket(packet.data(), packet.size() - 8, &view, &error)) << "cut";
    EXPECT_FALSE(ParseTalkPacket(packet.data(), 7, &view, &error));
}

}  // namespace

namespace {

// Input that comes in pieces, as from a pipe: the source waits for whole
// frames (and for enough bytes to tell the format) instead of failing.
TEST(InputSource, WaitsForWholeFramesFromAPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    CInputSource source(InputFormat::kUnknown, kCodecG726);
    std::string error;
    // Opening the read end by its descriptor path gives the source a file that is still being
    // written. Writer and reader share one thread, so a read that blocked for more data would hang
    // here.
    ASSERT_TRUE(source.OpenFile("/dev/fd/" + std::to_string(fds[0]), &error)) << error;
    // 420 samples after the 44-byte header make 884 bytes, few enough for the pipe to hold without
    // blocking the writer.
    const Bytes wav = WavImage(std::vector<int16_t>(320 + 100, 1000), 8000);
    MediaFrame f;
    // A failed assertion in here leaves just the lambda, not the test around it.
    auto send = [&](size_t from, size_t to) {
        ASSERT_EQ(write(fds[1], wav.data() + from, to - from), ssize_t(to - from));
    };
    send(0, 6);  // "RIFF" and two size bytes: neither format told yet
    EXPECT_EQ(source.Next(&f, &error), CInputSource::Result::kWaiting) << error;
    // The first frame needs 320 samples, or 640 bytes, and 300 have come. The source must keep
    // them, because the bytes cannot be read from the pipe again.
    send(6, 44 + 300);  // the header and part of the first frame
    EXPECT_EQ(source.Next(&f, &error), CInputSource::Result::kWaiting) << error;
    send(44 + 300, wav.size());
    ASSERT_EQ(source.Next(&f, &error), CInputSource::Result::kFrame) << error;
    EXPECT_EQ(f.codecType, kCodecG726);
    EXPECT_EQ(f.pts, kFirstPts);
    // The data chunk says where it ends: its last 100 samples are a frame, padded.
    ASSERT_EQ(source.Next(&f, &error), CInputSource::Result::kFrame) << error;
    EXPECT_EQ(f.pts, kFirstPts + 40);
    // The writing end is still open, so the end of the stream follows from the length in the data
    // chunk and not from the end of the file.
    EXPECT_EQ(source.Next(&f, &error), CInputSource::Result::kEnd) << "before the pipe closes";
    close(fds[1]);
    close(fds[0]);
}

}  // namespace
