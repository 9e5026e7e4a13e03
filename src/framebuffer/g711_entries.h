#pragma once

#include "framebuffer/codec_entry.h"

// Codec types 16 (mu-law) and 17 (A-law), for the extension's input only:
// one byte a sample at 8 kHz, any length that fits the decode buffer, no
// state, stored in 20 ms pieces.
extern const CodecEntry kMuLawEntry;
extern const CodecEntry kALawEntry;
