#pragma once

#include <cstdint>

#include "framebuffer/codec_entry.h"

// Codec type 33, for the extension's input only: one AMR-WB frame in the
// storage format (its TOC byte first), 20 ms of 16 kHz PCM (640 bytes),
// through opencore's decoder, whose state the set keeps for the stream.
// Absent from a build without opencore-amrwb (AmrWbBuilt() false).
extern const CodecEntry kAmrWbEntry;
bool AmrWbBuilt();

// The bytes behind the TOC that a frame of this TOC carries (speech modes
// 0 to 8, SID 9, none for the rest).
int32_t AmrWbPayloadBytes(uint8_t toc);
