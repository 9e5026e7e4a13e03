#pragma once

// AMR-WB test material made at test time: 16 kHz PCM encoded by the
// reference encoder (vo-amrwbenc) into storage-format frames, and opencore's
// decoder called directly on them as the reference decode.
#include <cstdint>
#include <vector>

namespace qvtest {

using AmrWbFrames = std::vector<std::vector<uint8_t>>;

// One frame a 20 ms (320 samples) of pcm at `mode` (0..8), each its TOC
// byte and payload; a short last block is dropped. dtx: silence is sent as
// SID and NO_DATA frames.
AmrWbFrames EncodeAmrWb(const std::vector<int16_t>& pcm, int mode, bool dtx = false);

// Decodes the frames in order with a fresh decoder state: 320 samples each.
std::vector<int16_t> DecodeAmrWbDirectly(const AmrWbFrames& frames);

}  // namespace qvtest
