// 16-bit mono PCM WAV files (8 kHz, and 16 kHz for qvplay): the only kind the
// tools read and write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WavPcm {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    std::vector<int16_t> samples;  // only filled for 16-bit PCM
};

// Parses a RIFF/WAVE image. Returns false with a reason a user can act on.
bool ParseWav(const std::vector<uint8_t>& image, WavPcm* out, std::string* error);

// A WAV image of 16-bit mono PCM.
std::vector<uint8_t> WavImage(const std::vector<int16_t>& samples, uint32_t sampleRate);

// Writes 16-bit mono PCM in place of whatever `path` held; false, with the
// path and the reason in *error, when not every byte reached the file (the
// old file is then left as it was).
bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t sampleRate,
              std::string* error);

// Reads a whole file; false (with errno's text in *error) when it cannot.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out, std::string* error);
