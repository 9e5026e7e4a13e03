#pragma once

#include "framebuffer/codec_entry.h"

// Codec type 32: AAC-LC, one ADTS frame, mono or stereo at 8 to 48 kHz,
// for the extension's input only; stored in 20 ms pieces. Needs the AAC
// library at run time (aac/aac_library.h); without it every frame is
// refused as a codec not built.
extern const CodecEntry kAacEntry;
