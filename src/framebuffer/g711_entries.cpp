#include "framebuffer/g711_entries.h"

#include "framebuffer/decoder_set.h"
#include "framebuffer/g711_decoder.h"

namespace {

constexpr int32_t kSampleRate = 8000;
constexpr int32_t kPieceSamples = 160;
constexpr int32_t kBytesPerSample = 2;

// Every byte is a sample; a frame whose PCM would not fit the buffer is
// refused whole rather than cut.
int32_t Measure(const uint8_t* /*frame*/, int32_t length) {
    return length > CDecoderSet::kDecodeBufferSize / kBytesPerSample ? kFrameRefused
                                                                     : length * kBytesPerSample;
}

int32_t Expand(CG711Decoder::Law law, CDecoderSet& set, const uint8_t* frame, int32_t length) {
    uint8_t* pcm = set.DecodeBuffer();
    if (pcm == nullptr) {
        return kFrameUndecodable;
    }
    // The set's buffer comes from new[], so it is aligned for samples.
    CG711Decoder::Decode(law, frame, length, reinterpret_cast<int16_t*>(pcm));
    return length * kBytesPerSample;
}

int32_t DecodeMuLaw(CDecoderSet& set, CodecState& /*state*/, const uint8_t* frame, int32_t length) {
    return Expand(CG711Decoder::Law::kMuLaw, set, frame, length);
}

int32_t DecodeALaw(CDecoderSet& set, CodecState& /*state*/, const uint8_t* frame, int32_t length) {
    return Expand(CG711Decoder::Law::kALaw, set, frame, length);
}

}  // namespace

const CodecEntry kMuLawEntry = {16,      CodecSet::kExtended, kSampleRate, kPieceSamples,
                                Measure, DecodeMuLaw,         nullptr};
const CodecEntry kALawEntry = {17,      CodecSet::kExtended, kSampleRate, kPieceSamples,
                               Measure, DecodeALaw,          nullptr};
