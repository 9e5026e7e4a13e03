#include "framebuffer/aac_entry.h"

#include "aac/aac_decoder.h"
#include "aac/adts_header.h"
#include "framebuffer/concealer.h"
#include "framebuffer/decoder_set.h"

namespace {

constexpr int32_t kLowestRate = 8000;
constexpr int32_t kHighestRate = 48000;
constexpr int32_t kPieceSamples = 160;
constexpr int32_t kBytesPerSample = 2;

// Refuses what is not one whole ADTS frame of AAC-LC, mono or stereo, at
// 8 to 48 kHz.
int32_t Measure(const uint8_t* frame, int32_t length) {
    AdtsHeader header{};
    if (!AdtsHeader::Parse(frame, length, &header) || header.frameLength != length ||
        header.frameLength <= header.headerLength || header.profile != AdtsHeader::kProfileLc ||
        header.sampleRate < kLowestRate || header.sampleRate > kHighestRate ||
        header.channels < 1 || header.channels > 2) {
        return kFrameRefused;
    }
    return CAacDecoder::kMostSamples * kBytesPerSample;
}

void ReleaseDecoder(void* decoder) {
    delete static_cast<CAacDecoder*>(decoder);
}

int32_t Decode(CDecoderSet& set, CodecState& state, const uint8_t* frame, int32_t length) {
    auto* decoder = static_cast<CAacDecoder*>(state.Get());
    if (decoder == nullptr) {
        std::unique_ptr<CAacDecoder> made = CAacDecoder::Create();
        if (!made) {
            return CAacDecoder::Available() ? kFrameUndecodable : kFrameUnavailable;
        }
        decoder = made.release();
        state.Reset(decoder, ReleaseDecoder);
    }
    auto* pcm = reinterpret_cast<int16_t*>(set.DecodeBuffer());
    if (pcm == nullptr) {
        return kFrameUndecodable;
    }
    // A rate the host gives must be the stream's: the header's, or twice
    // it for a stream that carries SBR.
    AdtsHeader header{};
    AdtsHeader::Parse(frame, length, &header);
    const int32_t given = set.GivenRate();
    if (given != 0 && given != header.sampleRate && given != 2 * header.sampleRate) {
        return kFrameRefused;
    }
    int32_t rate = header.sampleRate;
    const int32_t count = decoder->Decode(frame, length, pcm, CAacDecoder::kMostSamples, &rate);
    if (count < 0) {
        return kFrameUndecodable;
    }
    set.SetDecodedRate(rate);
    return count * kBytesPerSample;
}

}  // namespace

// The rate is each frame's own (SetDecodedRate); pieces of 20 ms.
const CodecEntry kAacEntry = {32,     CodecSet::kExtended,     kLowestRate, kPieceSamples, Measure,
                              Decode, CConcealer::ByRepetition};
