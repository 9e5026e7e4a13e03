#pragma once

#include <cstdint>

#include "framebuffer/codec_entry.h"

// Codec type 1: AMR through the AMR library, 320 bytes of PCM a frame.
extern const CodecEntry kAmrEntry;

// kFrameRefused when the library announces more payload behind the toc
// than the frame holds; otherwise the frame's PCM bytes.
int32_t MeasureAmrFrame(const uint8_t* frame, int32_t length, int format);
// Decodes into the set's buffer with the set's own AMR state, obtained on
// the first frame: 320, or kFrameUndecodable.
int32_t DecodeAmr(CDecoderSet& set, const uint8_t* frame, int format);
