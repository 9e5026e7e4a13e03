/*
 * Builds voice frames, and turns whole file images into frames by giving ReadAllFrames the
 * matching format and codec. Raw PCM takes the WAV path, wrapped in an 8000 Hz image first.
 */
#include "stream_files.h"

#include <cstring>

#include "input_source.h"
#include "wav_file.h"

// Puts a 4-byte header before the payload and pads an odd length with a zero byte, because
// bytes[2] counts 16-bit units. 33 bytes give even = 34, a count of 17 and 38 bytes in all. The
// one-byte count reaches 510 payload bytes.
MediaFrame VoiceFrame(const uint8_t* payload, size_t bytes, int32_t codecType, int64_t pts,
                      int32_t samples) {
    MediaFrame f;
    const size_t even = (bytes + 1) & ~size_t(1);
    f.bytes.assign(4 + even, 0);
    f.bytes[1] = 1;
    f.bytes[2] = uint8_t(even / 2);
    std::memcpy(f.bytes.data() + 4, payload, bytes);
    f.codecType = codecType;
    f.pts = pts;
    f.durationMs = samples / kSamplesPerMs;
    return f;
}

bool ParseAmrFile(const std::vector<uint8_t>& image, std::vector<MediaFrame>* frames,
                  std::string* error) {
    return ReadAllFrames(image.data(), image.size(), InputFormat::kAmr, kCodecAmr, frames, error);
}

bool ParseG726File(const std::vector<uint8_t>& image, std::vector<MediaFrame>* frames,
                   std::string* error) {
    return ReadAllFrames(image.data(), image.size(), InputFormat::kG726, kCodecG726, frames, error);
}

bool EncodeWavFile(const std::vector<uint8_t>& image, int32_t codecType,
                   std::vector<MediaFrame>* frames, std::string* error) {
    return ReadAllFrames(image.data(), image.size(), InputFormat::kWav, codecType, frames, error);
}

bool EncodePcm(const std::vector<int16_t>& pcm, int32_t codecType, std::vector<MediaFrame>* frames,
               std::string* error) {
    return EncodeWavFile(WavImage(pcm, 8000), codecType, frames, error);
}
