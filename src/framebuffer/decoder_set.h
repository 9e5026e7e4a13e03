#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "amr_dec.h"
#include "base/critical_section.h"
#include "base/resampler.h"
#include "framebuffer/codec_entry.h"
#include "framebuffer/codec_state.h"
#include "platform/win32.h"

class CVoiceDecoder;

// The store's decoders: finds a codec type's entry, owns every codec's
// state and the one decode buffer they all write into, and measures and
// decodes a frame with an entry. PCM at another rate than the handle plays
// at is resampled to it. Used on the host's thread only.
class CDecoderSet {
public:
    static constexpr int32_t kDecodeBufferSize = 26624;
    static constexpr size_t kMaxCodecs = 16;
    static constexpr int32_t kNarrowbandRate = 8000;
    // A decode buffer's PCM brought up from half the rate.
    static constexpr int32_t kResampleBufferSize = 2 * kDecodeBufferSize + 16;

    // What became of one frame: `bytes` of PCM at `pcm` (the decode buffer,
    // or the resampled copy), at the handle's rate, or kFrameRefused or
    // kFrameUndecodable; to be stored in pieces of `pieceBytes` stamped
    // `pieceMs` apart, or whole when pieceBytes is 0.
    struct Decoded {
        int32_t bytes;
        int32_t pieceBytes;
        int64_t pieceMs;
        uint8_t* pcm;
    };

    // Over the library's codecs.
    CDecoderSet();
    // Over `count` entries of `table`, which outlives the set.
    CDecoderSet(const CodecEntry* const* table, size_t count);
    ~CDecoderSet();
    CDecoderSet(const CDecoderSet&) = delete;
    CDecoderSet& operator=(const CDecoderSet&) = delete;

    // Find, Decode and DecodeBuffer run for every frame, so they are inline.

    // The place of `codec`'s entry when an input of `from` may name it;
    // -1 otherwise.
    int32_t Find(int32_t codec, CodecSet from) const {
        const int32_t place =
            codec >= 0 && codec < kDirectNumbers ? placeOf_[codec] : Search(codec);
        return place >= 0 && (from == CodecSet::kExtended || table_[place]->set == CodecSet::kCore)
                   ? place
                   : -1;
    }
    const CodecEntry& Entry(int32_t place) const { return *table_[place]; }
    // Measures and decodes one frame of at least one byte with the entry
    // at `place`; `givenRate` is the rate the host gave with it (0: none).
    Decoded Decode(int32_t place, const uint8_t* frame, int32_t length, int32_t givenRate = 0) {
        const CodecEntry& entry = *table_[place];
        Decoded decoded{kFrameRefused, 0, 0, nullptr};
        // Measured first: a frame too short for what it announces, or too
        // long for the buffer, never reaches a decoder.
        if (entry.measure != nullptr) {
            const int32_t most = entry.measure(frame, length);
            if (most == kFrameRefused || most > kDecodeBufferSize) {
                return decoded;
            }
        }
        givenRate_ = givenRate;
        decodedRate_ = entry.sampleRate;
        decoded.bytes = entry.decode(*this, states_[place], frame, length);
        decoded.pcm = decodeBuffer.get();
        if (entry.pieceSamples > 0) {
            // The same duration at the handle's rate.
            decoded.pieceBytes =
                static_cast<int32_t>(int64_t{entry.pieceSamples} * playRate_ / entry.sampleRate) *
                kBytesPerSample;
            decoded.pieceMs = int64_t{entry.pieceSamples} * kMsPerSecond / entry.sampleRate;
        }
        if (decodedRate_ != playRate_ && decoded.bytes > 0) {
            Resample(decoded);
        }
        return decoded;
    }

    // The rate the handle plays at: every frame's PCM is brought to it. Set
    // before the first frame; kNarrowbandRate until then.
    void SetPlayRate(int32_t rate) { playRate_ = rate; }
    int32_t PlayRate() const { return playRate_; }
    // During a decode: the rate the host gave with the frame, 0 for none.
    int32_t GivenRate() const { return givenRate_; }
    // During a decode: the rate of the PCM written, when it is not the
    // entry's sampleRate.
    void SetDecodedRate(int32_t rate) { decodedRate_ = rate; }
    // Whether PCM decoded at `rate` can be played by this handle.
    bool Plays(int32_t rate) const { return rate == playRate_ || CResampler::Built(); }
    // The decode buffer, kDecodeBufferSize bytes allocated on first use;
    // null when that failed (the next call tries again).
    uint8_t* DecodeBuffer() {
        if (!decodeBuffer) {
            decodeBuffer.reset(new (std::nothrow) uint8_t[kDecodeBufferSize]);
        }
        return decodeBuffer.get();
    }
    // Releases every decoder, in the store's order: the decoder of type 3,
    // that of type 2, the AMR state, the other codecs' states, the buffer.
    void Release();

    // The decoders of the core codecs and the buffer, which the store shows
    // under these names.
    std::unique_ptr<CVoiceDecoder> decoderId3;
    std::unique_ptr<CVoiceDecoder> decoderId36;
    std::unique_ptr<uint8_t[]> decodeBuffer;
    AmrHandle amrHandle = 0;
    // Guards amrHandle and its state: the host's decodes hold it, the
    // device's concealment only tries it (CConcealer stands in when busy).
    CCriticalSection amrLock;

private:
    static constexpr int64_t kMsPerSecond = 1000;
    static constexpr int32_t kBytesPerSample = 2;
    // Codec numbers below this are found by one look, the rest by a search.
    static constexpr int32_t kDirectNumbers = 64;

    // The place of `codec` in the table, or -1.
    int32_t Search(int32_t codec) const;
    // Brings decoded's PCM from decodedRate_ to playRate_ in the resample
    // buffer; a failure leaves it undecodable.
    void Resample(Decoded& decoded);

    const CodecEntry* const* table_;
    size_t count_;
    int8_t placeOf_[kDirectNumbers];
    // The state of the codec at the same place in the table.
    CodecState states_[kMaxCodecs];
    int32_t playRate_ = kNarrowbandRate;
    int32_t givenRate_ = 0;
    int32_t decodedRate_ = kNarrowbandRate;
    // For frames at another rate than the handle's, made on first use.
    CResampler resampler_;
    std::unique_ptr<int16_t[]> resampled_;
};
