/*
 * Builds the lookup from codec number to table place, converts decoded PCM to the play rate, and
 * tears the decoders down. The constructor fills the lookup through Search, and the header's Find
 * reads it for each frame. Decode calls Resample only when the rates differ and there is PCM to
 * convert.
 */
#include "framebuffer/decoder_set.h"

#include "base/auto_lock.h"
#include "framebuffer/amr_entry.h"
#include "framebuffer/amr_wb_entry.h"
#ifdef QV_HAVE_AAC
#include "framebuffer/aac_entry.h"
#endif
#include "framebuffer/g711_entries.h"
#include "framebuffer/l16_entry.h"
#include "framebuffer/voice_decoder.h"
#include "framebuffer/voice_entries.h"

namespace {

// The library's codecs. A new codec is one line here.
const CodecEntry* const kCodecs[] = {
    &kAmrEntry,
    &kG726Entry,
    &kDvi4Entry,
    &kMuLawEntry,
    &kALawEntry,
    &kL16Entry,
#ifdef QV_HAVE_AMRWB
    &kAmrWbEntry,
#endif
#ifdef QV_HAVE_AAC
    &kAacEntry,
#endif
};
static_assert(sizeof kCodecs / sizeof kCodecs[0] <= CDecoderSet::kMaxCodecs,
              "every codec needs a state of the set");

}  // namespace

CDecoderSet::CDecoderSet() : CDecoderSet(kCodecs, sizeof kCodecs / sizeof kCodecs[0]) {}

// Entries past kMaxCodecs are ignored, because each place also indexes states_.
CDecoderSet::CDecoderSet(const CodecEntry* const* table, size_t count)
    : table_(table), count_(count < kMaxCodecs ? count : kMaxCodecs) {
    for (int32_t n = 0; n < kDirectNumbers; ++n) {
        placeOf_[n] = static_cast<int8_t>(Search(n));
    }
}

int32_t CDecoderSet::Search(int32_t codec) const {
    // With duplicate codec numbers the earliest entry wins.
    for (size_t i = 0; i < count_; ++i) {
        if (table_[i]->codec == codec) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void CDecoderSet::Resample(Decoded& decoded) {
    // Room is 26632 samples: a full decode buffer holds 13312, doubled 26624, plus 8 spare.
    constexpr int32_t kRoom = kResampleBufferSize / kBytesPerSample;
    if (!resampled_) {
        resampled_.reset(new (std::nothrow) int16_t[kRoom]);
    }
    const int32_t count = decoded.bytes / kBytesPerSample;
    // A change of rate (a codec or stream that changed) starts the filter over.
    const int32_t written = resampled_ && resampler_.SetRates(decodedRate_, playRate_)
                                ? resampler_.Process(reinterpret_cast<const int16_t*>(decoded.pcm),
                                                     count, resampled_.get(), kRoom)
                                : -1;
    // A failed allocation, refused rates and a failed conversion all end here, so PCM at the wrong
    // rate is not played.
    if (written < 0) {
        decoded.bytes = kFrameUndecodable;
        return;
    }
    decoded.bytes = written * kBytesPerSample;
    // Points into the shared buffer, which the next resampled frame overwrites.
    decoded.pcm = reinterpret_cast<uint8_t*>(resampled_.get());
}

CDecoderSet::~CDecoderSet() {
    Release();
}

void CDecoderSet::Release() {
    decoderId3.reset();
    decoderId36.reset();
    {
        CAutoLock hold(amrLock);
        // Zero means no decoder is open, so a repeated Release, as from the destructor, skips the
        // exit.
        if (amrHandle != 0) {
            AMR_Decode_Exit(&amrHandle);
            amrHandle = 0;
        }
    }
    for (CodecState& state : states_) {
        state.Reset();
    }
    decodeBuffer.reset();
    resampled_.reset();
}
