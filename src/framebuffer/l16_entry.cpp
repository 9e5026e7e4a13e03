#include "framebuffer/l16_entry.h"

#include "framebuffer/concealer.h"
#include "framebuffer/decoder_set.h"

namespace {

constexpr int32_t kCodec = 18;
// The rate pieceSamples counts at: 160 samples, 20 ms.
constexpr int32_t kPieceRate = 8000;
constexpr int32_t kPieceSamples = 160;
constexpr int32_t kBytesPerSample = 2;

// A sample cut in half would shift every sample after it: such a frame is
// refused whole, as is one that would not fit the buffer.
int32_t Measure(const uint8_t* /*frame*/, int32_t length) {
    return length % kBytesPerSample != 0 || length > CDecoderSet::kDecodeBufferSize ? kFrameRefused
                                                                                    : length;
}

int32_t Decode(CDecoderSet& set, CodecState& /*state*/, const uint8_t* frame, int32_t length) {
    uint8_t* pcm = set.DecodeBuffer();
    if (pcm == nullptr) {
        return kFrameUndecodable;
    }
    set.SetDecodedRate(set.GivenRate() != 0 ? set.GivenRate() : set.PlayRate());
    // Network order to the machine's, a sample at a time.
    auto* samples = reinterpret_cast<int16_t*>(pcm);
    for (int32_t i = 0; i < length / kBytesPerSample; ++i) {
        const auto high = static_cast<uint16_t>(frame[kBytesPerSample * i]);
        const auto low = static_cast<uint16_t>(frame[kBytesPerSample * i + 1]);
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(high << 8 | low));
    }
    return length;
}

}  // namespace

const CodecEntry kL16Entry = {kCodec, CodecSet::kExtended,     kPieceRate, kPieceSamples, Measure,
                              Decode, CConcealer::ByRepetition};
