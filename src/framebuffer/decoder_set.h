#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "amr_dec.h"
#include "framebuffer/codec_entry.h"
#include "framebuffer/codec_state.h"

class CVoiceDecoder;

// The store's decoders: finds a codec type's entry, owns every codec's
// state and the one decode buffer they all write into, and measures and
// decodes a frame with an entry. Used on the host's thread only.
class CDecoderSet {
public:
    static constexpr int32_t kDecodeBufferSize = 26624;
    static constexpr size_t kMaxCodecs = 16;

    // What became of one frame: `bytes` of PCM in the decode buffer, or
    // kFrameRefused or kFrameUndecodable; to be stored in pieces of
    // `pieceBytes` stamped `pieceMs` apart, or whole when pieceBytes is 0.
    struct Decoded {
        int32_t bytes;
        int32_t pieceBytes;
        int64_t pieceMs;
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
    // at `place`.
    Decoded Decode(int32_t place, const uint8_t* frame, int32_t length) {
        const CodecEntry& entry = *table_[place];
        Decoded decoded{kFrameRefused, 0, 0};
        // Measured first: a frame too short for what it announces, or too
        // long for the buffer, never reaches a decoder.
        if (entry.measure != nullptr) {
            const int32_t most = entry.measure(frame, length);
            if (most == kFrameRefused || most > kDecodeBufferSize) {
                return decoded;
            }
        }
        decoded.bytes = entry.decode(*this, states_[place], frame, length);
        if (entry.pieceSamples > 0) {
            decoded.pieceBytes = entry.pieceSamples * kBytesPerSample;
            decoded.pieceMs = int64_t{entry.pieceSamples} * kMsPerSecond / entry.sampleRate;
        }
        return decoded;
    }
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

private:
    static constexpr int64_t kMsPerSecond = 1000;
    static constexpr int32_t kBytesPerSample = 2;
    // Codec numbers below this are found by one look, the rest by a search.
    static constexpr int32_t kDirectNumbers = 64;

    // The place of `codec` in the table, or -1.
    int32_t Search(int32_t codec) const;

    const CodecEntry* const* table_;
    size_t count_;
    int8_t placeOf_[kDirectNumbers];
    // The state of the codec at the same place in the table.
    CodecState states_[kMaxCodecs];
};
