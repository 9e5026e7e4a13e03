// qvplay's AAC: an ADTS file, ffmpeg's RTP (mpeg4-generic, its config
// from the SDP ffmpeg writes) and the RTSP test bed's, played through the
// wav driver on a 16 kHz handle and compared piece by piece with ffmpeg's
// own decoding of the same frames.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "amr_files.h"
#include "free_udp_port.h"
#include "raw_samples.h"
#include "rtsp_test_bed.h"
#include "tool_process.h"

namespace {

using Samples = qvtest::RawSamples;

constexpr size_t kPieceSamples = 320;  // 20 ms at 16 kHz
constexpr size_t kFrameSamples = 1024;
// The library's decoder is built without x86 assembly, ffmpeg's with it:
// their float sums differ in the last bits, and now and then a sample
// rounds a step apart (about one in 50000). A wrong decode misses by far
// more, in most samples of a piece.
constexpr size_t kSamplesOffByOne = 2;
// ffmpeg's encoder options for every stream here.
const std::string kEncode = " -ar 16000 -ac 1 -c:a aac -b:a 32k ";
const std::string kFfmpeg = "ffmpeg -nostdin -loglevel error -y ";

using qvtest::FreeUdpPort;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of fmtp's config in an SDP; empty when there is none.
std::string ConfigOf(const std::string& sdp) {
    const size_t at = sdp.find("config=");
    if (at == std::string::npos) {
        return {};
    }
    const size_t end = sdp.find_first_of("; \r\n", at);
    return sdp.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

long HandleCount(const std::string& out, const char* what) {
    long in = -1, refused = -1, undecodable = -1, played = -1, skipped = -1, dropped = -1;
    ScanLine(out, "handle: ",
             "handle: %ld in, %ld refused, %ld undecodable, %ld played, %ld skipped, %ld dropped",
             &in, &refused, &undecodable, &played, &skipped, &dropped);
    const std::string name = what;
    return name == "in"            ? in
           : name == "refused"     ? refused
           : name == "undecodable" ? undecodable
                                   : skipped + dropped;
}

class AacPlay : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = qvtest::MakeScratchDir("aac_play");
        // Speech, so that no piece is found where it does not belong.
        const std::string speech = qvtest::MakeSpeechWav(dir_);
        source_ = dir_ + "/source.wav";
        // Repeatable (-R): sox's dither is otherwise new each run, and so
        // is a run's sound; a failure would not come back.
        ASSERT_TRUE(
            qvtest::RunCommand("sox -R '" + speech + "' -r 16000 '" + source_ + "' trim 0 3"));
        // The same encoder on the same sound gives the same frames, which
        // ffmpeg decodes to the reference.
        ASSERT_TRUE(qvtest::RunCommand(kFfmpeg + "-i '" + source_ + "'" + kEncode + "-f adts '" +
                                       Adts() + "'"));
        ASSERT_TRUE(qvtest::RunCommand(kFfmpeg + "-i '" + Adts() + "' -f s16le '" + dir_ +
                                       "/reference.raw'"));
        reference_ = qvtest::SamplesOf(qvtest::ReadRawFile(dir_ + "/reference.raw"));
        // The encoder's first frame is its priming, alike in both.
        ASSERT_GT(reference_.size(), 16000u);
    }

    std::string Adts() const { return dir_ + "/stream.aac"; }

    // Every piece of the reference in the recording, in order, but those a
    // frame the handle let go touched (a 64 ms frame touches five).
    // ffmpeg's RTP sender keeps the last units it gathered for a packet at
    // its end: only the frames the handle took are looked for.
    void ExpectPlayed(const std::string& played, const ToolRun& run) const {
        const Samples recording = qvtest::WavDataSamples(played);
        const long in = HandleCount(run.out, "in");
        ASSERT_GT(in, 40) << run.out;
        const Samples taken(
            reference_.begin(),
            reference_.begin() + long(std::min(reference_.size(), size_t(in) * kFrameSamples)));
        const size_t pieces = (taken.size() + kPieceSamples - 1) / kPieceSamples;
        const size_t found =
            qvtest::PiecesInOrder(taken, recording, kPieceSamples, kSamplesOffByOne);
        const long letGo = HandleCount(run.out, "let go");
        ASSERT_GE(letGo, 0) << run.out;
        EXPECT_GE(found + 5 * size_t(letGo), pieces) << run.out << run.err;
        if (letGo == 0) {
            EXPECT_EQ(found, pieces) << run.out << run.err;
        }
        EXPECT_EQ(HandleCount(run.out, "refused"), 0) << run.out;
        EXPECT_EQ(HandleCount(run.out, "undecodable"), 0) << run.out;
    }

    std::string dir_;
    std::string source_;
    Samples reference_;
};

TEST_F(AacPlay, AnAdtsFilePlaysAsFfmpegDecodesIt) {
    for (const char* mode : {"--file-mode", "--reserve=8"}) {
        SCOPED_TRACE(mode);
        const std::string played = dir_ + "/played-file" + mode + ".wav";
        const ToolRun run =
            RunTool(Tool("qvplay", {"--quiet", mode, Adts()}, {"QVAUDIO_DRIVER=wav:" + played}));
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        ExpectPlayed(played, run);
    }
}

TEST_F(AacPlay, FfmpegsRtpPlaysWithTheConfigOfItsSdp) {
    // A first short run only for the SDP, so qvplay can listen before the stream starts.
    const std::string sdp = dir_ + "/stream.sdp";
    ASSERT_TRUE(qvtest::RunCommand(kFfmpeg + "-i '" + source_ + "' -t 0.2" + kEncode +
                                   "-f rtp -sdp_file '" + sdp + "' rtp://127.0.0.1:9"));
    const std::string config = ConfigOf(ReadText(sdp));
    ASSERT_FALSE(config.empty()) << ReadText(sdp);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = FreeUdpPort();
        const std::string played = dir_ + "/played-rtp.wav";
        int out = -1, err = -1;
        const pid_t pid = StartTool(
            Tool("qvplay",
                 {"--quiet", "--rtp=" + std::to_string(port), "--idle=1", "--aac-config=" + config},
                 {"QVAUDIO_DRIVER=wav:" + played}),
            &out, &err);
        std::string seen;
        if (!WaitForText(err, "listening", 5000, &seen)) {
            const ToolRun run = FinishTool(pid, out, err, seen);
            if (run.exitCode == 75) {
                continue;  // another program took the port first
            }
            FAIL() << run.out << run.err;
        }
        const bool sent = qvtest::RunCommand(kFfmpeg + "-re -i '" + source_ + "'" + kEncode +
                                             "-f rtp rtp://127.0.0.1:" + std::to_string(port));
        const ToolRun run = FinishTool(pid, out, err, seen);
        ASSERT_TRUE(sent);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        ExpectPlayed(played, run);
        return;
    }
    FAIL() << "no free UDP port in three tries";
}

TEST_F(AacPlay, TheTestBedsRtspPlaysOverTcpAndUdp) {
    CRtspTestBed bed(qvtest::MakeScratchDir("aac_rtsp_record"));
    std::string error;
    ASSERT_TRUE(bed.Start({"aac=" + Adts()}, 0, &error)) << error;
    for (const char* transport : {"tcp", "udp"}) {
        SCOPED_TRACE(transport);
        const std::string played = dir_ + "/played-rtsp-" + transport + ".wav";
        const ToolRun run = RunTool(
            Tool("qvplay",
                 {"--quiet", "--idle=1", std::string("--transport=") + transport, bed.Url("/aac")},
                 {"QVAUDIO_DRIVER=wav:" + played}));
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.err.find("MPEG4-GENERIC/16000"), std::string::npos) << run.err;
        ExpectPlayed(played, run);
    }
}

// What qvplay cannot play it says before any sound device opens.
TEST_F(AacPlay, ConfigsItCannotPlayAreUsageErrorsThatSayWhy) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--rtp=5004", "--codec=aac"}, "needs --aac-config=HEX"},
        {{"--rtp=5004", "--aac-config=14G8"}, "not hex"},
        {{"--rtp=5004", "--aac-config=0C08"}, "audio object type 1"},
        {{"--rtp=5004", "--aac-config=1008"}, "96000 Hz"},
        {{"--rtp=5004", "--aac-config=1430"}, "channel configuration 6"},
        {{"--rtp=5004", "--aac-config=1408", "--codec=amr"}, "is for AAC"},
        {{"--aac-config=1408", "x.aac"}, "is for --rtp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const ToolRun run = RunTool(Tool("qvplay", c.args, {"QVAUDIO_DRIVER=null"}));
        EXPECT_EQ(run.exitCode, 64) << run.out << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

}  // namespace
