#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framebuffer/audio_frame_buffer.h"

namespace qvtest {

// Bytes of a recognisable frame: every byte derives from the frame's seed.
std::vector<uint8_t> FramePattern(int32_t length, uint32_t seed);

// Puts one pattern frame stamped `pts`.
void PutPattern(CAudioFrameBuffer& store, int32_t length, uint32_t seed, int64_t pts = 0);

// A store with a ring of `capacity` bytes, ready for puts.
std::unique_ptr<CAudioFrameBuffer> MakeStore(int32_t capacity = 0x100000);

// gtest-friendly invariant check: empty when consistent.
std::string InvariantFailure(CAudioFrameBuffer& store);

}  // namespace qvtest
