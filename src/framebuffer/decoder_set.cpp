#include "framebuffer/decoder_set.h"

#include <new>

#include "framebuffer/amr_entry.h"
#include "framebuffer/g711_entries.h"
#include "framebuffer/voice_decoder.h"
#include "framebuffer/voice_entries.h"

namespace {

constexpr int64_t kMsPerSecond = 1000;
constexpr int32_t kBytesPerSample = 2;

// The library's codecs. A new codec is one line here.
const CodecEntry* const kCodecs[] = {
    &kAmrEntry,
    &kG726Entry,
    &kDvi4Entry,
    &kMuLawEntry,
    &kALawEntry,
};
static_assert(sizeof kCodecs / sizeof kCodecs[0] <= CDecoderSet::kMaxCodecs,
              "every codec needs a state of the set");

}  // namespace

CDecoderSet::CDecoderSet() : CDecoderSet(kCodecs, sizeof kCodecs / sizeof kCodecs[0]) {}

CDecoderSet::CDecoderSet(const CodecEntry* const* table, size_t count)
    : table_(table), count_(count < kMaxCodecs ? count : kMaxCodecs) {}

CDecoderSet::~CDecoderSet() {
    Release();
}

int32_t CDecoderSet::Find(int32_t codec, CodecSet from) const {
    for (size_t i = 0; i < count_; ++i) {
        const CodecEntry& entry = *table_[i];
        if (entry.codec == codec) {
            return from == CodecSet::kExtended || entry.set == CodecSet::kCore
                       ? static_cast<int32_t>(i)
                       : -1;
        }
    }
    return -1;
}

CDecoderSet::Decoded CDecoderSet::Decode(int32_t place, const uint8_t* frame, int32_t length) {
    const CodecEntry& entry = *table_[place];
    Decoded decoded{kFrameRefused, 0, 0};
    // Measured first: a frame too short for what it announces, or too long
    // for the buffer, never reaches a decoder.
    const int32_t most = entry.measure(frame, length);
    if (most == kFrameRefused || most > kDecodeBufferSize) {
        return decoded;
    }
    decoded.bytes = entry.decode(*this, states_[place], frame, length);
    if (entry.pieceSamples > 0) {
        decoded.pieceBytes = entry.pieceSamples * kBytesPerSample;
        decoded.pieceMs = int64_t{entry.pieceSamples} * kMsPerSecond / entry.sampleRate;
    }
    return decoded;
}

uint8_t* CDecoderSet::DecodeBuffer() {
    if (!decodeBuffer) {
        decodeBuffer.reset(new (std::nothrow) uint8_t[kDecodeBufferSize]);
    }
    return decodeBuffer.get();
}

void CDecoderSet::Release() {
    decoderId3.reset();
    decoderId36.reset();
    if (amrHandle != 0) {
        AMR_Decode_Exit(&amrHandle);
        amrHandle = 0;
    }
    for (CodecState& state : states_) {
        state.Reset();
    }
    decodeBuffer.reset();
}
