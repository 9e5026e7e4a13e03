// qvplay's AAC over RTP: the AudioSpecificConfig, the SDP's mpeg4-generic
// format, and the depacketizer's AU headers, several units a packet and
// units in fragments, each unit out as one ADTS frame stamped by its place.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "aac_config.h"
#include "aac_track.h"
#include "rtp_depacketizer.h"
#include "rtp_packet.h"
#include "sdp_description.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Follows AAC from its configuration to finished frames: config bytes are parsed, an SDP format is
// turned into a track, and RTP payloads are pushed through a depacketizer that emits ADTS frames.
// The helpers build payloads and packets byte by byte, so a test can state sizes that disagree
// with the data. A depacketizer must be given its config before the first Push, because the ADTS
// headers are made from it. Refusals are checked by a part of their message as well as by the
// result, except where any message will do.
struct ConfigCase {
    const char* hex;
    bool plays;
    int rate;
    int channels;
    // Marks rows whose output rate is twice the core rate.
    bool sbr;
    // A fragment expected somewhere in the refusal. Rows that play leave it empty and it is not
    // compared.
    const char* says;
};

const ConfigCase kConfigCases[] = {
    {"1408", true, 16000, 1, false, ""},
    {"140856E500", true, 16000, 1, false, ""},  // ffmpeg's, with its extension bits
    {"1188", true, 48000, 1, false, ""},
    {"1210", true, 44100, 2, false, ""},
    {"1588", true, 8000, 1, false, ""},
    {"2C0A88", true, 16000, 1, true, ""},  // explicit SBR over 16 kHz AAC-LC
    {"0C08", false, 0, 0, false, "audio object type 1"},
    {"1008", false, 0, 0, false, "96000 Hz"},
    {"1630", false, 0, 0, false, "7350 Hz"},
    {"1430", false, 0, 0, false, "channel configuration 6"},
    {"1400", false, 0, 0, false, "channel configuration 0"},
    {"17800000", false, 0, 0, false, "explicit rate"},
    {"14", false, 0, 0, false, "too short"},
    {"", false, 0, 0, false, "too short"},
};

TEST(AacConfig, ReadsAacLcMonoOrStereoAtEightToFortyEightKilohertz) {
    for (const ConfigCase& c : kConfigCases) {
        SCOPED_TRACE(c.hex);
        Bytes bytes;
        ASSERT_TRUE(ParseHexBytes(c.hex, &bytes));
        AacConfig config;
        std::string why;
        ASSERT_EQ(config.Parse(bytes, &why), c.plays) << why;
        // A refused config is checked for its reason only. The zero rate and channels in those
        // rows are placeholders.
        if (!c.plays) {
            EXPECT_NE(why.find(c.says), std::string::npos) << why;
            continue;
        }
        EXPECT_EQ(config.sampleRate, c.rate);
        EXPECT_EQ(config.channels, c.channels);
        // With SBR the decoder puts out twice the coded rate, so 16000 becomes 32000 while
        // sampleRate stays 16000.
        EXPECT_EQ(config.OutputRate(), c.sbr ? 2 * c.rate : c.rate);
    }
}

// The ADTS header made for a unit reads back as the config it came from.
TEST(AacConfig, TheAdtsFrameOfAUnitSaysItsConfigAndLength) {
    for (const char* hex : {"1408", "1188", "1210", "1588"}) {
        SCOPED_TRACE(hex);
        Bytes bytes;
        ASSERT_TRUE(ParseHexBytes(hex, &bytes));
        AacConfig config;
        std::string why;
        ASSERT_TRUE(config.Parse(bytes, &why)) << why;
        // The last length is the largest that fits: with the 7-byte header the frame is exactly
        // kLongestAdtsFrame long.
        for (size_t length : {size_t(1), size_t(300), AacConfig::kLongestAdtsFrame - 7}) {
            const Bytes unit(length, 0x5A);
            Bytes frame;
            ASSERT_TRUE(config.Frame(unit.data(), unit.size(), &frame));
            AacConfig read;
            size_t frameBytes = 0;
            ASSERT_TRUE(read.ParseAdts(frame.data(), frame.size(), &frameBytes, &why)) << why;
            EXPECT_EQ(frameBytes, frame.size());
            EXPECT_EQ(read.sampleRate, config.sampleRate);
            EXPECT_EQ(read.channels, config.channels);
            EXPECT_EQ(Bytes(frame.begin() + 7, frame.end()), unit);
        }
        Bytes frame;
        // One byte more than fits: kLongestAdtsFrame - 6 plus the 7 header bytes is one over the
        // limit, so Frame must refuse.
        const Bytes tooLong(AacConfig::kLongestAdtsFrame - 6, 0);
        EXPECT_FALSE(config.Frame(tooLong.data(), tooLong.size(), &frame));
    }
}

// Keeps the payload type, encoding and clock fixed, so that the parameters alone decide whether a
// track is taken.
SdpFormat Mpeg4Generic(std::map<std::string, std::string> parameters) {
    SdpFormat f;
    f.payloadType = 96;
    f.encoding = "MPEG4-GENERIC";
    f.clockRate = 16000;
    f.parameters = std::move(parameters);
    return f;
}

TEST(AacTrack, TakesAacHbrWithItsConfigAndSaysWhyNotOtherwise) {
    // The accepted baseline. Each case below replaces or removes one key of a copy, so a refusal
    // can only come from that key.
    const std::map<std::string, std::string> hbr = {{"mode", "AAC-hbr"},
                                                    {"config", "1408"},
                                                    {"sizelength", "13"},
                                                    {"indexlength", "3"},
                                                    {"indexdeltalength", "3"}};
    const struct {
        const char* name;
        const char* key;
        const char* value;  // null: the key taken away
        const char* says;   // empty: taken
    } cases[] = {
        {"AAC-hbr", "mode", "AAC-hbr", ""},
        {"the mode in lower case", "mode", "aac-hbr", ""},
        {"the sizes left to their default", "sizelength", nullptr, ""},
        {"AAC-lbr", "mode", "AAC-lbr", "mode AAC-lbr"},
        {"no mode", "mode", nullptr, "(none given)"},
        {"no config", "config", nullptr, "without a config"},
        {"a config not hex", "config", "14z8", "without a config"},
        {"a config of AAC Main", "config", "0C08", "audio object type 1"},
        {"sizes of 17 bits", "sizelength", "17", "sizelength=17"},
        {"time stamp deltas", "ctsdeltalength", "16", "ctsdeltalength=16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> parameters = hbr;
        if (c.value == nullptr) {
            parameters.erase(c.key);
        } else {
            parameters[c.key] = c.value;
        }
        AacTrack track;
        std::string why;
        const bool taken = AacTrackOfSdpFormat(Mpeg4Generic(parameters), &track, &why);
        ASSERT_EQ(taken, std::string(c.says).empty()) << why;
        if (taken) {
            EXPECT_EQ(track.config.sampleRate, 16000);
            // Also holds for the case that removes sizelength, which pins the default at 13 bits.
            EXPECT_EQ(track.layout.sizeLength, 13);
            EXPECT_EQ(track.clockRate, 16000);
        } else {
            EXPECT_NE(why.find(c.says), std::string::npos) << why;
        }
    }
}

// An mpeg4-generic payload: the AU-headers-length, then 13-bit sizes with
// 3-bit indexes (the first) or index deltas, then the units.
Bytes HbrPayload(const std::vector<size_t>& sizes, const std::vector<Bytes>& data,
                 const std::vector<int>& deltas = {}) {
    // The length field counts bits, not bytes, at 16 per unit: three units give 48, stored as 0x00
    // 0x30. The high byte is filled in on the next line.
    Bytes out = {0, uint8_t(16 * sizes.size())};
    out[0] = uint8_t((16 * sizes.size()) >> 8);
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Units without a given delta get 0, which means they follow each other directly.
        const int index = i < deltas.size() ? deltas[i] : 0;
        // The size takes the upper 13 bits and the index the lower 3, so a size of 5 becomes 5 * 8
        // = 40, or 0x0028. Sizes must stay below 8192 or their top bits are lost in the cast.
        const uint16_t header = uint16_t(sizes[i] << 3 | size_t(index));
        out.push_back(uint8_t(header >> 8));
        out.push_back(uint8_t(header));
    }
    for (const Bytes& d : data) {
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

Bytes Packet(uint16_t seq, uint32_t ts, const Bytes& payload, bool marker = true) {
    Bytes p = RtpHeader12(96, seq, ts, 0x0A0B0C0D);
    if (marker) {
        // The marker is the top bit of the second header byte, above the payload type. It tells
        // the depacketizer that a unit ends in this packet.
        p[1] |= 0x80;
    }
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

CRtpDepacketizer AacAt16k() {
    CRtpDepacketizer rtp(RtpPayload::kAac);
    AacConfig config;
    std::string why;
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns an object.
    EXPECT_TRUE(config.Parse({0x14, 0x08}, &why)) << why;
    rtp.SetAac(config, AacRtpLayout(), 16000);
    return rtp;
}

Bytes Unit(size_t size, uint8_t fill) {
    return Bytes(size, fill);
}

Bytes AdtsBody(const MediaFrame& f) {
    // A frame with no bytes after its 7-byte header gives an empty body, so a short frame fails
    // the comparison instead of being read past its end.
    return f.bytes.size() > 7 ? Bytes(f.bytes.begin() + 7, f.bytes.end()) : Bytes{};
}

TEST(RtpAac, SeveralUnitsAPacketComeOutAsAdtsFramesAFrameApart) {
    CRtpDepacketizer rtp = AacAt16k();
    std::vector<MediaFrame> frames;
    std::string error;
    const Bytes first =
        Packet(10, 5000, HbrPayload({5, 7, 3}, {Unit(5, 1), Unit(7, 2), Unit(3, 3)}));
    ASSERT_TRUE(rtp.Push(first.data(), first.size(), &frames, &error)) << error;
    // The next packet, 3 frames (3072 ticks) later.
    const Bytes next = Packet(11, 5000 + 3072, HbrPayload({4}, {Unit(4, 4)}));
    ASSERT_TRUE(rtp.Push(next.data(), next.size(), &frames, &error)) << error;
    // Push appends to the caller's vector, so the three units of the first packet and the one of
    // the second are counted together.
    ASSERT_EQ(frames.size(), 4u);
    const size_t sizes[] = {5, 7, 3, 4};
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].codecType, kCodecAac);
        EXPECT_EQ(AdtsBody(frames[i]), Unit(sizes[i], uint8_t(i + 1)));
        AacConfig read;
        size_t length = 0;
        ASSERT_TRUE(
            read.ParseAdts(frames[i].bytes.data(), frames[i].bytes.size(), &length, &error));
        EXPECT_EQ(length, frames[i].bytes.size());
        EXPECT_EQ(read.sampleRate, 16000);
        // A frame holds 1024 samples, and 1024 / 16000 s is 64 ms. The fourth unit gets its time
        // from the second packet's stamp: 3072 ticks are 192 ms, the same as 3 * 64, so the
        // sequence runs on evenly across packets.
        EXPECT_EQ(frames[i].pts, kFirstPts + 64 * int64_t(i));
        EXPECT_EQ(frames[i].durationMs, 64);
        EXPECT_EQ(frames[i].sampleRate, 16000);
    }
}

TEST(RtpAac, AUnitInFragmentsComesOutWholeOnceItsLastPieceIsThere) {
    const Bytes unit = [] {
        Bytes u(20);
        // Every byte is different, so pieces joined in the wrong order or repeated would not
        // compare equal.
        for (size_t i = 0; i < u.size(); ++i)
            u[i] = uint8_t(i + 1);
        return u;
    }();
    auto piece = [&](size_t from, size_t to) {
        return Bytes(unit.begin() + long(from), unit.begin() + long(to));
    };
    // Each fragment's header states the whole unit's 20 bytes, all fragments share one timestamp,
    // and the marker is on the last. The refused cases break this in turn: a gap from sequence
    // number 1 to 3, a marked end after 8 + 8 = 16 bytes, 16 + 16 = 32 bytes for a unit of 20, and
    // a lone packet marked as last with only 8.
    const struct {
        const char* name;
        std::vector<Bytes> packets;
        size_t frames;
        bool lastTaken;
    } cases[] = {
        {"three pieces",
         {Packet(1, 900, HbrPayload({20}, {piece(0, 8)}), false),
          Packet(2, 900, HbrPayload({20}, {piece(8, 16)}), false),
          Packet(3, 900, HbrPayload({20}, {piece(16, 20)}))},
         1,
         true},
        {"the middle piece lost",
         {Packet(1, 900, HbrPayload({20}, {piece(0, 8)}), false),
          Packet(3, 900, HbrPayload({20}, {piece(16, 20)}))},
         0,
         false},
        {"the last piece short",
         {Packet(1, 900, HbrPayload({20}, {piece(0, 8)}), false),
          Packet(2, 900, HbrPayload({20}, {piece(8, 16)}))},
         0,
         false},
        {"pieces longer than the unit",
         {Packet(1, 900, HbrPayload({20}, {piece(0, 16)}), false),
          Packet(2, 900, HbrPayload({20}, {piece(0, 16)}))},
         0,
         false},
        {"a unit longer than its packet, marked last",
         {Packet(1, 900, HbrPayload({20}, {piece(0, 8)}))},
         0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRtpDepacketizer rtp = AacAt16k();
        std::vector<MediaFrame> frames;
        std::string error;
        bool taken = true;
        for (const Bytes& p : c.packets) {
            // Cleared before each packet, so the text printed on a failure belongs to the last
            // Push, the one whose result is compared.
            error.clear();
            taken = rtp.Push(p.data(), p.size(), &frames, &error);
        }
        EXPECT_EQ(taken, c.lastTaken) << error;
        ASSERT_EQ(frames.size(), c.frames) << error;
        if (c.frames == 1) {
            EXPECT_EQ(AdtsBody(frames[0]), unit);
        }
    }
}

TEST(RtpAac, PayloadsThatDoNotAddUpAreRefusedWhole) {
    // The lengths contradict the bytes in different ways: 0x40 announces 64 bits of headers where
    // 2 bytes follow, 0x0C announces 12 bits although a header takes 16, and sizes 5 and 7 claim
    // 12 bytes where 11 are present.
    const struct {
        const char* name;
        Bytes payload;
    } cases[] = {
        {"no AU-headers-length", {0x00}},
        {"headers past the payload", {0x00, 0x40, 0x00, 0x28}},
        {"a header cut inside", {0x00, 0x0C, 0x00, 0x28, 1, 2, 3, 4, 5}},
        {"units past the payload", HbrPayload({5, 7}, {Unit(5, 1), Unit(6, 2)})},
        {"a unit of no bytes", HbrPayload({0, 3}, {Unit(3, 1)})},
        {"no headers", {0x00, 0x00, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRtpDepacketizer rtp = AacAt16k();
        std::vector<MediaFrame> frames;
        std::string error;
        const Bytes p = Packet(1, 900, c.payload);
        EXPECT_FALSE(rtp.Push(p.data(), p.size(), &frames, &error));
        // No frame may come out even where the first unit is complete, as in the 5 and 7 case: the
        // packet is checked as a whole before anything is delivered.
        EXPECT_TRUE(frames.empty());
        EXPECT_FALSE(error.empty());
    }
    // Named by --codec=aac but with no config to build the headers from.
    CRtpDepacketizer unset(RtpPayload::kAac);
    std::vector<MediaFrame> frames;
    std::string error;
    const Bytes p = Packet(1, 900, HbrPayload({3}, {Unit(3, 1)}));
    EXPECT_FALSE(unset.Push(p.data(), p.size(), &frames, &error));
    // The message has to name the option that supplies the missing config.
    EXPECT_NE(error.find("--aac-config"), std::string::npos) << error;
}

}  // namespace
