#include "framebuffer/amr_wb_entry.h"

#include <cstring>

#include "framebuffer/concealer.h"
#include "framebuffer/decoder_set.h"

#ifdef QV_HAVE_AMRWB
#include <opencore-amrwb/dec_if.h>
#endif

namespace {

constexpr int32_t kCodec = 33;
constexpr int32_t kSampleRate = 16000;
constexpr int32_t kFrameSamples = 320;
constexpr int32_t kFrameBytes = kFrameSamples * 2;
// By frame type: the payload of modes 0 to 8 (6.60 to 23.85 kbit/s), SID;
// 10 to 13 are unused, 14 is speech lost, 15 no data.
constexpr int32_t kPayloadBytes[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};
// The decoder reads a byte past a payload it has no bits for, so every
// frame is decoded from a copy padded to the longest.
constexpr int32_t kLongestFrame = 1 + 60 + 1;

int32_t Measure(const uint8_t* frame, int32_t length) {
    return AmrWbPayloadBytes(frame[0]) > length - 1 ? kFrameRefused : kFrameBytes;
}

#ifdef QV_HAVE_AMRWB

void Release(void* decoder) {
    D_IF_exit(decoder);
}

int32_t Decode(CDecoderSet& set, CodecState& state, const uint8_t* frame, int32_t length) {
    uint8_t* pcm = set.DecodeBuffer();
    if (pcm == nullptr) {
        return kFrameUndecodable;
    }
    if (state.Get() == nullptr) {
        state.Reset(D_IF_init(), Release);
        if (state.Get() == nullptr) {
            return kFrameUndecodable;
        }
    }
    uint8_t padded[kLongestFrame] = {};
    std::memcpy(padded, frame,
                static_cast<size_t>(length < kLongestFrame ? length : kLongestFrame));
    D_IF_decode(state.Get(), padded, reinterpret_cast<int16_t*>(pcm), 0);
    return kFrameBytes;
}

#else

int32_t Decode(CDecoderSet& /*set*/, CodecState& /*state*/, const uint8_t* /*frame*/,
               int32_t /*length*/) {
    return kFrameUndecodable;
}

#endif

}  // namespace

int32_t AmrWbPayloadBytes(uint8_t toc) {
    constexpr int kTypeShift = 3;
    constexpr uint8_t kTypeMask = 0x0F;
    return kPayloadBytes[(toc >> kTypeShift) & kTypeMask];
}

bool AmrWbBuilt() {
#ifdef QV_HAVE_AMRWB
    return true;
#else
    return false;
#endif
}

const CodecEntry kAmrWbEntry = {kCodec, CodecSet::kExtended,     kSampleRate, 0, Measure,
                                Decode, CConcealer::ByRepetition};
