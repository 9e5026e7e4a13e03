// Which of a back channel's formats qvtalk sends, and the two bit orders
// of G.726-16 on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdp_description.h"

// How a back channel's track wants its sound.
enum class BackChannelCodec { kPcmu, kPcma, kG726, kG726Aal2, kAac };

struct BackChannelFormat {
    BackChannelCodec codec = BackChannelCodec::kPcmu;
    int payloadType = 0;
    int clockRate = 8000;  // AAC: 8000 or 16000, the rate of its sound
    std::string name;      // "PCMU/8000" for the summary
};

inline bool IsG726(BackChannelCodec codec) {
    return codec == BackChannelCodec::kG726 || codec == BackChannelCodec::kG726Aal2;
}

// The first format of the track qvtalk sends; false when there is none.
// AAC is RFC 3640's mpeg4-generic in AAC-hbr mode (13-bit sizes, 3-bit
// indices), AAC-LC mono at 8 or 16 kHz, as the talk channel encodes it.
bool ChooseBackChannelFormat(const SdpMedia& track, BackChannelFormat* chosen);

// G.726-16 codes as the voice engine packs them (RFC 3551's order, the
// first code in the lowest two bits) turned into AAL2's order (the first
// code in the highest two), in place; the same call turns them back.
void SwapG726CodeOrder(uint8_t* codes, size_t count);
