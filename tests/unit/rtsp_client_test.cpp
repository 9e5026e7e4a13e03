// The RTSP client's parts on their own: MD5 and the authentication it
// computes, addresses, replies and interleaved packets as they come off
// the connection, session descriptions, the track choice, and the G.711
// encoding of the back channel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "back_channel_format.h"
#include "framebuffer/g711_decoder.h"
#include "g711_encoder.h"
#include "md5.h"
#include "rtsp_auth.h"
#include "rtsp_message.h"
#include "rtsp_session.h"
#include "rtsp_url.h"
#include "sdp_description.h"

namespace {

std::string SystemMd5(const std::string& text) {
    const std::string path = ::testing::TempDir() + "/md5-input";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    FILE* p = popen(("md5sum " + path).c_str(), "r");
    char digest[33] = {};
    if (p == nullptr || std::fread(digest, 1, 32, p) != 32)
        digest[0] = '\0';
    if (p != nullptr)
        pclose(p);
    return digest;
}

TEST(Md5, GivesTheReferenceDigestsAndAgreesWithMd5sumAcrossBlockEdges) {
    // RFC 1321's test suite.
    const struct {
        std::string text;
        const char* digest;
    } suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : suite)
        EXPECT_EQ(Md5Hex(c.text), c.digest) << c.text;
    // The padding's edges: 55, 56, 63, 64 bytes and on.
    for (size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += char(i * 7 + 1);
        EXPECT_EQ(Md5Hex(text), SystemMd5(text)) << length << " bytes";
    }
}

TEST(RtspAuth, DigestAndBasicGiveTheReferenceHeaders) {
    // RFC 2617's example, with qop=auth.
    CRtspAuth digest("Mufasa", "Circle Of Life");
    digest.SetClientNonce("0a4f113b");
    std::string error;
    ASSERT_TRUE(digest.Challenge({"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                  "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                                  "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""},
                                 &error))
        << error;
    const std::string header = digest.Header("GET", "/dir/index.html");
    EXPECT_NE(header.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos)
        << header;
    EXPECT_NE(header.find("nc=00000001"), std::string::npos) << header;
    EXPECT_NE(header.find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos);
    EXPECT_EQ(header.find("Circle"), std::string::npos) << "the password stays out";
    EXPECT_NE(digest.Header("GET", "/dir/index.html").find("nc=00000002"), std::string::npos);

    // Without qop: MD5(HA1:nonce:HA2).
    CRtspAuth plain("u", "p");
    ASSERT_TRUE(plain.Challenge({"Digest realm=\"r\", nonce=\"n\""}, &error));
    const std::string expected = Md5Hex(Md5Hex("u:r:p") + ":n:" + Md5Hex("DESCRIBE:rtsp://h/x"));
    EXPECT_NE(plain.Header("DESCRIBE", "rtsp://h/x").find("response=\"" + expected + "\""),
              std::string::npos);

    // RFC 7617's example.
    CRtspAuth basic("Aladdin", "open sesame");
    ASSERT_TRUE(basic.Challenge({"Basic realm=\"WallyWorld\""}, &error));
    EXPECT_EQ(basic.Header("DESCRIBE", "rtsp://h/"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(basic.realm(), "WallyWorld");
}

TEST(RtspAuth, DigestIsChosenOverBasicAndUnknownSchemesAreRefused) {
    const struct {
        std::vector<std::string> headers;
        bool ok;
        bool basic;
    } cases[] = {
        {{"Basic realm=\"a\"", "Digest realm=\"a\", nonce=\"1\""}, true, false},
        {{"Digest realm=\"a\", nonce=\"1\"", "Basic realm=\"a\""}, true, false},
        {{"Digest realm=\"a\", nonce=\"1\", algorithm=SHA-256", "Basic realm=\"a\""}, true, true},
        {{"Digest realm=\"a\", nonce=\"1\", algorithm=SHA-256"}, false, false},
        {{"Bearer realm=\"a\""}, false, false},
        {{}, false, false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(i);
        CRtspAuth auth("u", "p");
        std::string error;
        EXPECT_EQ(auth.Challenge(cases[i].headers, &error), cases[i].ok);
        EXPECT_EQ(auth.IsBasic(), cases[i].basic);
        if (!cases[i].ok) {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(RtspUrl, ParsesAddressesAndKeepsTheCredentialsApart) {
    const struct {
        const char* text;
        bool ok;
        const char* host;
        int port;
        const char* path;
        const char* user;
        const char* password;
    } cases[] = {
        {"rtsp://cam/live", true, "cam", 554, "/live", "", ""},
        {"RTSP://cam:8554", true, "cam", 8554, "/", "", ""},
        {"rtsp://u:p%40ss%3A@10.0.0.1:554/a/b?c=d@e", true, "10.0.0.1", 554, "/a/b?c=d@e", "u",
         "p@ss:"},
        {"rtsp://u@[::1]:9/x", true, "::1", 9, "/x", "u", ""},
        {"rtsp://a:b@c:d@host/x", true, "host", 554, "/x", "a", "b@c:d"},
        {"http://cam/live", false, "", 0, "", "", ""},
        {"rtsp://", false, "", 0, "", "", ""},
        {"rtsp://cam:0/", false, "", 0, "", "", ""},
        {"rtsp://cam:65536/", false, "", 0, "", "", ""},
        {"rtsp://cam:12ab/", false, "", 0, "", "", ""},
        {"rtsp://[::1/", false, "", 0, "", "", ""},
        {"rtsp://u:%4/x", false, "", 0, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RtspUrl url;
        std::string error;
        ASSERT_EQ(ParseRtspUrl(c.text, &url, &error), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.path, c.path);
        EXPECT_EQ(url.user, c.user);
        EXPECT_EQ(url.password, c.password);
        if (*c.user != '\0') {
            EXPECT_EQ(url.Public().find(std::string(c.user) + ":"), std::string::npos);
        }
    }
    EXPECT_EQ(ResolveRtspUrl("rtsp://h:1/a/", "stream=0"), "rtsp://h:1/a/stream=0");
    EXPECT_EQ(ResolveRtspUrl("rtsp://h:1/a", "stream=0"), "rtsp://h:1/a/stream=0");
    EXPECT_EQ(ResolveRtspUrl("rtsp://h:1/a", "/b"), "rtsp://h:1/b");
    EXPECT_EQ(ResolveRtspUrl("rtsp://h:1/a", "rtsp://o/c"), "rtsp://o/c");
    EXPECT_EQ(ResolveRtspUrl("rtsp://h:1/a", "*"), "rtsp://h:1/a");
}

TEST(RtspMessage, ReadsRepliesPacketsAndRequestsAndRefusesWhatIsNoRtsp) {
    const std::string big(kMaxRtspHeaderBytes + 10, 'a');
    const struct {
        std::string bytes;
        RtspRead read;
        size_t used;
    } cases[] = {
        {"RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n", RtspRead::kResponse, 28},
        {"RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length: 4\r\n\r\nv=0\nRTSP", RtspRead::kResponse,
         51},
        {"RTSP/1.0 200 OK\nCSeq: 3\n\nrest", RtspRead::kResponse, 25},
        {"RTSP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nv=0", RtspRead::kNeedMore, 0},
        {"RTSP/1.0 200 OK\r\nCSe", RtspRead::kNeedMore, 0},
        {std::string("$\x01\x00\x03"
                     "abcd",
                     8),
         RtspRead::kPacket, 7},
        {std::string("$\x00\x00\x05"
                     "ab",
                     6),
         RtspRead::kNeedMore, 0},
        {"SET_PARAMETER rtsp://c/ RTSP/1.0\r\nCSeq: 9\r\n\r\n", RtspRead::kRequest, 45},
        {"HTTP/1.1 200 OK\r\n\r\n", RtspRead::kBad, 0},
        {"\x01\x02garbage\r\n", RtspRead::kBad, 0},
        {"RTSP/1.0 2x0 OK\r\n\r\n", RtspRead::kBad, 0},
        {"RTSP/1.0 200 OK\r\nno colon\r\n\r\n", RtspRead::kBad, 0},
        {"RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", RtspRead::kBad, 0},
        {"RTSP/1.0 200 OK\r\nContent-Length: 70000\r\n\r\n", RtspRead::kBad, 0},
        {"RTSP/1.0 200 OK\r\nX: " + big, RtspRead::kBad, 0},
        {"", RtspRead::kNeedMore, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i);
        size_t used = 99;
        RtspResponse reply;
        InterleavedPacket packet;
        std::string error;
        EXPECT_EQ(ReadRtspMessage(cases[i].bytes, &used, &reply, &packet, &error), cases[i].read);
        EXPECT_EQ(used, cases[i].used);
        if (cases[i].read == RtspRead::kBad) {
            EXPECT_FALSE(error.empty());
        }
    }
    size_t used = 0;
    RtspResponse reply;
    InterleavedPacket packet;
    std::string error;
    ASSERT_EQ(ReadRtspMessage("RTSP/1.0 401 Unauthorized\r\ncseq: 12\r\nWWW-Authenticate: a\r\n"
                              "www-authenticate: b\r\nContent-Length: 2\r\n\r\nhi",
                              &used, &reply, &packet, &error),
              RtspRead::kResponse);
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.reason, "Unauthorized");
    EXPECT_EQ(reply.CSeq(), 12);
    EXPECT_EQ(reply.Headers("WWW-Authenticate"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(reply.body, "hi");
    ASSERT_EQ(ReadRtspMessage(std::string("$\x02\x00\x02xy", 6), &used, &reply, &packet, &error),
              RtspRead::kPacket);
    EXPECT_EQ(packet.channel, 2);
    EXPECT_EQ(packet.bytes, "xy");
}

// A camera's description with its back channel, as the test bed's server
// gives it (the forward track recvonly, the back channel sendonly), and
// formats with rtpmap and fmtp.
TEST(SdpDescription, FindsTracksFormatsAndTheBackChannel) {
    const std::string text =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\na=control:*\r\n"
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:stream=v\r\n"
        "m=audio 0 RTP/AVP 97 0 8\r\na=rtpmap:97 AMR/8000/1\r\n"
        "a=fmtp:97 octet-align=1; Mode-Set=7\r\na=control:stream=0\r\na=recvonly\r\n"
        "m=audio 0 RTP/AVP 96\r\na=rtpmap:96 mpeg4-generic/16000/1\r\n"
        "a=fmtp:96 streamtype=5;config=1408;mode=AAC-hbr\r\na=control:stream=1\r\na=sendonly\r\n";
    CSdpDescription sdp;
    std::string error;
    ASSERT_TRUE(sdp.Parse(text, &error)) << error;
    ASSERT_EQ(sdp.media().size(), 3u);
    EXPECT_EQ(sdp.control(), "*");
    const SdpMedia* played = PlayedAudio(sdp);
    const SdpMedia* talk = BackChannelAudio(sdp);
    ASSERT_NE(played, nullptr);
    ASSERT_NE(talk, nullptr);
    EXPECT_EQ(played->control, "stream=0");
    ASSERT_EQ(played->formats.size(), 3u);
    EXPECT_EQ(played->formats[0].encoding, "AMR");
    EXPECT_EQ(played->formats[0].clockRate, 8000);
    EXPECT_EQ(played->formats[0].parameters.at("octet-align"), "1");
    EXPECT_EQ(played->formats[0].parameters.at("mode-set"), "7");
    EXPECT_EQ(played->formats[1].payloadType, 0);
    EXPECT_EQ(played->formats[1].encoding, "");
    EXPECT_EQ(talk->control, "stream=1");
    EXPECT_EQ(talk->formats[0].encoding, "MPEG4-GENERIC");
    EXPECT_EQ(talk->formats[0].clockRate, 16000);
    std::vector<uint8_t> config;
    ASSERT_TRUE(ParseHexBytes(talk->formats[0].parameters.at("config"), &config));
    EXPECT_EQ(config, (std::vector<uint8_t>{0x14, 0x08}));
    EXPECT_FALSE(ParseHexBytes("14g8", &config));

    // Only a sendonly track: it is still what there is to play.
    ASSERT_TRUE(sdp.Parse("v=0\nm=audio 0 RTP/AVP 0\na=sendonly\n", &error));
    EXPECT_NE(PlayedAudio(sdp), nullptr);
    ASSERT_TRUE(sdp.Parse("v=0\nm=video 0 RTP/AVP 96\n", &error));
    EXPECT_EQ(PlayedAudio(sdp), nullptr);
    EXPECT_FALSE(sdp.Parse("<html>no</html>", &error));
    EXPECT_FALSE(sdp.Parse("v=0\nm=audio\n", &error));
}

// What qvtalk sends to a back channel: the first format of the track it
// can encode at 8 kHz mono, by name or by static payload type.
TEST(BackChannelFormat, TheFirstFormatQvtalkEncodesIsChosen) {
    const struct {
        const char* media;  // the m= line's payload types and their attributes
        bool found;
        BackChannelCodec codec;
        int payloadType;
        const char* name;
    } cases[] = {
        {"0\r\n", true, BackChannelCodec::kPcmu, 0, "PCMU/8000"},
        {"8\r\n", true, BackChannelCodec::kPcma, 8, "PCMA/8000"},
        {"97\r\na=rtpmap:97 G726-16/8000\r\n", true, BackChannelCodec::kG726, 97, "G726-16/8000"},
        {"98\r\na=rtpmap:98 aal2-g726-16/8000\r\n", true, BackChannelCodec::kG726Aal2, 98,
         "AAL2-G726-16/8000"},
        // Not ours first: the next that is.
        {"96 8\r\na=rtpmap:96 mpeg4-generic/16000/1\r\n", true, BackChannelCodec::kPcma, 8,
         "PCMA/8000"},
        {"97 0\r\na=rtpmap:97 G726-32/8000\r\n", true, BackChannelCodec::kPcmu, 0, "PCMU/8000"},
        // A G.711 name at another rate or in stereo is not what we send.
        {"96 97\r\na=rtpmap:96 PCMU/16000\r\na=rtpmap:97 PCMA/8000/2\r\n", false,
         BackChannelCodec::kPcmu, 0, ""},
        {"96\r\na=rtpmap:96 L16/8000\r\n", false, BackChannelCodec::kPcmu, 0, ""},
        // Static type 2 (G.721, 32 kbit/s) is not G.726-16.
        {"2\r\n", false, BackChannelCodec::kPcmu, 0, ""},
        // AAC: AAC-hbr of AAC-LC mono at the track's rate, 8 or 16 kHz.
        {"96\r\na=rtpmap:96 mpeg4-generic/8000/1\r\na=fmtp:96 streamtype=5;mode=AAC-hbr;"
         "sizelength=13;indexlength=3;indexdeltalength=3;config=1588\r\n",
         true, BackChannelCodec::kAac, 96, "MPEG4-GENERIC/8000"},
        {"96\r\na=rtpmap:96 MPEG4-GENERIC/16000\r\na=fmtp:96 mode=aac-hbr;sizeLength=13;"
         "indexLength=3;config=1408\r\n",
         true, BackChannelCodec::kAac, 96, "MPEG4-GENERIC/16000"},
        // A config of another rate, of stereo, of HE-AAC; another mode.
        {"96 0\r\na=rtpmap:96 mpeg4-generic/8000\r\na=fmtp:96 mode=AAC-hbr;sizelength=13;"
         "indexlength=3;config=1408\r\n",
         true, BackChannelCodec::kPcmu, 0, "PCMU/8000"},
        {"96\r\na=rtpmap:96 mpeg4-generic/8000\r\na=fmtp:96 mode=AAC-hbr;sizelength=13;"
         "indexlength=3;config=1590\r\n",
         false, BackChannelCodec::kPcmu, 0, ""},
        {"96\r\na=rtpmap:96 mpeg4-generic/8000\r\na=fmtp:96 mode=AAC-hbr;sizelength=13;"
         "indexlength=3;config=2B8A0800\r\n",
         false, BackChannelCodec::kPcmu, 0, ""},
        {"96\r\na=rtpmap:96 mpeg4-generic/8000\r\na=fmtp:96 mode=AAC-lbr;sizelength=6;"
         "indexlength=2;config=1588\r\n",
         false, BackChannelCodec::kPcmu, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media);
        CSdpDescription sdp;
        std::string error;
        ASSERT_TRUE(sdp.Parse("v=0\r\nm=audio 0 RTP/AVP " + std::string(c.media) + "a=sendonly\r\n",
                              &error))
            << error;
        const SdpMedia* talk = BackChannelAudio(sdp);
        ASSERT_NE(talk, nullptr);
        BackChannelFormat chosen;
        ASSERT_EQ(ChooseBackChannelFormat(*talk, &chosen), c.found);
        if (!c.found)
            continue;
        EXPECT_EQ(chosen.codec, c.codec);
        EXPECT_EQ(chosen.payloadType, c.payloadType);
        EXPECT_EQ(chosen.name, c.name);
    }
}

// RFC 3551's G726-16 puts the first of a byte's four codes in its lowest
// bits, AAL2-G726-16 in its highest: the swap reverses the four, and
// twice is no change.
TEST(BackChannelFormat, TheG726CodeOrderSwapReversesEachBytesFourCodes) {
    // Codes 3, 2, 1, 0 in RFC 3551's order; 0, 1, 2, 3; alternating.
    uint8_t codes[] = {0x1B, 0xE4, 0x33, 0xCC, 0x00, 0xFF};
    SwapG726CodeOrder(codes, sizeof codes);
    const uint8_t aal2[] = {0xE4, 0x1B, 0xCC, 0x33, 0x00, 0xFF};
    EXPECT_EQ(std::memcmp(codes, aal2, sizeof codes), 0);
    for (int b = 0; b < 256; ++b) {
        uint8_t code = uint8_t(b);
        SwapG726CodeOrder(&code, 1);
        EXPECT_EQ(code >> 6, b & 3) << b;
        SwapG726CodeOrder(&code, 1);
        EXPECT_EQ(code, b);
    }
}

// Each 16-bit value encodes to a code whose value is one of the two
// levels around it (G.711 truncates toward its level below).
TEST(G711Encoder, EachSampleGoesToALevelBesideIt) {
    for (bool aLaw : {false, true}) {
        SCOPED_TRACE(aLaw ? "A-law" : "mu-law");
        const auto law = aLaw ? CG711Decoder::Law::kALaw : CG711Decoder::Law::kMuLaw;
        std::vector<int> levels;
        for (int code = 0; code < 256; ++code)
            levels.push_back(CG711Decoder::Expand(law, uint8_t(code)));
        std::sort(levels.begin(), levels.end());
        size_t far = 0;
        for (int v = -32768; v <= 32767; ++v) {
            const int got = CG711Decoder::Expand(
                law, aLaw ? ALawOfSample(int16_t(v)) : MuLawOfSample(int16_t(v)));
            const auto above = std::lower_bound(levels.begin(), levels.end(), v);
            const int high = above == levels.end() ? levels.back() : *above;
            const int low = above == levels.begin() ? levels.front() : *(above - 1);
            if (got != high && got != low)
                ++far;
        }
        EXPECT_EQ(far, 0u);
    }
}

}  // namespace
