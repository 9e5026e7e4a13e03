/*
 * Measures and decodes AMR frames of codec type 1 through the AMR library. Both steps go through
 * helpers that take the format as a parameter, so they are not tied to the storage format.
 */
#include "framebuffer/amr_entry.h"

#include "amr_dec.h"
#include "framebuffer/decoder_set.h"

namespace {

// 160 samples of 2 bytes: 20 ms at 8 kHz.
constexpr int32_t kAmrFrameBytes = 320;
constexpr int32_t kSampleRate = 8000;
constexpr int kStorageFormat = 0;

int32_t Measure(const uint8_t* frame, int32_t length) {
    return MeasureAmrFrame(frame, length, kStorageFormat);
}

int32_t Decode(CDecoderSet& set, CodecState& /*state*/, const uint8_t* frame, int32_t /*length*/) {
    return DecodeAmr(set, frame, kStorageFormat);
}

}  // namespace

const CodecEntry kAmrEntry = {1, CodecSet::kCore, kSampleRate, 0, Measure, Decode, nullptr};

int32_t MeasureAmrFrame(const uint8_t* frame, int32_t length, int format) {
    // The first byte is not part of the library's length, hence length - 1. The result is the
    // decoded size, not the input's; frame must hold at least one byte.
    return AMR_Get_Length(format, frame[0]) > length - 1 ? kFrameRefused : kAmrFrameBytes;
}

int32_t DecodeAmr(CDecoderSet& set, const uint8_t* frame, int format) {
    uint8_t* pcm = set.DecodeBuffer();
    if (pcm == nullptr) {
        return kFrameUndecodable;
    }
    // The store owns its decoder state, so two streams never share one.
    if (set.amrHandle == 0 && AMR_Decode_Init(&set.amrHandle) != 0) {
        // 0 marks that no decoder exists, so the next frame tries the set-up again.
        set.amrHandle = 0;
        return kFrameUndecodable;
    }
    if (AMR_Decode_Frame(set.amrHandle, frame, reinterpret_cast<int16_t*>(pcm), format) != 0) {
        return kFrameUndecodable;
    }
    return kAmrFrameBytes;
}
