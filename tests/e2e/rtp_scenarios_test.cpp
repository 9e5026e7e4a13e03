// qvplay's RTP receiver against a scripted sender on loopback: what a bad
// network or a restarting sender does to a stream, and what qvplay must
// play and report. Each scenario sends 150 AMR frames (3 s) at their pace;
// qvplay plays them through the null driver.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "amr_dec.h"
#include "amr_files.h"
#include "free_udp_port.h"
#include "rtp_packet.h"
#include "svg_values.h"
#include "tool_process.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// With kFrameMs this fixes the length of a run: 150 frames of 20 ms are 3 s. SampleFrames stops at
// this count, and Stream indexes that many frames, so the sample file must hold at least 150.
constexpr int kFrames = 150;
constexpr int kFrameMs = 20;

std::vector<Bytes> SampleFrames() {
    std::ifstream in(ToolPath("sample/sample.amr"), std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), {}};
    std::vector<Bytes> frames;
    // The frames start after the 6 bytes of the AMR file magic. Each begins with a one-byte header
    // that names its length, so the walk goes from header to header, and a frame is kept with its
    // header in front, as Packet expects.
    for (size_t pos = 6; pos < file.size() && frames.size() < size_t(kFrames);) {
        const size_t size = 1 + size_t(AMR_Get_Length(0, file[pos]));
        frames.emplace_back(file.begin() + long(pos), file.begin() + long(pos + size));
        pos += size;
    }
    return frames;
}

// One AMR frame in an octet-aligned RTP packet (RFC 4867): CMR, TOC, frame.
Bytes Packet(const Bytes& frame, uint16_t seq, uint32_t ts, uint32_t ssrc) {
    // Payload type 97 is a dynamic one and says nothing about the codec by itself, which is why
    // the AMR scenarios name it with --codec=amr.
    Bytes p = RtpHeader12(97, seq, ts, ssrc);
    p.push_back(0xF0);
    // The storage header and the TOC entry share their layout. The mask keeps the frame type and
    // quality bits, and clears the padding and the top bit, which in a TOC would announce another
    // frame after this one.
    p.push_back(uint8_t(frame[0] & 0x7C));
    p.insert(p.end(), frame.begin() + 1, frame.end());
    return p;
}

// A datagram at a time (ms from the start of sending).
struct Send {
    // PlayScript sends in the order of the vector and does not sort, so a scenario that changes a
    // time must put the script back in time order itself.
    int64_t atMs;
    Bytes bytes;
};

// A count stays at -1 until its line is scanned, so missing output cannot pass for a zero.
// restarts begins at 0 instead, so a run that prints no such line counts as having had none.
struct Report {
    long fed = -1, played = -1, inOrder = -1, missing = -1, late = -1, reordered = -1,
         duplicates = -1, bad = -1, restarts = 0;
    double seconds = -1;
};

// For each line of the report, the first text picks the line and the second is the scanf pattern
// that reads it. A change in qvplay's wording must be followed in both.
Report Parse(const std::string& out) {
    Report r;
    ScanLine(out, "frames: ", "frames: %ld fed, %ld played", &r.fed, &r.played);
    ScanLine(out, "packets in order",
             "RTP: %ld packets in order, %ld missing, %ld late, %ld reordered, %ld duplicates, "
             "%ld not understood",
             &r.inOrder, &r.missing, &r.late, &r.reordered, &r.duplicates, &r.bad);
    ScanLine(out, "restarts", "RTP: %ld restarts", &r.restarts);
    // The starred fields are skipped: the name up to the colon and the seconds of sound. Only the
    // time the run took is stored.
    ScanLine(out, "of sound in", "qvplay: %*[^:]: %*f s of sound in %lf s", &r.seconds);
    return r;
}

using qvtest::FreeUdpPort;

// Runs qvplay on a free port, sends the script at its times (and calls
// during() alongside, for a flood), and returns what qvplay said.
ToolRun PlayScript(
    const std::vector<Send>& script, std::vector<std::string> extra = {"--codec=amr"},
    const std::function<void(int port, const std::atomic<bool>& stop)>& during = {}) {
    // The port is free when asked for but not reserved, so another program can take it before
    // qvplay binds it. That case, exit code 75, is tried again with a new port, three times at
    // most.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = FreeUdpPort();
        std::vector<std::string> args = {"--quiet", "--rtp=" + std::to_string(port), "--idle=0.5"};
        args.insert(args.end(), extra.begin(), extra.end());
        int out = -1, err = -1;
        const pid_t pid = StartTool(Tool("qvplay", args, {"QVAUDIO_DRIVER=null"}), &out, &err);
        std::string seen;
        // Nothing may be sent before the tool listens, since a datagram to an unbound port is lost
        // and would show up as a missing packet. What was read from err while waiting is handed on
        // to FinishTool in seen.
        if (!WaitForText(err, "listening", 5000, &seen)) {
            ToolRun run = FinishTool(pid, out, err, seen);
            if (run.exitCode == 75)
                continue;  // another program took the port first
            // Other early exits are returned as they are, so that the scenario's own checks show
            // the exit code and the output.
            return run;
        }
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::atomic<bool> stop{false};
        std::thread side;
        if (during)
            side = std::thread([&] { during(port, stop); });
        // Send times count from one fixed start, so a delay in one send does not push back those
        // after it. An entry whose time has already passed goes out at once.
        const auto start = Clock::now();
        for (const Send& d : script) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(d.atMs));
            sendto(s, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
        }
        // The flag must be set before the join: a side sender such as the flood loops until it
        // sees it, and the thread uses stop and port by reference, so it has to end before they go
        // out of scope.
        stop = true;
        if (side.joinable())
            side.join();
        close(s);
        return FinishTool(pid, out, err, seen);
    }
    // Reached only when the port was taken in all three attempts.
    return ToolRun{};
}

// The plain stream: frame i at i * 20 ms, sequence and time stamp from a base.
std::vector<Send> Stream(uint16_t seq0 = 1000, uint32_t ts0 = 5000, uint32_t ssrc = 0x51) {
    // Static, so the sample file is read once and the later calls share the frames.
    static const std::vector<Bytes> frames = SampleFrames();
    std::vector<Send> script;
    for (int i = 0; i < kFrames; ++i) {
        // A 20 ms frame is 160 ticks of the 8 kHz RTP clock. With the default bases, frame 2
        // leaves at 40 ms with sequence 1002 and time stamp 5320. The sequence is cut to 16 bits
        // and so wraps as RTP's does.
        script.push_back({int64_t(i) * kFrameMs, Packet(frames[size_t(i)], uint16_t(seq0 + i),
                                                        ts0 + uint32_t(i) * 160, ssrc)});
    }
    return script;
}

// The sequence number sits in bytes 2 and 3 of the RTP header, high byte first. Scenarios find
// packets by it because positions in the script shift once entries are erased or moved.
uint16_t SeqOf(const Send& s) {
    return uint16_t(s.bytes[2] << 8 | s.bytes[3]);
}

// Rewrites the header in place, high byte first: sequence in bytes 2 and 3, time stamp in 4 to 7,
// SSRC in 8 to 11. Payload type, payload and send time stay as they were.
void Renumber(Send* s, uint16_t seq, uint32_t ts, uint32_t ssrc) {
    s->bytes[2] = uint8_t(seq >> 8), s->bytes[3] = uint8_t(seq);
    for (int i = 0; i < 4; ++i) {
        s->bytes[size_t(4 + i)] = uint8_t(ts >> (24 - 8 * i));
        s->bytes[size_t(8 + i)] = uint8_t(ssrc >> (24 - 8 * i));
    }
}

// The checks shared by the scenarios in which nearly the whole stream should be heard. The ASSERT
// leaves only this helper, so the caller's own checks still run after it fails.
void ExpectMostPlayed(const ToolRun& run, const Report& r) {
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    ASSERT_GE(r.fed, 0) << run.out << run.err;
    // Whole-number arithmetic: 150 * 95 / 100 is 142, so up to 8 frames may go unplayed.
    EXPECT_GE(r.played, kFrames * 95 / 100) << run.out;
    // Never more sound than time passed.
    EXPECT_LE(double(r.played * kFrameMs) / 1000.0, r.seconds + 0.01) << run.out;
}

TEST(RtpScenarios, SequenceJumpOfThirtyThousandRestartsTheStream) {
    std::vector<Send> script = Stream();
    // Only the sequence jumps: packet 50 goes from 1050 to 31050, while its time stamp, 13000, and
    // its SSRC are those it already had. The restart must therefore be recognised from the
    // sequence number alone.
    for (size_t i = 50; i < script.size(); ++i)
        Renumber(&script[i], uint16_t(SeqOf(script[i]) + 30000), 5000 + uint32_t(i) * 160, 0x51);
    const ToolRun run = PlayScript(script);
    const Report r = Parse(run.out);
    ExpectMostPlayed(run, r);
    EXPECT_EQ(r.restarts, 1) << run.out;
    EXPECT_EQ(r.missing, 0) << run.out;
    EXPECT_EQ(r.inOrder, kFrames) << "the first packet of the new sequence is kept";
}

TEST(RtpScenarios, SenderRestartWithNewSsrcAndSequenceIsANewStream) {
    std::vector<Send> script = Stream();
    // Here all three change at once, as with a sender started anew: packet 75 gets sequence 41075,
    // time stamp 90012000 and another SSRC.
    for (size_t i = 75; i < script.size(); ++i)
        Renumber(&script[i], uint16_t(41000 + i), 90000000 + uint32_t(i) * 160, 0x77AA);
    const ToolRun run = PlayScript(script);
    const Report r = Parse(run.out);
    ExpectMostPlayed(run, r);
    EXPECT_EQ(r.restarts, 1) << run.out;
    EXPECT_EQ(r.missing, 0) << run.out;
    EXPECT_EQ(r.inOrder, kFrames) << run.out;
}

TEST(RtpScenarios, ReorderingWithinFivePacketsIsPutBackInOrder) {
    // Each group of five leaves together, shuffled, as packets in flight
    // on two paths do.
    std::vector<Send> script = Stream();
    // A fixed seed, so the shuffles are the same from run to run.
    std::mt19937 rng(7);
    for (size_t g = 0; g + 5 <= script.size(); g += 5) {
        std::shuffle(script.begin() + long(g), script.begin() + long(g + 5), rng);
        // The shuffle moved the send times along with the packets, so they are set again in the
        // new order: the group starting at packet 5 leaves at 100, 101, 102, 103 and 104 ms.
        for (size_t k = 0; k < 5; ++k)
            script[g + k].atMs = int64_t(g) * kFrameMs + int64_t(k);
    }
    const ToolRun run = PlayScript(script);
    const Report r = Parse(run.out);
    ExpectMostPlayed(run, r);
    EXPECT_GT(r.reordered, 10) << run.out;
    EXPECT_EQ(r.missing, 0) << run.out;
    EXPECT_EQ(r.late, 0) << run.out;
    EXPECT_EQ(r.inOrder, kFrames) << run.out;
}

TEST(RtpScenarios, DuplicatesAreDroppedAndCounted) {
    std::vector<Send> script;
    for (const Send& s : Stream()) {
        // The original goes first and its copies 1 and 2 ms later, well before the next packet at
        // 20 ms, so the script stays in time order without a sort.
        script.push_back(s);
        script.push_back({s.atMs + 1, s.bytes});
        if (SeqOf(s) % 10 == 0)
            script.push_back({s.atMs + 2, s.bytes});
    }
    const ToolRun run = PlayScript(script);
    const Report r = Parse(run.out);
    ExpectMostPlayed(run, r);
    // One copy of each of the 150 packets, and a second copy of the 15 whose sequence number ends
    // in 0 (1000 to 1140): 165 in all.
    EXPECT_EQ(r.duplicates, kFrames + kFrames / 10) << run.out;
    EXPECT_EQ(r.inOrder, kFrames) << run.out;
}

TEST(RtpScenarios, LossesAndALatePacketAreToldApart) {
    std::vector<Send> script = Stream();
    // Packets 30..32 never come; packet 60 comes 200 ms late.
    script.erase(script.begin() + 30, script.begin() + 33);
    auto late =
        std::find_if(script.begin(), script.end(), [](const Send& s) { return SeqOf(s) == 1060; });
    // Packet 60 moves from 1200 to 1400 ms, which is also the time of packet 70. The sort is
    // stable, so it goes out just before that one, after 61 to 69 have gone.
    late->atMs += 200;
    std::stable_sort(script.begin(), script.end(),
                     [](const Send& a, const Send& b) { return a.atMs < b.atMs; });
    const ToolRun run = PlayScript(script);
    const Report r = Parse(run.out);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(r.missing, 3) << run.out;
    EXPECT_EQ(r.late, 1) << run.out;
    // Three never sent and one too late leave 146. The late packet counts as late and not as
    // missing, so the two figures do not overlap.
    EXPECT_EQ(r.inOrder, kFrames - 4) << run.out;
    EXPECT_GE(r.played, (kFrames - 4) * 95 / 100) << run.out;
}

TEST(RtpScenarios, GarbageIsRefusedAndTheStreamPlays) {
    std::vector<Send> script;
    std::mt19937 rng(11);
    int garbage = 0;
    for (const Send& s : Stream()) {
        script.push_back(s);
        Bytes junk(1 + rng() % 300);
        for (uint8_t& b : junk)
            b = uint8_t(rng());
        // The version is the top two bits of the first byte. Clearing them keeps random bytes from
        // ever forming a valid header, without which the exact count of refused packets below
        // would not hold.
        junk[0] &= 0x3F;  // never version 2
        script.push_back({s.atMs + 1, junk});
        // Takes 1 to 11 bytes of a real packet, always short of the 12-byte RTP header, so it is
        // refused although its version bits are right.
        const Bytes cut(s.bytes.begin(), s.bytes.begin() + 1 + long(rng() % 11));  // no header
        script.push_back({s.atMs + 2, cut});
        garbage += 2;
    }
    const ToolRun run = PlayScript(script);
    const Report r = Parse(run.out);
    ExpectMostPlayed(run, r);
    EXPECT_EQ(r.bad, garbage) << run.out;
    EXPECT_EQ(r.inOrder, kFrames) << run.out;
}

TEST(RtpScenarios, AStreamOfAnotherStaticTypeIsNamedAndEndsAfterItsIdleTime) {
    std::vector<Send> script = Stream();
    // This byte holds the marker bit and the payload type; 3 leaves the marker clear.
    for (Send& s : script)
        s.bytes[1] = 3;  // GSM
    // These options replace the default list, so no --codec is given and the receiver has to go by
    // the payload type alone.
    const ToolRun run = PlayScript(script, {"--seconds=10"});
    EXPECT_EQ(run.exitCode, 65) << run.out << run.err;
    EXPECT_NE(run.err.find("payload type 3 is GSM"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("not one packet was understood"), std::string::npos) << run.err;
    EXPECT_EQ(Parse(run.out).bad, kFrames) << run.out;
}

// G.711 packets of `codes` codes each, 3 s of them, of one payload type.
std::vector<Send> G711Stream(uint8_t type, size_t codes) {
    std::vector<Send> script;
    // G.711 has 8 codes to the millisecond, so 160 codes last 20 ms and 320 last 40 ms. codes must
    // be at least 8: below that packetMs is 0 and the loop would not end.
    const int packetMs = int(codes / 8);
    for (int i = 0; i * packetMs < kFrames * kFrameMs; ++i) {
        // The time stamp counts codes, so it advances by a packet's worth, while the sequence
        // advances by one.
        Bytes p = RtpHeader12(type, uint16_t(700 + i), 9000 + uint32_t(i * codes), 0x711);
        for (size_t c = 0; c < codes; ++c)
            p.push_back(uint8_t(0x10 + (i * 7 + c) % 0x60));
        script.push_back({int64_t(i) * packetMs, p});
    }
    return script;
}

TEST(RtpScenarios, G711PlaysByItsStaticTypeOrByName) {
    const struct {
        uint8_t type;
        size_t codes;  // a packet's
        std::vector<std::string> options;
    } cases[] = {
        {0, 160, {}},                 // PCMU found by itself
        {8, 160, {}},                 // PCMA found by itself
        {8, 320, {}},                 // 40 ms packets: two frames each
        {97, 160, {"--codec=pcmu"}},  // a dynamic type, named
        {96, 160, {"--codec=pcma"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << ", " << c.codes << " codes");
        const std::vector<Send> script = G711Stream(c.type, c.codes);
        const ToolRun run = PlayScript(script, c.options);
        const Report r = Parse(run.out);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        // The packets in order depend on the packet size, 150 of 160 codes or 75 of 320, but the
        // frames fed are 150 either way, as a 40 ms packet is split in two.
        EXPECT_EQ(r.inOrder, long(script.size())) << run.out;
        EXPECT_EQ(r.fed, long(kFrames)) << run.out;  // 20 ms frames
        EXPECT_GE(r.played, kFrames * 95 / 100) << run.out;
        long in = -1, refused = -1;
        ScanLine(run.out, "handle: ", "handle: %ld in, %ld refused", &in, &refused);
        EXPECT_EQ(in, long(kFrames)) << run.out;
        EXPECT_EQ(refused, 0) << run.out;
    }
}

TEST(RtpScenarios, AFloodDoesNotHoldTheToolPastItsTimeOrItsStream) {
    // Besides the stream, a second sender fires packets of another source,
    // each a stray, at some 20000 a second.
    const auto flood = [](int port, const std::atomic<bool>& stop) {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const Bytes frame(32, 0x3C);
        uint16_t seq = 0;
        while (!stop) {
            for (int i = 0; i < 20; ++i) {
                // The step is odd, so the 16-bit sequence runs through all its values before one
                // repeats, and neighbouring packets are always 7919 apart.
                seq = uint16_t(seq + 7919);  // never two in order
                const Bytes p = Packet(frame, seq, seq * 160u, 0xF100D);
                sendto(s, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
            // Twenty packets and then a pause of at least 1 ms: 20000 a second is the ceiling. The
            // stop flag is looked at between bursts, so the join waits for one burst at most.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        close(s);
    };
    std::vector<Send> script = Stream();
    const auto start = Clock::now();
    const ToolRun run = PlayScript(script, {"--codec=amr", "--seconds=2.5"}, flood);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    const Report r = Parse(run.out);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_LE(r.seconds, 2.6) << run.out;
    // PlayScript sends the whole script even after the tool has stopped, and the last packet
    // leaves at 2980 ms. That leaves about a second for starting the tool and collecting its
    // output.
    EXPECT_LT(took, 4.0) << "the stream is 3 s; qvplay stopped at 2.5 s";
    // What played in 2.5 s: the stream was never starved by the flood.
    EXPECT_GE(r.played, (2500 / kFrameMs - 20) * 95 / 100) << run.out;
}

}  // namespace

namespace {

// env looks the program up on the PATH. A program that is not installed makes env exit with 127,
// so the caller's check of the exit code fails.
ToolRun RunCommand(std::vector<std::string> argv) {
    ToolCommand c;
    c.argv = {"/usr/bin/env"};
    c.argv.insert(c.argv.end(), argv.begin(), argv.end());
    return RunTool(c);
}

TEST(Timeline, TheChartParsesRendersAndCarriesTheRunsValues) {
    std::vector<Send> script = Stream();
    script.erase(script.begin() + 30, script.begin() + 33);  // three lost
    auto late =
        std::find_if(script.begin(), script.end(), [](const Send& s) { return SeqOf(s) == 1060; });
    late->atMs += 200;                              // one late
    // Only the bytes change places, so the send times stay in order. With three packets erased
    // before them, positions 90 and 91 hold sequence numbers 1093 and 1094.
    std::swap(script[90].bytes, script[91].bytes);  // one reordered
    std::stable_sort(script.begin(), script.end(),
                     [](const Send& a, const Send& b) { return a.atMs < b.atMs; });
    const std::string dir = qvtest::MakeScratchDir("timeline");
    const std::string svgPath = dir + "/run.svg";
    const ToolRun run = PlayScript(script, {"--codec=amr", "--timeline=" + svgPath});
    // An ASSERT, because without a finished run there may be no chart for the steps below to read.
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const Report r = Parse(run.out);

    // Two separate checks: xmllint shows that the chart is well-formed XML, rsvg-convert that it
    // can be drawn.
    const ToolRun xml = RunCommand({"xmllint", "--noout", svgPath});
    EXPECT_EQ(xml.exitCode, 0) << xml.err;
    const ToolRun png = RunCommand({"rsvg-convert", "-o", dir + "/run.png", svgPath});
    EXPECT_EQ(png.exitCode, 0) << png.err;
    std::ifstream pngFile(dir + "/run.png", std::ios::binary);
    char magic[4] = {};
    pngFile.read(magic, 4);
    // A PNG file opens with a byte that is not text, followed by these three letters, so the
    // comparison starts at the second byte.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");

    std::ifstream in(svgPath);
    const std::string svg{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(qvtest::SvgAttribute(svg, "start-reserve", "data-value"), "8");
    EXPECT_EQ(qvtest::SvgAttribute(svg, "skip-bound", "data-value"), "68");
    // Marked when their turn came: the three lost and the one that came late.
    EXPECT_EQ(qvtest::SvgAttribute(svg, "marks-lost", "data-total"), "4");
    EXPECT_EQ(qvtest::SvgAttribute(svg, "marks-late", "data-total"), "1");
    EXPECT_EQ(qvtest::SvgAttribute(svg, "marks-reordered", "data-total"),
              std::to_string(r.reordered));
    // The report says 3 where the chart marks 4 as lost: the late packet had its mark when its
    // turn passed, but the report counts it as late only.
    EXPECT_EQ(r.missing, 3) << run.out;
    EXPECT_EQ(r.late, 1) << run.out;
    // The level series: times rising over the run, the store filling up to
    // its reserve and empty at the end.
    std::istringstream values(qvtest::SvgAttribute(svg, "held", "data-values"));
    std::string pair;
    long lastMs = -1, peak = 0, last = -1, points = 0;
    // The series is a list of time:level pairs with spaces between them; 120:8 would mean 8 held
    // at 120 ms.
    while (values >> pair) {
        const size_t colon = pair.find(':');
        const long ms = std::stol(pair.substr(0, colon));
        last = std::stol(pair.substr(colon + 1));
        // Strictly rising, so two points may not share a time. lastMs starts at -1 so that a first
        // point at 0 passes.
        EXPECT_GT(ms, lastMs);
        lastMs = ms;
        peak = std::max(peak, last);
        ++points;
    }
    EXPECT_GT(points, 50);
    // At least the start reserve of 8 checked above: the store has to fill that far at some moment
    // of the run.
    EXPECT_GE(peak, 8);
    EXPECT_EQ(last, 0) << "the store empty at the end\n" << run.out;
    // Ties the chart's time axis to the report: the last point must lie within 0.2 s of the length
    // the tool printed.
    EXPECT_NEAR(double(lastMs) / 1000.0, r.seconds, 0.2);
}

}  // namespace
