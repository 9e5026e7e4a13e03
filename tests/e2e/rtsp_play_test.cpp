// qvplay and qvtalk against a real RTSP server (the test bed on GStreamer's
// RTSP server) and against servers of our own that answer badly. The sound
// qvplay plays goes to the wav driver and is compared piece by piece with
// sox's decoding of the served file; the back channel's recording is
// compared with the speech sent.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "amr_files.h"
#include "eventually.h"
#include "hi_voice.h"
#include "rtsp_session.h"
#include "rtsp_test_bed.h"
#include "raw_samples.h"
#include "tool_process.h"

namespace {

using Bytes = qvtest::RawBytes;
using Samples = qvtest::RawSamples;

constexpr size_t kPieceSamples = 160;  // 20 ms: one frame as qvplay cuts G.711
constexpr size_t kPieces = 100;        // 2 s

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

// The handle's own counters (what qvplay infers from outside can be off on
// a busy machine; these are not), the RTP receiver's, and whether the
// start is reported apart from misses.
struct Summary {
    long in = -1, refused = -1, undecodable = -1, played = -1, skipped = -1, dropped = -1;
    long inOrder = -1, missing = -1, restarts = 0;
    bool startingShown = false;
};

Summary ParseSummary(const std::string& out) {
    Summary s;
    ScanLine(out, "handle: ",
             "handle: %ld in, %ld refused, %ld undecodable, %ld played, %ld skipped, %ld dropped",
             &s.in, &s.refused, &s.undecodable, &s.played, &s.skipped, &s.dropped);
    ScanLine(out, "packets in order", "RTP: %ld packets in order, %ld missing", &s.inOrder,
             &s.missing);
    ScanLine(out, "restarts of the stream", "RTP: %ld restarts", &s.restarts);
    long starting = -1;
    s.startingShown =
        ScanLine(out, "output buffers starting: ", "output buffers starting: %ld", &starting) == 1;
    return s;
}

// Every piece of the reference played, but those a frame the handle let go
// touched (a frame is at most a piece long, so it touches two at most).
void ExpectAllPieces(const Samples& reference, const Samples& played, const Summary& s,
                     const std::string& out, size_t pieces = kPieces) {
    const size_t found = qvtest::PiecesInOrder(reference, played, kPieceSamples);
    const size_t letGo = size_t(s.skipped + s.dropped);
    EXPECT_LE(found, pieces);
    EXPECT_GE(found + 2 * letGo, pieces) << out;
    if (letGo == 0) {
        EXPECT_EQ(found, pieces) << out;
    }
}

// Raw G.726-16 codes in RFC 3551's order through the voice engine, 20 ms a
// frame: what the library makes of the same codes over RTP.
Samples DecodeG726(const Bytes& codes) {
    constexpr size_t kCodes = 40;  // 160 samples
    alignas(8) uint8_t state[HI_VOICE_STATE_SIZE_G726] = {};
    HI_VOICE_DecReset(state, HI_VOICE_CODEC_G726_16);
    Samples out;
    int16_t decoded[HI_VOICE_MAX_PCM_BYTES / 2];
    for (size_t at = 0; at + kCodes <= codes.size(); at += kCodes) {
        uint8_t frame[4 + kCodes] = {0, 1, kCodes / 2, 0};
        std::copy(codes.begin() + long(at), codes.begin() + long(at + kCodes), frame + 4);
        int16_t count = 0;
        EXPECT_EQ(HI_VOICE_DecodeFrame(state, frame, decoded, &count), 0);
        out.insert(out.end(), decoded, decoded + count);
    }
    return out;
}

// The served files: noise as mu-law and A-law WAVs, with sox's decoding
// of each as the reference; as AMR (12.2 kbit/s, encoded and decoded by
// sox through opencore, so every frame is speech, none SID or NO_DATA);
// and as 16-bit PCM that the server encodes to G.726-16 as it sends it,
// with ffmpeg's encoding of it (the same encoder) decoded by the voice
// engine as the reference.
class RtspServed : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = qvtest::MakeScratchDir("rtsp");
        qvtest::WriteRawSamples(dir_ + "/source.raw",
                                qvtest::FarNoise(kPieces * kPieceSamples, 777));
        for (const char* law : {"u-law", "a-law"}) {
            const std::string name = law[0] == 'u' ? "pcmu" : "pcma";
            const std::string raw = "-t raw -r 8000 -c 1 ";
            ASSERT_EQ(
                Shell("sox -D " + raw + "-e signed -b 16 " + dir_ + "/source.raw -r 8000 -c 1 -e " +
                      law + " " + dir_ + "/" + name + ".wav"),
                0);
            ASSERT_EQ(Shell("sox " + dir_ + "/" + name + ".wav " + raw + "-e signed -b 16 " + dir_ +
                            "/" + name + ".ref"),
                      0);
        }
        const std::string raw = "-t raw -r 8000 -c 1 -e signed -b 16 ";
        ASSERT_EQ(Shell("sox -R " + raw + dir_ + "/source.raw -r 8000 -c 1 -C 7 -t amr-nb " + dir_ +
                        "/amr.amr"),
                  0);
        ASSERT_EQ(Shell("sox -R -t amr-nb " + dir_ + "/amr.amr " + raw + "-L " + dir_ + "/amr.ref"),
                  0);
        ASSERT_EQ(Shell("sox " + raw + dir_ + "/source.raw " + dir_ + "/source.wav"), 0);
        ASSERT_EQ(Shell("ffmpeg -nostdin -loglevel error -y -i " + dir_ +
                        "/source.wav -c:a g726le -b:a 16k -f g726le " + dir_ + "/g726.codes"),
                  0);
        qvtest::WriteRawSamples(dir_ + "/g726.ref",
                                DecodeG726(qvtest::ReadRawFile(dir_ + "/g726.codes")));
        files_ = {"pcmu=" + dir_ + "/pcmu.wav", "pcma=" + dir_ + "/pcma.wav",
                  "amr=" + dir_ + "/amr.amr", "g726=" + dir_ + "/source.wav"};
        std::string error;
        ASSERT_TRUE(bed_.Start(files_, 0, &error)) << error;
    }

    Samples Reference(const std::string& name) const {
        return qvtest::SamplesOf(qvtest::ReadRawFile(dir_ + "/" + name + ".ref"));
    }

    std::string dir_;
    std::vector<std::string> files_;
    CRtspTestBed bed_{qvtest::MakeScratchDir("rtsp-record")};
};

TEST_F(RtspServed, EachCodecPlaysTheServedSoundOverTcpAndUdpWithAndWithoutAuthentication) {
    const struct {
        const char* name;
        const char* transport;
        bool secure;
    } cases[] = {
        {"pcmu", "tcp", false}, {"pcmu", "udp", false}, {"pcma", "tcp", false},
        {"pcma", "udp", false}, {"pcmu", "tcp", true},  {"pcma", "udp", true},
        {"amr", "tcp", false},  {"amr", "udp", true},   {"g726", "tcp", true},
        {"g726", "udp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " over " + c.transport + (c.secure ? ", Digest" : ""));
        const std::string played = dir_ + "/played-" + c.name + c.transport + ".wav";
        const std::string url = c.secure ? bed_.SecureUrl("/" + std::string(c.name))
                                         : bed_.Url("/" + std::string(c.name));
        const ToolRun run = RunTool(
            Tool("qvplay", {"--quiet", "--idle=1", std::string("--transport=") + c.transport, url},
                 {"QVAUDIO_DRIVER=wav:" + played}));
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        const Summary s = ParseSummary(run.out);
        EXPECT_GT(s.in, 0) << run.out;
        EXPECT_EQ(s.refused, 0) << run.out;
        EXPECT_EQ(s.undecodable, 0) << run.out;
        EXPECT_EQ(s.missing, 0) << run.out;
        // The start is reported apart; that a clean stream misses none is
        // the monitor's own test (a busy machine may add misses here).
        EXPECT_TRUE(s.startingShown) << run.out;
        ExpectAllPieces(Reference(c.name), qvtest::WavDataSamples(played), s, run.out);
        // The address's password never shows.
        EXPECT_EQ(run.out.find("pa55"), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find("pa55"), std::string::npos) << run.err;
    }
}

TEST_F(RtspServed, RefusalsSayWhyAndNeverShowThePassword) {
    const struct {
        std::string url;
        const char* said;
    } cases[] = {
        {bed_.Url("/nothing"), "has no stream at /nothing (404"},
        {"rtsp://127.0.0.1:" + std::to_string(bed_.securePort()) + "/pcmu",
         "wants a user name and password (realm \""},
        {bed_.SecureUrl("/pcmu", "wrong-pa55"), "refused the user name and password (realm \""},
        {"rtsp://127.0.0.1:1/pcmu", "cannot connect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const ToolRun run = RunTool(Tool("qvplay", {"--quiet", c.url}, {"QVAUDIO_DRIVER=null"}));
        EXPECT_EQ(run.exitCode, 75) << run.out << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("pa55"), std::string::npos) << run.err;
    }
}

TEST_F(RtspServed, ARedirectIsFollowedAndALoopOfThemIsNot) {
    CBadRtspServer moved(CBadRtspServer::Kind::kRedirect, bed_.Url("/pcmu"));
    const std::string played = dir_ + "/played-redirect.wav";
    const ToolRun run = RunTool(
        Tool("qvplay",
             {"--quiet", "--idle=1", "rtsp://127.0.0.1:" + std::to_string(moved.port()) + "/old"},
             {"QVAUDIO_DRIVER=wav:" + played}));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.err.find(bed_.Url("/pcmu")), std::string::npos) << run.err;
    const Summary s = ParseSummary(run.out);
    ExpectAllPieces(Reference("pcmu"), qvtest::WavDataSamples(played), s, run.out);

    CBadRtspServer loop(CBadRtspServer::Kind::kRedirect);
    const ToolRun looped = RunTool(
        Tool("qvplay", {"--quiet", "rtsp://127.0.0.1:" + std::to_string(loop.port()) + "/x"},
             {"QVAUDIO_DRIVER=null"}));
    EXPECT_EQ(looped.exitCode, 75) << looped.err;
    EXPECT_NE(looped.err.find("a redirect that cannot be followed"), std::string::npos)
        << looped.err;
}

TEST_F(RtspServed, AServerRestartedMidStreamIsAskedAgainAndPlaysOn) {
    const std::string played = dir_ + "/played-restart.wav";
    int out = -1;
    int err = -1;
    const pid_t pid = StartTool(
        Tool("qvplay", {"--quiet", "--stats", "--reconnect", "--idle=1", bed_.Url("/pcmu")},
             {"QVAUDIO_DRIVER=wav:" + played}),
        &out, &err);
    ASSERT_GT(pid, 0);
    std::string said;
    // A second of the stream has played: the server goes, and comes back
    // on its port.
    ASSERT_TRUE(WaitForText(out, "qvplay: 1.0 s:", 20000, &said)) << said;
    const int port = bed_.port();
    bed_.Stop();
    std::string error;
    ASSERT_TRUE(bed_.Start(files_, port, &error)) << error;
    std::string errSaid;
    ASSERT_TRUE(WaitForText(err, "the stream is back", 30000, &errSaid)) << errSaid;
    const ToolRun run = FinishTool(pid, out, err, errSaid);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("RTSP: 1 reconnections"), std::string::npos) << run.out;
    const Summary s = ParseSummary(run.out);
    // The second session is a new stream to the receiver, and all of the
    // file plays again in it.
    EXPECT_GE(s.restarts, 1) << run.out;
    ExpectAllPieces(Reference("pcmu"), qvtest::WavDataSamples(played), s, run.out);
}

// The recording against the speech: the best correlation over a window of
// lags (the server's start, a packet or two either way; a decoder's delay).
double BestCorrelation(const Samples& speech, const Samples& recorded, long lags = 800) {
    double best = 0;
    for (long lag = -lags; lag <= lags; ++lag) {
        double sum = 0, a2 = 0, b2 = 0;
        for (size_t i = 0; i < speech.size(); ++i) {
            const long j = long(i) + lag;
            if (j < 0 || j >= long(recorded.size()))
                continue;
            sum += double(speech[i]) * recorded[size_t(j)];
            a2 += double(speech[i]) * speech[i];
            b2 += double(recorded[size_t(j)]) * recorded[size_t(j)];
        }
        if (a2 > 0 && b2 > 0)
            best = std::max(best, sum / std::sqrt(a2 * b2));
    }
    return best;
}

// Each back channel the test bed offers: how many samples a recorded byte
// holds, and how the recording becomes 16-bit samples again (by tools
// other than ours: sox for G.711, ffmpeg's G.726 for G.726, which the test
// bed records in ffmpeg's big-endian order whichever order was sent).
struct BackChannelCase {
    const char* path;
    const char* transport;  // each codec goes one way; the way is codec-blind
    size_t samplesPerByte;
    const char* decode;  // the recording's path is added, then the output's
};

const BackChannelCase kBackChannels[] = {
    {"pcmu", "tcp", 1, "sox -t raw -r 8000 -c 1 -e u-law %s -t raw -e signed -b 16 %s"},
    {"pcma", "udp", 1, "sox -t raw -r 8000 -c 1 -e a-law %s -t raw -e signed -b 16 %s"},
    {"g726", "udp", 4,
     "ffmpeg -nostdin -loglevel error -y -f g726 -code_size 2 -sample_rate 8000 -i %s "
     "-f s16le %s"},
    {"g726-aal2", "tcp", 4,
     "ffmpeg -nostdin -loglevel error -y -f g726 -code_size 2 -sample_rate 8000 -i %s "
     "-f s16le %s"},
};

// Waits until the back channel of c has recorded at least samples, and
// returns what it recorded, decoded; the size it came to in *bytes.
Samples RecordedSound(const CRtspTestBed& bed, const BackChannelCase& c, size_t samples,
                      const std::string& decoded, size_t* bytes) {
    const std::string recording = bed.Recording(c.path);
    // The server writes what came as it comes: wait for all of it.
    struct stat st {};
    EXPECT_TRUE(qvtest::Eventually([&] {
        return stat(recording.c_str(), &st) == 0 &&
               size_t(st.st_size) * c.samplesPerByte >= samples;
    })) << st.st_size;
    *bytes = size_t(st.st_size);
    char command[512];
    std::snprintf(command, sizeof command, c.decode, recording.c_str(), decoded.c_str());
    EXPECT_EQ(Shell(command), 0) << command;
    return qvtest::SamplesOf(qvtest::ReadRawFile(decoded));
}

// A sweep under the noise, so that the sound is speech-like in having a
// shape, and the lag is found from the noise.
Samples SpeechLike(size_t count, uint32_t seed) {
    Samples speech = qvtest::FarNoise(count, seed);
    for (size_t i = 0; i < speech.size(); ++i)
        speech[i] = int16_t(speech[i] / 2 + 8000 * std::sin(double(i) * double(i) * 1e-6));
    return speech;
}

TEST_F(RtspServed, TheBackChannelsRecordingMatchesTheSpeechAndLastsAsLongAsItWasSent) {
    const Samples speech = SpeechLike(kPieces * kPieceSamples, 4242);
    const std::string wav = dir_ + "/speech.wav";
    qvtest::WriteRawSamples(dir_ + "/speech.raw", speech);
    ASSERT_EQ(Shell("sox -t raw -r 8000 -c 1 -e signed -b 16 " + dir_ + "/speech.raw " + wav), 0);
    for (const BackChannelCase& c : kBackChannels) {
        SCOPED_TRACE(std::string(c.path) + " over " + c.transport);
        const ToolRun run =
            RunTool(Tool("qvtalk",
                         {"--rtsp=" + bed_.Url("/talk/" + std::string(c.path)),
                          "--transport=" + std::string(c.transport), "--from=" + wav},
                         {"QVAUDIO_DRIVER=null"}));
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        size_t bytes = 0;
        const Samples recorded =
            RecordedSound(bed_, c, speech.size(), dir_ + "/recorded-" + c.path + ".raw", &bytes);
        EXPECT_EQ(bytes * c.samplesPerByte, speech.size());
        EXPECT_GE(BestCorrelation(speech, recorded), 0.9);
    }
}

// The microphone's sound (the wav driver's input) in the talk channel's
// own encoding, G.726 as well as G.711, reaches the server as spoken, for
// as long as qvtalk says it sent (the first 1.5 s of the speech).
TEST_F(RtspServed, TheTalkChannelsOwnEncodingReachesTheBackChannel) {
    const Samples speech = SpeechLike(kPieces * kPieceSamples, 2424);
    const std::string wav = dir_ + "/microphone.wav";
    qvtest::WriteRawSamples(dir_ + "/microphone.raw", speech);
    ASSERT_EQ(Shell("sox -t raw -r 8000 -c 1 -e signed -b 16 " + dir_ + "/microphone.raw " + wav),
              0);
    for (const BackChannelCase& c : kBackChannels) {
        SCOPED_TRACE(std::string(c.path) + " over " + c.transport);
        const ToolRun run =
            RunTool(Tool("qvtalk",
                         {"--rtsp=" + bed_.Url("/talk/" + std::string(c.path)),
                          "--transport=" + std::string(c.transport), "--seconds=1.5"},
                         {"QVAUDIO_DRIVER=wav:" + dir_ + "/unplayed.wav,in=" + wav}));
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        long packets = -1;
        double seconds = -1;
        ASSERT_EQ(
            ScanLine(run.out, " packets, ", "qvtalk: %ld packets, %lf s of", &packets, &seconds), 2)
            << run.out;
        // On a busy machine the microphone may have delivered less than
        // the speech in the time; what came is compared.
        ASSERT_GE(seconds, 0.5) << run.out;
        size_t bytes = 0;
        const Samples recorded = RecordedSound(bed_, c, size_t(seconds * 8000 + 0.5),
                                               dir_ + "/microphone-" + c.path + ".raw", &bytes);
        EXPECT_EQ(bytes * c.samplesPerByte, size_t(seconds * 8000 + 0.5));
        EXPECT_GE(BestCorrelation(speech, recorded), 0.9);
    }
}

// From the talk channel itself: the null driver's microphone records
// silence, which reaches the server as silence, as long as qvtalk says.
TEST_F(RtspServed, TheBackChannelCarriesTheTalkChannelsSound) {
    const ToolRun run = RunTool(Tool("qvtalk", {"--rtsp=" + bed_.Url("/talk/pcmu"), "--seconds=1"},
                                     {"QVAUDIO_DRIVER=null"}));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    long packets = -1;
    double seconds = -1;
    ASSERT_EQ(ScanLine(run.out, " packets, ", "qvtalk: %ld packets, %lf s of", &packets, &seconds),
              2)
        << run.out;
    EXPECT_GE(seconds, 0.5) << run.out;
    const size_t sent = size_t(seconds * 8000 + 0.5);
    struct stat st {};
    EXPECT_TRUE(qvtest::Eventually([&] {
        return stat(bed_.Recording("pcmu").c_str(), &st) == 0 && size_t(st.st_size) >= sent;
    })) << st.st_size;
    EXPECT_EQ(size_t(st.st_size), sent);
    const Bytes codes = qvtest::ReadRawFile(bed_.Recording("pcmu"));
    // Mu-law's two codes of zero and the steps beside them.
    EXPECT_EQ(
        std::count_if(codes.begin(), codes.end(), [](uint8_t c) { return (c & 0x7F) < 0x7C; }), 0);
}

// A camera ends a session that hears no request within its timeout. With
// a 2 s timeout, qvplay's session (UDP) lives through a stream three
// timeouts long and plays all of it; a client that sends nothing after
// PLAY loses its session. (GStreamer keeps a TCP session while its
// connection is open, so only UDP can show it.)
// AAC from the talk channel's own encoder (8 kHz, as the back channel's
// config asks), one access unit a packet: GStreamer's decoding of what the
// server received is the microphone's sound, a frame (the decoder's delay)
// late, and as long as qvtalk says it sent. A file is refused: qvtalk has
// no AAC encoder of its own.
TEST_F(RtspServed, TheTalkChannelsAacReachesTheBackChannel) {
    Samples sweep(kPieces * kPieceSamples);
    for (size_t i = 0; i < sweep.size(); ++i)
        sweep[i] = int16_t(12000 * std::sin(double(i) * double(i) * 1e-5));
    const std::string wav = dir_ + "/sweep.wav";
    qvtest::WriteRawSamples(dir_ + "/sweep.raw", sweep);
    ASSERT_EQ(Shell("sox -t raw -r 8000 -c 1 -e signed -b 16 " + dir_ + "/sweep.raw " + wav), 0);
    const ToolRun run = RunTool(Tool("qvtalk", {"--rtsp=" + bed_.Url("/talk/aac"), "--seconds=1.5"},
                                     {"QVAUDIO_DRIVER=wav:" + dir_ + "/unplayed.wav,in=" + wav}));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    long packets = -1;
    double seconds = -1;
    ASSERT_EQ(ScanLine(run.out, " packets, ", "qvtalk: %ld packets, %lf s of", &packets, &seconds),
              2)
        << run.out;
    ASSERT_GT(packets, 0) << run.out;
    const size_t sent = size_t(packets) * 1024;
    EXPECT_EQ(size_t(seconds * 8000 + 0.5), sent) << run.out;
    const std::string recording = bed_.Recording("aac");
    struct stat st {};
    EXPECT_TRUE(qvtest::Eventually([&] {
        return stat(recording.c_str(), &st) == 0 && size_t(st.st_size) >= 2 * sent;
    })) << st.st_size;
    EXPECT_EQ(size_t(st.st_size), 2 * sent);
    EXPECT_GE(BestCorrelation(sweep, qvtest::SamplesOf(qvtest::ReadRawFile(recording)), 2048), 0.9);

    const ToolRun file = RunTool(Tool(
        "qvtalk", {"--rtsp=" + bed_.Url("/talk/aac"), "--from=" + wav}, {"QVAUDIO_DRIVER=null"}));
    EXPECT_EQ(file.exitCode, 64) << file.out << file.err;
    EXPECT_NE(file.err.find("asks for AAC"), std::string::npos) << file.err;
}

TEST(RtspKeepAlive, QvplayKeepsAnExpiringSessionAndASilentClientLosesIt) {
    constexpr int kTimeoutSeconds = 2;
    constexpr size_t kStreamPieces = 3 * kTimeoutSeconds * 8000 / kPieceSamples;
    const std::string dir = qvtest::MakeScratchDir("rtsp-expiring");
    qvtest::WriteRawSamples(dir + "/source.raw",
                            qvtest::FarNoise(kStreamPieces * kPieceSamples, 99));
    const std::string raw = "-t raw -r 8000 -c 1 ";
    ASSERT_EQ(Shell("sox -D " + raw + "-e signed -b 16 " + dir + "/source.raw -r 8000 -c 1 -e " +
                    "u-law " + dir + "/long.wav"),
              0);
    ASSERT_EQ(Shell("sox " + dir + "/long.wav " + raw + "-e signed -b 16 " + dir + "/long.ref"), 0);
    CRtspTestBed bed(qvtest::MakeScratchDir("rtsp-expiring-record"), kTimeoutSeconds);
    std::string error;
    ASSERT_TRUE(bed.Start({"pcmu=" + dir + "/long.wav"}, 0, &error)) << error;

    const std::string played = dir + "/played.wav";
    const ToolRun run =
        RunTool(Tool("qvplay", {"--quiet", "--idle=1", "--transport=udp", bed.Url("/pcmu")},
                     {"QVAUDIO_DRIVER=wav:" + played}));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ExpectAllPieces(qvtest::SamplesOf(qvtest::ReadRawFile(dir + "/long.ref")),
                    qvtest::WavDataSamples(played), ParseSummary(run.out), run.out, kStreamPieces);
    EXPECT_EQ(bed.ExpiredSessions(), 0);

    RtspUrl url;
    ASSERT_TRUE(ParseRtspUrl(bed.Url("/pcmu"), &url, &error)) << error;
    CRtspSession silent(url, RtspTransport::kUdp, false, 5000);
    ASSERT_TRUE(silent.Open(&error)) << error;
    EXPECT_TRUE(qvtest::Eventually([&] {
        std::string packet;
        while (silent.Next(10, &packet, &error) == CRtspSession::Poll::kPacket) {
        }
        return bed.ExpiredSessions() == 1;
    }));
}

TEST(RtspBadServers, EachEndsInAClearErrorWithinTheTimeout) {
    const struct {
        CBadRtspServer::Kind kind;
        std::string user;
        const char* said;
    } cases[] = {
        {CBadRtspServer::Kind::kGarbage, "", "reply is not RTSP"},
        {CBadRtspServer::Kind::kAlways401, "someone:pa55",
         "refused the user name and password (realm \"loop\")"},
        {CBadRtspServer::Kind::kAlways401, "", "wants a user name and password (realm \"loop\")"},
        {CBadRtspServer::Kind::kSilent, "", "no answer within 5000 ms"},
        {CBadRtspServer::Kind::kHugeDescription, "", "more than the 64 KiB"},
        {CBadRtspServer::Kind::kCloseAtOnce, "", "closed the connection"},
        {CBadRtspServer::Kind::kNoMedia, "", "no RTP came within 5 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        CBadRtspServer server(c.kind);
        const std::string url = "rtsp://" + (c.user.empty() ? "" : c.user + "@") +
                                "127.0.0.1:" + std::to_string(server.port()) + "/stream";
        const ToolRun run = RunTool(Tool("qvplay", {"--quiet", url}, {"QVAUDIO_DRIVER=null"}));
        EXPECT_EQ(run.exitCode, 75) << run.out << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("pa55"), std::string::npos) << run.err;
        // A server that always refuses is asked twice at most, not for ever.
        if (c.kind == CBadRtspServer::Kind::kAlways401) {
            EXPECT_LE(server.requests(), 2);
        }
    }
}

}  // namespace
