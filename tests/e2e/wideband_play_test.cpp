// qvplay plays wideband files as a user runs it: an AMR-WB storage file and
// a 16 kHz WAV file open a 16 kHz handle, and the wav driver's file holds
// 16 kHz sound in which the input's 6 kHz tone survives.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "amr_files.h"
#include "amr_wb_frames.h"
#include "tool_process.h"
#include "voice_frames.h"
#include "wav_file.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kWide = 16000;

// Sample n is amplitude * sin(2 * pi * hz * n / 16000), truncated toward zero by the cast, so
// amplitude has to stay within the int16_t range.
Samples Tone16k(double hz, size_t samples, double amplitude) {
    Samples pcm(samples);
    for (size_t n = 0; n < samples; ++n) {
        pcm[n] = static_cast<int16_t>(amplitude * std::sin(2 * kPi * hz * n / kWide));
    }
    return pcm;
}

struct PlayCase {
    const char* what;
    const char* name;
    bool amrWb;
};

TEST(WidebandPlay, AmrWbAndWidebandWavFilesPlayAt16kHz) {
    // 1.2 s of a 6 kHz tone over a voice-like 200 Hz one.
    Samples source = Tone16k(6000.0, kWide * 6 / 5, 6000.0);
    const Samples low = Tone16k(200.0, source.size(), 6000.0);
    // Both tones peak at 6000, so the sum stays within 12000 and the cast back to int16_t can't
    // overflow.
    for (size_t n = 0; n < source.size(); ++n) {
        source[n] = static_cast<int16_t>(source[n] + low[n]);
    }
    const std::string dir = qvtest::MakeScratchDir("wideband-play");
    for (const PlayCase& c : {PlayCase{"AMR-WB, 23.85 kbit/s", "tone.awb", true},
                              PlayCase{"16 kHz WAV", "tone.wav", false}}) {
        SCOPED_TRACE(c.what);
        const std::string input = dir + "/" + c.name;
        size_t frames = 0;
        if (c.amrWb) {
            const qvtest::AmrWbFrames encoded = qvtest::EncodeAmrWb(source, 8);
            // The storage format is this nine-byte magic followed by the frames back to back, each
            // starting with its own header byte, so they are appended with nothing between them.
            Bytes file = {'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n'};
            for (const Bytes& frame : encoded) {
                file.insert(file.end(), frame.begin(), frame.end());
            }
            frames = encoded.size();
            // The temporary stream closes at the end of the statement, so the file is complete on
            // disk before the tool opens it.
            std::ofstream(input, std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        } else {
            std::string error;
            ASSERT_TRUE(WriteWav(input, source, kWide, &error)) << error;
            // 20 ms at 16 kHz is 320 samples, so 1.2 s (19200 samples) makes 60 frames.
            frames = source.size() / 320;
        }
        const std::string played = dir + "/played-" + c.name + ".wav";
        const ToolRun run =
            RunTool(Tool("qvplay", {"--quiet", input}, {"QVAUDIO_DRIVER=wav:" + played}));
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        long fed = 0, playedFrames = 0, skipped = 0, refused = 0;
        ASSERT_EQ(ScanLine(run.out, "frames: ",
                           "frames: %ld fed, %ld played, %ld skipped by the library, %ld refused",
                           &fed, &playedFrames, &skipped, &refused),
                  4)
            << run.out;
        EXPECT_EQ(fed, static_cast<long>(frames));
        EXPECT_EQ(refused, 0);
        // A skipped frame still counts as fed, so the two outcomes have to add up to the input
        // with none unaccounted for.
        EXPECT_EQ(playedFrames + skipped, fed);

        Bytes image;
        WavPcm wav;
        std::string error;
        ASSERT_TRUE(ReadWholeFile(played, &image, &error) && ParseWav(image, &wav, &error))
            << error;
        EXPECT_EQ(wav.sampleRate, kWide) << "the device opened at 16 kHz";
        EXPECT_EQ(wav.channels, 1u);
        // The loudest 0.4 s holds the tone: the share at 6 kHz (the helper
        // counts at 8 kHz, so 3000) is what a 4 kHz band would lose.
        size_t loudest = 0;
        // Starting below zero lets even an all-silent window, whose energy is 0, be chosen.
        double best = -1;
        const size_t span = kWide * 2 / 5;
        // The window is 6400 samples and moves 20 ms at a time. The condition keeps it wholly
        // inside the file.
        for (size_t at = 0; at + span <= wav.samples.size(); at += 320) {
            double energy = 0;
            for (size_t n = at; n < at + span; ++n) {
                energy += double(wav.samples[n]) * wav.samples[n];
            }
            if (energy > best) {
                best = energy;
                loudest = at;
            }
        }
        // With less sound than one window the loop above never runs, and this stops the test
        // before the slice reads past the end.
        ASSERT_GE(wav.samples.size(), span);
        const Samples part(wav.samples.begin() + long(loudest),
                           wav.samples.begin() + long(loudest + span));
        // The tones go in at equal amplitude, each about half of the input's power, so 0.2 leaves
        // room for what the codec and the playback change.
        EXPECT_GT(qvtest::ToneShare(part, 3000.0), 0.2) << "6 kHz is played";
        EXPECT_GT(qvtest::ToneShare(part, 100.0), 0.2) << "and 200 Hz";
    }
}

}  // namespace
