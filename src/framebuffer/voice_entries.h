#pragma once

#include <cstdint>
#include <memory>

#include "framebuffer/codec_entry.h"

class CVoiceDecoder;

// Codec types 2 (G.726-16, engine id 36) and 3 (DVI4, engine id 3) through
// the voice engine, as many samples as the engine reports.
extern const CodecEntry kG726Entry;
extern const CodecEntry kDvi4Entry;

// Decodes into the set's buffer with `decoder`, created for `codecId` on
// first use: the PCM byte count, or kFrameUndecodable.
int32_t DecodeVoice(CDecoderSet& set, std::unique_ptr<CVoiceDecoder>& decoder, int codecId,
                    const uint8_t* frame, int32_t length);
