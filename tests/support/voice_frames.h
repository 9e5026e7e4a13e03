#pragma once

// Signals and voice-engine frames for the handle tests: a tone, its frames
// through our engine, and the engine's own decode of them as the reference.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvtest {

using Frames = std::vector<std::vector<uint8_t>>;

// At `rate` samples a second.
std::vector<int16_t> Tone(size_t samples, double hz, double amplitude, double rate = 8000.0);

// The samples as little-endian bytes, as a wave device carries them.
std::vector<uint8_t> PcmBytes(const std::vector<int16_t>& pcm);
std::vector<int16_t> PcmSamples(const std::vector<uint8_t>& bytes);

// Encodes pcm with a fresh engine state for codecId (36 or 3), one frame per
// samplesPerFrame samples (a short last block is dropped).
Frames EncodeVoice(const std::vector<int16_t>& pcm, int codecId, size_t samplesPerFrame);

// Decodes frames in order with a fresh engine state: the PCM bytes of each.
Frames DecodeVoice(const Frames& frames, int codecId);

// The share of the signal's energy at `hz` (1.0 for a pure tone of that
// frequency, near 0 for anything far from it).
double ToneShare(const std::vector<int16_t>& pcm, double hz);

}  // namespace qvtest
