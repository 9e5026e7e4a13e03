#pragma once

// AMR test material made at test time: speech from espeak-ng, resampled to
// 8 kHz mono and encoded by sox (through opencore), as a stream of frames
// in the storage format together with sox's own decode of it.

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

struct AmrStream {
    std::vector<std::vector<uint8_t>> frames;  // each a toc byte and its payload
    std::vector<int16_t> reference;            // what sox decodes the file to
};

// A whole file's bytes (empty when it cannot be read).
std::vector<uint8_t> ReadFile(const std::string& path);
// 16-bit samples of a raw little-endian file.
std::vector<int16_t> ReadSamples(const std::string& path);
// Runs a shell command; fails the current test when it exits non-zero.
bool RunCommand(const std::string& command);

// A fresh folder for one test's files under the build tree.
std::string MakeScratchDir(const std::string& name);

// 8 kHz mono 16-bit speech WAV written into dir; its path.
std::string MakeSpeechWav(const std::string& dir);

// Encodes wav with sox at mode 0..7 (-C) and splits the file into frames by
// AMR_Get_Length; empty frames on failure (and the test fails).
AmrStream MakeAmrStream(const std::string& wav, int mode, const std::string& dir);

}  // namespace qvtest
