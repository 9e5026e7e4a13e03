// The host programs run as a user runs them: their messages, exit codes and
// the files they leave, with the null driver standing in for a sound card.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "amr_dec.h"
#include "amr_files.h"
#include "tool_process.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A path that cannot be opened gives an empty vector and no error, so a test that needs the
// content checks the size itself, and a missing file compares unequal to any expected text.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the bytes are written out before
// the caller starts a tool that reads them. An existing file is truncated first, and a failed
// write is not reported.
void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The summary's "frames: F fed, P played, ..." figures.
// The summary's frame counts. A frame the library skips was fed and
// accounted for: live pacing sheds surplus when qvplay's own feeding runs
// late on a busy machine, so "played" alone depends on the load.
struct FrameCounts {
    // The fields are long to match the %ld conversions that fill them. The tests rely on the sum:
    // with nothing refused, played plus skipped has to equal fed, however the surplus was split on
    // a loaded machine.
    long fed = 0, played = 0, skipped = 0, refused = 0;
};
// True only if all four figures were converted. After false the struct may be partly filled, which
// is why callers assert on the result before they look at a count.
bool ReadFrameCounts(const std::string& out, FrameCounts* c) {
    return ScanLine(out, "frames: ",
                    "frames: %ld fed, %ld played, %ld skipped by the library, %ld refused", &c->fed,
                    &c->played, &c->skipped, &c->refused) == 4;
}

// Follows symlinks as any open does, so reading a link yields the content of its target. Whether
// the name itself is still a link has to be asked separately.
std::string ReadText(const std::string& path) {
    const Bytes bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The shell gives the program a file size limit (512-byte blocks) and no
// signal for passing it, as a disk that fills would.
void LimitFileSize(ToolCommand* command, int blocks) {
    // Goes in front of a finished argv: the tool's own path becomes $0 of the shell script and its
    // arguments become "$@". Because of exec the tool takes the shell's place, so the exit code is
    // the tool's own. The ignored signal stays ignored across exec, so a write past the limit
    // fails with EFBIG ("File too large") instead of killing the process. With blocks = 8 the
    // limit is 4096 bytes.
    command->argv.insert(command->argv.begin(), {"/bin/sh", "-c",
                                                 "ulimit -f " + std::to_string(blocks) +
                                                     "; trap '' XFSZ; exec \"$0\" \"$@\""});
}

// The whole of standard output is compared, not searched, so one extra line or a missing newline
// fails the test. The version macro is a string literal joined to its neighbours at compile time.
TEST(ToolsCommandLine, VersionIsTheProjectVersion) {
    for (const char* tool : {"qvplay", "qvtalk"}) {
        const ToolRun run = RunTool(Tool(tool, {"--version"}));
        EXPECT_EQ(run.exitCode, 0) << tool;
        EXPECT_EQ(run.out, std::string(tool) + " (qvaudio) " QV_PROJECT_VERSION "\n");
    }
}

// Code 64 stands for a mistake on the command line and 65 for an input that cannot be read. A
// value is tried both as "--seconds=abc" and as two arguments, since each form has to reach the
// same check.
TEST(ToolsCommandLine, OptionsTakeTheirValueEitherWayAndMistakesSayWhat) {
    struct Case {
        // Needs at least one entry, because the failure messages print args[0].
        std::vector<std::string> args;
        int exitCode;
        const char* says;  // on standard output for 0, else on standard error
    } cases[] = {
        {{"--help"}, 0, "Exit codes:"},
        {{"--help"}, 0, "output buffers missed"},
        {{"--seconds=abc"}, 64, "--seconds wants a number from 0 to 86400, not 'abc'"},
        {{"--seconds", "abc"}, 64, "--seconds wants a number"},
        {{"--reserve=9"}, 64, "--reserve is 8 or 20"},
        {{"--bogus"}, 64, "unknown option --bogus"},
        {{"--rtp"}, 64, "--rtp needs a value"},
        {{"a.amr", "b.amr"}, 64, "one input at a time"},
        {{"--rtp=5004", "a.amr"}, 64, "not both"},
        {{"--format=mp3", "-"}, 64, "--format is amr, awb, aac, wav, g726, pcmu or pcma"},
        {{"/no/such/file.amr"}, 65, "cannot read '/no/such/file.amr'"},
    };
    for (const Case& c : cases) {
        const ToolRun run = RunTool(Tool("qvplay", c.args, {"QVAUDIO_DRIVER=null"}));
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << run.err;
        // The exit code expected by the row picks the stream to search: help belongs on standard
        // output, complaints on standard error. A message sent to the wrong stream therefore fails
        // even if its words are right.
        EXPECT_NE((c.exitCode == 0 ? run.out : run.err).find(c.says), std::string::npos)
            << c.args[0] << ": " << run.out << run.err;
    }
}

// The list of drivers is part of the expected text, so adding or renaming a driver means changing
// the string here too. Both tools have to give the same sentence after their own name.
TEST(ToolsCommandLine, UnknownDriverFailsTheOpenAndTheToolNamesTheDrivers) {
    for (const char* tool : {"qvplay", "qvtalk"}) {
        const std::string dir = qvtest::MakeScratchDir(std::string("driver-") + tool);
        const ToolRun run = RunTool(Tool(tool, {"--seconds=1"}, {"QVAUDIO_DRIVER=speakers"}, dir));
        EXPECT_EQ(run.exitCode, 69) << tool << run.err;
        EXPECT_NE(run.err.find(std::string(tool) + ": QVAUDIO_DRIVER=speakers names no sound "
                                                   "driver that opens; the drivers are alsa, "
                                                   "null, wav (name"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << tool << " left files behind";
    }
}

// Here the driver name is a valid one and only the device behind it does not exist, so the failure
// comes from opening the device and not from looking up the driver. The message has to offer the
// two drivers that work without a sound card.
TEST(ToolsCommandLine, TalkWithoutMicrophoneNamesTheOtherDriversAndWritesNothing) {
    const std::string dir = qvtest::MakeScratchDir("talk-no-microphone");
    const ToolRun run = RunTool(
        Tool("qvtalk", {"--seconds", "0.5"}, {"QVAUDIO_DRIVER=alsa:qv_no_such_device"}, dir));
    EXPECT_EQ(run.exitCode, 69) << run.err;
    EXPECT_NE(run.err.find("QVAUDIO_DRIVER=null"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("QVAUDIO_DRIVER=wav:"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("ALSA lib"), std::string::npos) << "ALSA's own noise: " << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "no empty talk.bin or talk.wav";
}

// The same kind of error at two moments gives two exit codes: 69 when the device does not open at
// all, 73 when it opened and a later write failed. In both the message has to carry the file name
// and the system's reason.
TEST(ToolsPlay, ASoundDeviceThatCannotWriteFailsTheRunAndSaysWhy) {
    const std::string dir = qvtest::MakeScratchDir("wav-cannot-write");
    const std::string file = dir + "/out.wav";
    struct Case {
        const char* what;
        std::string wav;  // the wav driver's file
        int fileBlocks;   // a file size limit, 0 for none
        int exitCode;
        std::string says;
    } cases[] = {
        // Not even the header fits: the device does not open.
        {"a full device", "/dev/full", 0, 69,
         "qvplay: device failed: wav: cannot write '/dev/full': No space left on device"},
        // The header fits, the sound does not: the file fills while playing.
        {"a file that fills", file, 1, 73,
         "qvplay: device failed: wav: cannot write '" + file + "': File too large"},
    };
    for (const Case& c : cases) {
        ToolCommand command =
            Tool("qvplay", {"--quiet", "--seconds=1"}, {"QVAUDIO_DRIVER=wav:" + c.wav});
        if (c.fileBlocks > 0)
            LimitFileSize(&command, c.fileBlocks);
        const ToolRun run = RunTool(command);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.out << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << ": " << run.err;
    }
}

// Each case starts with "old" in both destinations, runs qvtalk once and then judges the two files
// separately. A destination changes only if its own new content was written whole: with /dev/full
// for the packets the sound file is still replaced, and the other way round. Without a microphone
// neither is touched.
TEST(ToolsTalk, OldFilesStayAsTheyWereUnlessANewOneWasWrittenWhole) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        const char* driver;
        bool packetsThroughSymlink;  // talk.bin is a symlink to the old file
        const char* packets;         // --packets, empty: the folder's talk.bin
        const char* wav;             // --wav, the same for talk.wav
        int fileBlocks;              // a file size limit, 0 for none
        int exitCode;
        const char* says;  // on standard error; null: nothing to look for
        // Speaks of talk.bin in the case's folder, not of the path given to --packets. When the
        // packets go to /dev/full, talk.bin is a bystander and has to keep its old content.
        // wavReplaced works the same way for talk.wav.
        bool packetsReplaced;
        bool wavReplaced;
    } cases[] = {
        {"no microphone", "alsa:qv_no_such_device", false, "", "", 0, 69, "no files were written",
         false, false},
        {"no microphone, a symlink", "alsa:qv_no_such_device", true, "", "", 0, 69,
         "no files were written", false, false},
        {"both written", "null", true, "", "", 0, 0, nullptr, true, true},
        {"a full device for the packets", "null", false, "/dev/full", "", 0, 73,
         "qvtalk: cannot write '/dev/full': No space left on device", false, true},
        {"a full device for the sound", "null", false, "", "/dev/full", 0, 73,
         "qvtalk: cannot write '/dev/full': No space left on device", true, false},
        // 4 KiB: a second of packets (96 bytes every 40 ms) fits, the sound
        // of more than 0.25 s (640 bytes every 40 ms) does not.
        {"a sound file too large for the disk", "null", false, "", "", 8, 73,
         "talk.wav': File too large", true, false},
    };
    // Numbers the folders, so that each case gets its own and the count of entries at the end sees
    // nothing left by an earlier one.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = qvtest::MakeScratchDir("talk-files-" + std::to_string(n++));
        const std::string old = dir + "/old.bin";
        WriteFile(old, Bytes{'o', 'l', 'd'});
        WriteFile(dir + "/talk.wav", Bytes{'o', 'l', 'd'});
        // Both branches leave the same three names in the folder, so the final count holds for
        // either. With the link, old.bin is the target that a careless write would overwrite; with
        // the copy, it is an independent file.
        if (c.packetsThroughSymlink) {
            fs::create_symlink(old, dir + "/talk.bin");
        } else {
            fs::copy_file(old, dir + "/talk.bin");
        }
        const std::string packets = *c.packets != '\0' ? c.packets : dir + "/talk.bin";
        const std::string wav = *c.wav != '\0' ? c.wav : dir + "/talk.wav";
        // The limited case runs for a full second to pass the limit clearly: 25 blocks of 640
        // bytes make 16000 bytes of sound against 4096 allowed, while 25 packets of 96 bytes make
        // 2400 and fit.
        ToolCommand command = Tool("qvtalk",
                                   {"--quiet", c.fileBlocks > 0 ? "--seconds=1" : "--seconds=0.5",
                                    "--packets=" + packets, "--wav=" + wav},
                                   {std::string("QVAUDIO_DRIVER=") + c.driver}, dir);
        if (c.fileBlocks > 0)
            LimitFileSize(&command, c.fileBlocks);
        const ToolRun run = RunTool(command);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        if (c.says != nullptr) {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        }
        // The file behind a symlink is never written through it.
        EXPECT_EQ(ReadText(old), "old");
        const std::string talkBin = ReadText(dir + "/talk.bin");
        if (c.packetsReplaced) {
            // A replaced talk.bin has to be a regular file: the new file takes the place of the
            // link itself, which is how old.bin keeps its content.
            EXPECT_FALSE(fs::is_symlink(dir + "/talk.bin"));
            // Comparing at most four characters from position 0 is valid for a shorter file too:
            // an empty talk.bin gives a non-zero result and fails here, without an exception.
            EXPECT_EQ(talkBin.compare(0, 4, "03wb"), 0) << "not the packets";
        } else {
            EXPECT_EQ(talkBin, "old");
        }
        const std::string talkWav = ReadText(dir + "/talk.wav");
        if (c.wavReplaced) {
            EXPECT_EQ(talkWav.compare(0, 4, "RIFF"), 0) << "not the sound";
        } else {
            EXPECT_EQ(talkWav, "old");
        }
        // No temporary file stays behind: old.bin, talk.bin, talk.wav.
        const auto entries = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
        EXPECT_EQ(entries, 3);
    }
}

// Builds a file from sample frames with foreign frames mixed in, and then requires that the tool's
// count of fed frames equals the count made here. A wrong length for one foreign frame would make
// the reader take payload bytes for frame headers, and the counts would part.
TEST(ToolsPlay, AmrSidFramesOfTheOtherCodecsPlayLikeEveryOther) {
    // Frame types 9 to 11 bring 6, 5 and 5 payload bytes; read as 0 the
    // rest of the file falls out of step.
    const Bytes sample = ReadFile(ToolPath("sample/sample.amr"));
    ASSERT_GT(sample.size(), 6u + 100u);
    Bytes file(sample.begin(), sample.begin() + 6);
    size_t frames = 0;
    // The first byte of each is the frame header: the type sits above the three low bits and the 4
    // is the quality bit, so type 9 gives 9 * 8 + 4 = 76. The payload bytes are arbitrary.
    const Bytes others[] = {
        {9 << 3 | 4, 1, 2, 3, 4, 5, 6}, {10 << 3 | 4, 1, 2, 3, 4, 5}, {11 << 3 | 4, 1, 2, 3, 4, 5}};
    for (size_t pos = 6; pos < sample.size() && frames < 120;) {
        // The length function gives the payload alone, so 1 is added for the header byte. The same
        // step walks the sample wherever frames are counted or copied in these tests.
        const size_t size = 1 + size_t(AMR_Get_Length(0, sample[pos]));
        file.insert(file.end(), sample.begin() + long(pos), sample.begin() + long(pos + size));
        pos += size;
        // The counter includes the foreign frames. At 10 the frame others[1] is added and the
        // counter goes to 11, so the next one follows nine sample frames later, at 20, with
        // others[2], then others[0] at 30. With a long enough sample the loop ends at 121: 109
        // sample frames and 12 foreign ones.
        if (++frames % 10 == 0) {
            const Bytes& other = others[(frames / 10) % 3];
            file.insert(file.end(), other.begin(), other.end());
            ++frames;
        }
    }
    const std::string dir = qvtest::MakeScratchDir("amr-other-sid");
    WriteFile(dir + "/other-sid.amr", file);
    const ToolRun run =
        RunTool(Tool("qvplay", {"--quiet", dir + "/other-sid.amr"}, {"QVAUDIO_DRIVER=null"}));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    FrameCounts c;
    ASSERT_TRUE(ReadFrameCounts(run.out, &c)) << run.out;
    EXPECT_EQ(c.fed, long(frames)) << run.out << run.err;
    EXPECT_EQ(c.refused, 0) << run.out;
    EXPECT_EQ(c.played + c.skipped, long(frames)) << run.out;
    // A reader out of step would typically run past the end of the file inside a supposed frame,
    // so a complaint about a cut frame is looked for as well.
    EXPECT_EQ(run.err.find("cut short"), std::string::npos) << run.err;
}

}  // namespace

namespace {

// The first frames of the built-in sample as an AMR file.
Bytes SampleAmrFile(size_t frames) {
    const Bytes sample = ReadFile(ToolPath("sample/sample.amr"));
    Bytes file(sample.begin(), sample.begin() + 6);
    // Stops at the requested number or at the end of the sample, whichever comes first, so a short
    // sample yields fewer frames than asked for.
    for (size_t pos = 6, n = 0; n < frames && pos < sample.size(); ++n) {
        const size_t size = 1 + size_t(AMR_Get_Length(0, sample[pos]));
        file.insert(file.end(), sample.begin() + long(pos), sample.begin() + long(pos + size));
        pos += size;
    }
    return file;
}

TEST(ToolsInput, StandardInputPlays) {
    ToolCommand command = Tool("qvplay", {"--quiet", "-"}, {"QVAUDIO_DRIVER=null"});
    const Bytes sample = ReadFile(ToolPath("sample/sample.amr"));
    command.input.assign(sample.begin(), sample.end());
    const ToolRun run = RunTool(command);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("qvplay: standard input:"), std::string::npos) << run.out;
    // The expected number comes from walking the frame headers here, after the 6-byte file header,
    // so it does not depend on what the tool reports.
    size_t frames = 0;
    for (size_t pos = 6; pos < sample.size(); ++frames)
        pos += 1 + size_t(AMR_Get_Length(0, sample[pos]));
    FrameCounts c;
    ASSERT_TRUE(ReadFrameCounts(run.out, &c)) << run.out;
    EXPECT_EQ(c.fed, long(frames)) << run.out;
    EXPECT_EQ(c.refused, 0) << run.out;
    EXPECT_EQ(c.played + c.skipped, c.fed) << run.out;
}

// Opening a FIFO for reading normally blocks until some process opens it for writing, and here
// none does. The signal therefore has to end a wait for input that would otherwise go on without
// limit.
TEST(ToolsInput, FifoWithoutWriterEndsSoonAfterSigterm) {
    const std::string dir = qvtest::MakeScratchDir("fifo-sigterm");
    const std::string fifo = dir + "/in.amr";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const int signal : {SIGTERM, SIGINT}) {
        int out = -1, err = -1;
        const pid_t pid =
            StartTool(Tool("qvplay", {"--quiet", fifo}, {"QVAUDIO_DRIVER=null"}), &out, &err);
        ASSERT_GT(pid, 0);
        // Gives the tool time to start and reach its wait. A signal that arrived before the
        // program had set up its handling would end it by default action, and the exit code and
        // message checked below would be missing.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto sent = std::chrono::steady_clock::now();
        kill(pid, signal);
        const ToolRun run = FinishTool(pid, out, err);
        // Measured after FinishTool has returned, so the second allowed covers the tool's whole
        // shutdown and the collecting of its output, not just the delivery of the signal.
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        EXPECT_LT(took, 1.0) << "signal " << signal;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("stopped before any input came"), std::string::npos) << run.err;
    }
}

TEST(ToolsInput, AGigabyteInputStaysInBoundedMemory) {
    // A sparse file: a gigabyte of zeros that takes no disk.
    const std::string dir = qvtest::MakeScratchDir("gigabyte");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {"big.amr", {"--quiet"}, 65},                    // refused: not AMR
        {"big.g726", {"--quiet", "--seconds=1.5"}, 0},   // plays, as silence
        {"zeros.amr", {"--quiet", "--seconds=1.5"}, 0},  // "#!AMR\n", then mode-0 frames
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        // truncate does not create files, so -1 shows that the name is free. The block below then
        // creates the file with its first bytes.
        ASSERT_EQ(truncate(path.c_str(), 0), -1);  // not there yet
        {
            std::ofstream start(path);
            if (std::string(c.name) == "zeros.amr")
                start << "#!AMR\n";
            else
                start.put('\0');
        }
        // Runs after the stream above has been closed by its scope, so the first bytes are already
        // in the file. Lengthening it to 2^30 bytes adds a hole that reads as zeros, which is what
        // the rows with zero content rely on.
        ASSERT_EQ(truncate(path.c_str(), off_t(1) << 30), 0);
        std::vector<std::string> args = c.args;
        args.push_back(path);
        const ToolRun run = RunTool(Tool("qvplay", args, {"QVAUDIO_DRIVER=null"}));
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << run.out << run.err;
        // The limit is 32 MiB, a thirty-second of the file, so a tool that loaded the input whole
        // would miss it by far. It applies to the refused file as well: the refusal must not need
        // the whole content.
        EXPECT_LT(run.maxRssKb, 32 * 1024) << c.name;
        std::filesystem::remove(path);
    }
}

// Five frames stay below the reserve of eight, so in live mode playback would not begin, and the
// tool has to say so with code 65. The same file in file mode has to succeed, which shows that the
// frames themselves are good.
TEST(ToolsReport, AStreamShorterThanTheStartReserveSaysSoAndFails) {
    const Bytes file = SampleAmrFile(5);
    const std::string dir = qvtest::MakeScratchDir("short-stream");
    WriteFile(dir + "/short.amr", file);
    const ToolRun run =
        RunTool(Tool("qvplay", {"--quiet", dir + "/short.amr"}, {"QVAUDIO_DRIVER=null"}));
    EXPECT_EQ(run.exitCode, 65) << run.out << run.err;
    EXPECT_NE(run.err.find("fewer than the 8 a live stream collects"), std::string::npos)
        << run.err;
    const ToolRun fileMode = RunTool(
        Tool("qvplay", {"--quiet", "--file-mode", dir + "/short.amr"}, {"QVAUDIO_DRIVER=null"}));
    EXPECT_EQ(fileMode.exitCode, 0) << fileMode.out << fileMode.err;
}

// The tail is one frame of type 8 with five payload bytes and three of type 15, which consist of
// the header byte alone. Together with the 100 sample frames that makes 104 frames of 20 ms, or
// 2.08 s. An end that waited for sound from the last three would show up as extra running time.
TEST(ToolsReport, TrailingNoDataFramesDoNotStallTheEnd) {
    Bytes file = SampleAmrFile(100);
    const Bytes sid = {8 << 3 | 4, 0, 0, 0, 0, 0};
    file.insert(file.end(), sid.begin(), sid.end());
    file.insert(file.end(), 3, uint8_t(15 << 3 | 4));
    const std::string dir = qvtest::MakeScratchDir("no-data-tail");
    WriteFile(dir + "/tail.amr", file);
    const ToolRun run =
        RunTool(Tool("qvplay", {"--quiet", dir + "/tail.amr"}, {"QVAUDIO_DRIVER=null"}));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // In the format used below, %*[^:] skips the input's name without storing it, so only the two
    // times count towards the 2 expected.
    double sound = 0, took = 0;
    ASSERT_EQ(
        ScanLine(run.out, "qvplay: ", "qvplay: %*[^:]: %lf s of sound in %lf s", &sound, &took), 2)
        << run.out;
    // 2.08 s of sound: the start reserve and the device's tail on top, no stall.
    EXPECT_LE(took - sound, 1.5) << run.out;
}

}  // namespace

// qvtalk fed real speech through the wav driver's input: its G.711 packets
// are ffmpeg's encoding of the speech from its first sample, and its WAV
// file gives the speech back within the law's error.
TEST(ToolsTalk, RealSpeechThroughTheWavDriverComesBackAsG711) {
    const std::string dir = qvtest::MakeScratchDir("talk-real-speech");
    const std::string speech = qvtest::MakeSpeechWav(dir);
    // Raw output drops the WAV header, so index 0 of source is the first sample of the speech and
    // can be compared by position with what qvtalk writes.
    ASSERT_TRUE(qvtest::RunCommand("sox '" + speech + "' -t raw '" + dir + "/speech.raw'"));
    const std::vector<int16_t> source = qvtest::ReadSamples(dir + "/speech.raw");
    // At 8000 samples a second this is more than two seconds, comfortably longer than the one
    // second that is recorded, so the input does not run out during the talk.
    ASSERT_GT(source.size(), 16000u);
    struct Case {
        const char* codec;
        const char* ffmpeg;
    };
    for (const Case c : {Case{"pcmu", "mulaw"}, Case{"pcma", "alaw"}}) {
        SCOPED_TRACE(c.codec);
        const std::string packets = dir + "/" + c.codec + ".bin";
        const std::string wav = dir + "/" + c.codec + ".wav";
        const ToolRun run =
            RunTool(Tool("qvtalk",
                         {"--seconds=1", "--quiet", std::string("--codec=") + c.codec,
                          "--frame-ms=20", "--packets=" + packets, "--wav=" + wav},
                         {"QVAUDIO_DRIVER=wav:" + dir + "/played.wav,in=" + speech}, dir));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<uint8_t> ours = qvtest::ReadFile(packets);
        ASSERT_GE(ours.size(), 160u * 10) << "half a second or more";
        // G.711 takes one byte per sample, and 20 ms at 8000 samples a second are 160 samples. A
        // remainder would mean that a frame was written in part.
        ASSERT_EQ(ours.size() % 160, 0u) << "whole 20 ms frames";
        const std::string theirsPath = dir + "/" + c.codec + ".ffmpeg";
        ASSERT_TRUE(qvtest::RunCommand("ffmpeg -nostdin -loglevel error -y -i '" + speech +
                                       "' -f " + c.ffmpeg + " '" + theirsPath + "'"));
        std::vector<uint8_t> theirs = qvtest::ReadFile(theirsPath);
        // Makes sure that the resize below only cuts and does not pad with zeros. The cut is
        // needed because ffmpeg encodes the whole speech and qvtalk about a second of it.
        ASSERT_GE(theirs.size(), ours.size());
        theirs.resize(ours.size());
        // Equality from byte 0 also proves the timing: a sample lost, repeated or preceded by
        // silence would shift everything after it.
        EXPECT_EQ(ours, theirs);

        ASSERT_TRUE(qvtest::RunCommand("sox '" + wav + "' -t raw '" + wav + ".raw'"));
        const std::vector<int16_t> back = qvtest::ReadSamples(wav + ".raw");
        // One decoded sample for each packet byte, so the index below means the same moment in
        // back and in source.
        ASSERT_EQ(back.size(), ours.size());
        // The allowed difference grows with the sample, as the law's steps do: a source value of
        // 8000 may come back up to 8000 / 16 + 16 = 516 away, a value of 0 up to 16.
        for (size_t i = 0; i < back.size(); ++i) {
            // Half a step of the law: under 1/32 of the value, 8 near zero.
            ASSERT_LE(std::abs(back[i] - source[i]), std::abs(source[i]) / 16 + 16)
                << "sample " << i;
        }
    }
}
