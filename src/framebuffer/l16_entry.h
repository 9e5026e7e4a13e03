#pragma once

#include "framebuffer/codec_entry.h"

// Codec type 18, for the extension's input only: 16-bit big-endian PCM at
// the rate the host gives with the frame (the handle's when it gives none),
// an even length of 2 to kDecodeBufferSize bytes, no state, stored in 20 ms
// pieces.
extern const CodecEntry kL16Entry;
