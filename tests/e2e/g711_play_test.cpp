// qvplay with G.711: raw mu-law and A-law files through the wav driver,
// compared piece by piece with sox's own decoding of the same file, and the
// handle's statistics in the summary, once a second and in the timeline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "amr_files.h"
#include "svg_values.h"
#include "raw_samples.h"
#include "tool_process.h"

namespace {

using Bytes = qvtest::RawBytes;
using Samples = qvtest::RawSamples;

constexpr size_t kPieceSamples = 160;  // 20 ms: one frame as qvplay cuts G.711
// Together 24000 samples, which is also 24000 bytes of G.711.
constexpr size_t kPieces = 150;        // 3 s

// Gives back the raw status from std::system; the tests rely only on 0 meaning success.
int Shell(const std::string& command) {
    return std::system(command.c_str());
}

// Starts at -1, which no real count can be, so a summary line that was not found fails the checks
// instead of passing as zeros.
struct HandleLine {
    long in = -1, refused = -1, undecodable = -1, played = -1, skipped = -1, dropped = -1;
};

HandleLine ParseHandle(const std::string& out) {
    HandleLine h;
    ScanLine(out, "handle: ",
             "handle: %ld in, %ld refused, %ld undecodable, %ld played, %ld skipped, %ld dropped",
             &h.in, &h.refused, &h.undecodable, &h.played, &h.skipped, &h.dropped);
    return h;
}

// One way of telling qvplay the law: by the file's extension alone, or by options when the
// extension does not say.
struct LawCase {
    const char* law;       // sox's encoding name
    std::string fileName;  // what the raw file is called
    std::vector<std::string> options;
};

TEST(G711Files, EachWayOfNamingALawPlaysWhatSoxDecodes) {
    const LawCase cases[] = {
        {"u-law", "speech.ul", {}},
        {"a-law", "speech.al", {}},
        {"u-law", "speech.raw", {"--format=pcmu"}},
        {"a-law", "speech.raw", {"--codec=pcma"}},
        {"u-law", "speech.g711", {"--codec=pcmu", "--file-mode"}},
    };
    for (const LawCase& c : cases) {
        SCOPED_TRACE(c.fileName + " " + c.law);
        const std::string dir = qvtest::MakeScratchDir("g711-file");
        // Noise makes the 20 ms pieces differ from one another. In a steady tone they could be
        // alike, and a piece found would not prove its place.
        qvtest::WriteRawSamples(dir + "/source.raw",
                                qvtest::FarNoise(kPieces * kPieceSamples, 12345));
        // Raw files have no header, so sox needs these settings for its input and its output
        // alike.
        const std::string raw = "-t raw -r 8000 -c 1 ";
        ASSERT_EQ(Shell("sox " + raw + "-e signed -b 16 " + dir + "/source.raw " + raw + "-e " +
                        c.law + " " + dir + "/" + c.fileName),
                  0);
        // Decoding the compressed file again puts the law's rounding into the reference, so the
        // played samples can be compared exactly and not within a tolerance.
        ASSERT_EQ(Shell("sox " + raw + "-e " + c.law + " " + dir + "/" + c.fileName + " " + raw +
                        "-e signed -b 16 " + dir + "/reference.raw"),
                  0);
        const Samples reference = qvtest::SamplesOf(qvtest::ReadRawFile(dir + "/reference.raw"));
        ASSERT_EQ(reference.size(), kPieces * kPieceSamples);

        std::vector<std::string> args = {"--quiet", dir + "/" + c.fileName};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run =
            RunTool(Tool("qvplay", args, {"QVAUDIO_DRIVER=wav:" + dir + "/played.wav"}));
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        const HandleLine h = ParseHandle(run.out);
        // One byte a sample, so 24000 bytes cut into pieces of 160 make 150 frames.
        EXPECT_EQ(h.in, long(kPieces)) << run.out;
        EXPECT_EQ(h.refused, 0) << run.out;
        EXPECT_EQ(h.undecodable, 0) << run.out;
        // Every piece played exactly as sox decodes it, unless the handle
        // says it let that frame go (a stalled machine).
        const size_t found = qvtest::PiecesInOrder(
            reference, qvtest::WavDataSamples(dir + "/played.wav"), kPieceSamples);
        // Without this, a run that let go of all 150 frames would still satisfy the sum below.
        EXPECT_GT(found, 0u);
        // Missing pieces must be accounted for: 148 found needs 2 skipped or dropped.
        EXPECT_EQ(found + size_t(h.skipped + h.dropped), kPieces) << run.out;
    }
}

// The files named here are never created, so the mistake has to be reported from the command line
// alone.
TEST(G711Files, MistakesAboutWhatAFileHoldsAreUsageErrors) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--codec=pcmu", "speech.wav"}, "contradicts"},
        {{"--codec=pcma", "speech.ul"}, "contradicts"},
        {{"--codec=pcmu", "--format=amr", "x.raw"}, "contradicts"},
        {{"--codec=pcmu"}, "plays a FILE of raw G.711"},
        {{"--codec=opus", "speech.raw"}, "not 'opus'"},
        {{"--rtp=5004", "--codec=opus"}, "amr, g726, dvi4, pcmu, pcma or aac"},
        {{"--format=mp3", "-"}, "--format is amr, awb, aac, wav, g726, pcmu or pcma"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool(Tool("qvplay", c.args, {"QVAUDIO_DRIVER=null"}));
        // 64 is the usual EX_USAGE exit code; the text is checked as well, because the cases share
        // that code.
        EXPECT_EQ(run.exitCode, 64) << c.args[0] << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.args[0] << ": " << run.err;
    }
}

TEST(G711Files, AnEmptyFileIsRefusedAsInput) {
    const std::string dir = qvtest::MakeScratchDir("g711-empty");
    // Opening the stream creates the file, and closing it at once leaves it with no bytes.
    std::ofstream(dir + "/empty.ul").close();
    const ToolRun run = RunTool(Tool("qvplay", {dir + "/empty.ul"}, {"QVAUDIO_DRIVER=null"}));
    // 65 is EX_DATAERR: the command was well formed, but the input was not usable.
    EXPECT_EQ(run.exitCode, 65) << run.err;
    EXPECT_NE(run.err.find("empty G.711 file"), std::string::npos) << run.err;
}

TEST(G711Stats, TheHandlesFiguresComeEachSecondAndInTheTimeline) {
    const std::string dir = qvtest::MakeScratchDir("g711-stats");
    const Samples source = qvtest::FarNoise(kPieces * kPieceSamples, 12345);
    qvtest::WriteRawSamples(dir + "/source.raw", source);
    ASSERT_EQ(Shell("sox -t raw -r 8000 -c 1 -e signed -b 16 " + dir +
                    "/source.raw -t raw -r 8000 -c 1 -e u-law " + dir + "/speech.ul"),
              0);
    const ToolRun run = RunTool(
        Tool("qvplay", {"--quiet", "--stats", "--timeline=" + dir + "/run.svg", dir + "/speech.ul"},
             {"QVAUDIO_DRIVER=null"}));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    // One line a second while it plays: the run takes over 3 s.
    size_t lines = 0;
    // Counts the places where " s: " occurs in the output, moving one character on after each so
    // that the same one is not found twice.
    for (size_t at = run.out.find(" s: "); at != std::string::npos;
         at = run.out.find(" s: ", at + 1))
        ++lines;
    EXPECT_GE(lines, 3u) << run.out;
    const HandleLine h = ParseHandle(run.out);
    EXPECT_EQ(h.in, long(kPieces)) << run.out;
    // Each frame taken in must end in exactly one of the three counts, however well the machine
    // kept up.
    EXPECT_EQ(h.played + h.skipped + h.dropped, long(kPieces)) << run.out;

    std::ifstream in(dir + "/run.svg");
    const std::string svg{std::istreambuf_iterator<char>(in), {}};
    const auto delay = qvtest::SvgSeries(svg, "delay");
    const auto level = qvtest::SvgSeries(svg, "level");
    // Enough points to judge by, and as many in both series, because the loop below reads them
    // with one index.
    ASSERT_GT(delay.size(), 50u);
    ASSERT_EQ(level.size(), delay.size());
    // Starts below the -120 floor checked in the loop, so the first valid level replaces it.
    double peakDelay = 0, peakLevel = -200;
    for (size_t i = 0; i < level.size(); ++i) {
        EXPECT_GE(level[i].second, -120.0);
        EXPECT_LE(level[i].second, 0.0);
        peakDelay = std::max(peakDelay, delay[i].second);
        peakLevel = std::max(peakLevel, level[i].second);
    }
    // The live reserve (8 frames, 160 ms) waits before it plays.
    EXPECT_GE(peakDelay, 160.0);
    // Mean square of the source against full scale, in decibels: a root mean square of 3276.8, a
    // tenth of 32768, gives -20 dB. The loudest level drawn must lie within 1.5 dB of the source's
    // average.
    double power = 0;
    for (int16_t s : source)
        power += double(s) * s;
    const double sourceDb = 10 * std::log10(power / double(source.size()) / (32768.0 * 32768.0));
    EXPECT_NEAR(peakLevel, sourceDb, 1.5) << "the level of what played";
}

}  // namespace
