#pragma once

// The talk packet, the talk channel's only output: an 8-byte header (the tag
// "03wb", then the frame's length L twice, little-endian 16-bit), the voice
// frame, and zero bytes up to the next multiple of 8.

#include <cstdint>

class CVoiceEncoder;

constexpr int32_t kTalkPacketBufferSize = 20480;
constexpr int32_t kTalkHeaderSize = 8;
constexpr uint8_t kTalkTag[4] = {'0', '3', 'w', 'b'};

// Writes the tag into a header area's first four bytes; the talk channel
// does this once, when it is built.
void InitTalkHeader(uint8_t* header);

// Encodes one recorded buffer straight into packet + 8 and completes the
// packet there. packet is the channel's kTalkPacketBufferSize-byte buffer,
// header its 8-byte header area (tag already written), which keeps the
// latest lengths. Returns the packet's length, 8 + L + padding, or 0 when
// the encoder failed and there is no packet. Allocates nothing.
int32_t BuildTalkPacket(CVoiceEncoder& encoder, const int16_t* pcm, int32_t pcmLength,
                        uint8_t* header, uint8_t* packet);

// Completes a packet whose frame of frameLength bytes already lies at
// packet + 8: stores the lengths in header, copies header to the packet's
// start and pads the frame with zeros. Returns the packet's length.
int32_t FinishTalkPacket(uint8_t* header, uint8_t* packet, int32_t frameLength);
