// The talk channel's packet: "03wb", the frame's length L twice (16-bit,
// little-endian), the voice-engine frame, zero padding to a multiple of 8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct TalkPacketView {
    const uint8_t* frame = nullptr;
    size_t frameLength = 0;
};

// Checks a packet and finds its frame; false with a reason when it is malformed.
bool ParseTalkPacket(const uint8_t* packet, size_t length, TalkPacketView* out, std::string* error);
