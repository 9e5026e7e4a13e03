#include "framebuffer/amr_entry.h"

#include <algorithm>
#include <cstring>

#include "amr_dec.h"
#include "base/auto_lock.h"
#include "framebuffer/concealer.h"
#include "framebuffer/decoder_set.h"

namespace {

constexpr int32_t kAmrFrameBytes = 320;
constexpr int32_t kSampleRate = 8000;
constexpr int kStorageFormat = 0;
constexpr int32_t kFrameSamples = 160;
// A storage-format NO_DATA frame (type 15, quality bit set): the decoder
// takes it as a lost frame and conceals from its own state.
constexpr uint8_t kNoData = 0x7C;

int32_t Measure(const uint8_t* frame, int32_t length) {
    return MeasureAmrFrame(frame, length, kStorageFormat);
}

int32_t Decode(CDecoderSet& set, CodecState& /*state*/, const uint8_t* frame, int32_t /*length*/) {
    return DecodeAmr(set, frame, kStorageFormat);
}

// The decoder's own bad-frame handling, so its state follows the loss and
// the next frame decodes from it. While the host is decoding (or before its
// first frame) repetition makes this buffer instead.
bool DecodeLost(CDecoderSet& set, CConcealer& concealer, int16_t* out, int32_t count) {
    if (set.amrHandle == 0) {
        return concealer.Conceal(out, count);
    }
    bool sound = false;
    int16_t frame[kFrameSamples];
    for (int32_t done = 0; done < count; done += kFrameSamples) {
        if (AMR_Decode_Frame(set.amrHandle, &kNoData, frame, kStorageFormat) != 0) {
            std::memset(frame, 0, sizeof frame);
        }
        const int32_t take = std::min(kFrameSamples, count - done);
        std::memcpy(out + done, frame, static_cast<size_t>(take) * sizeof(int16_t));
        sound = sound || std::any_of(frame, frame + take, [](int16_t s) { return s != 0; });
    }
    concealer.Heard(out, count);
    return sound;
}

bool Conceal(CDecoderSet& set, CConcealer& concealer, int16_t* out, int32_t count) {
    if (!set.amrLock.TryEnter()) {
        return concealer.Conceal(out, count);
    }
    const bool sound = DecodeLost(set, concealer, out, count);
    set.amrLock.Leave();
    return sound;
}

}  // namespace

const CodecEntry kAmrEntry = {1, CodecSet::kCore, kSampleRate, 0, Measure, Decode, Conceal};

int32_t MeasureAmrFrame(const uint8_t* frame, int32_t length, int format) {
    return AMR_Get_Length(format, frame[0]) > length - 1 ? kFrameRefused : kAmrFrameBytes;
}

int32_t DecodeAmr(CDecoderSet& set, const uint8_t* frame, int format) {
    uint8_t* pcm = set.DecodeBuffer();
    if (pcm == nullptr) {
        return kFrameUndecodable;
    }
    // The store owns its decoder state, so two streams never share one.
    CAutoLock hold(set.amrLock);
    if (set.amrHandle == 0 && AMR_Decode_Init(&set.amrHandle) != 0) {
        set.amrHandle = 0;
        return kFrameUndecodable;
    }
    if (AMR_Decode_Frame(set.amrHandle, frame, reinterpret_cast<int16_t*>(pcm), format) != 0) {
        return kFrameUndecodable;
    }
    return kAmrFrameBytes;
}
