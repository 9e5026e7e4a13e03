/*
 * Connects two codec types to the voice engine. Each table entry points at a small adapter that
 * picks a decoder slot in the set and an engine id, and both adapters end in one shared routine,
 * which decodes into the set's buffer and returns a byte count or kFrameUndecodable.
 */
#include "framebuffer/voice_entries.h"

#include <new>

#include "framebuffer/decoder_set.h"
#include "framebuffer/voice_decoder.h"
#include "hi_voice.h"

namespace {

constexpr int32_t kSampleRate = 8000;

static_assert(HI_VOICE_MAX_PCM_BYTES <= CDecoderSet::kDecodeBufferSize,
              "the engine decodes into the set's buffer");

int32_t DecodeG726(CDecoderSet& set, CodecState& /*state*/, const uint8_t* frame, int32_t length) {
    return DecodeVoice(set, set.decoderId36, HI_VOICE_CODEC_G726_16, frame, length);
}

int32_t DecodeDvi4(CDecoderSet& set, CodecState& /*state*/, const uint8_t* frame, int32_t length) {
    return DecodeVoice(set, set.decoderId3, HI_VOICE_CODEC_DVI4, frame, length);
}

}  // namespace

// No measure: the engine bounds every decode, and a frame too short for its
// header is refused by the decoder itself, which says so.
const CodecEntry kG726Entry = {2, CodecSet::kCore, kSampleRate, 0, nullptr, DecodeG726, nullptr};
const CodecEntry kDvi4Entry = {3, CodecSet::kCore, kSampleRate, 0, nullptr, DecodeDvi4, nullptr};

int32_t DecodeVoice(CDecoderSet& set, std::unique_ptr<CVoiceDecoder>& decoder, int codecId,
                    const uint8_t* frame, int32_t length) {
    // The slot keeps its decoder for later frames, so codecId counts only while the slot is empty.
    // A failed allocation leaves it null, which the test below catches.
    if (!decoder) {
        decoder.reset(new (std::nothrow) CVoiceDecoder(codecId));
    }
    uint8_t* pcm = set.DecodeBuffer();
    if (pcm == nullptr || !decoder) {
        return kFrameUndecodable;
    }
    int32_t byteCount = 0;
    if (!decoder->Decode(frame, length, pcm, &byteCount)) {
        return kFrameUndecodable;
    }
    // Bytes, not samples: 160 decoded samples return 320.
    return byteCount;
}
