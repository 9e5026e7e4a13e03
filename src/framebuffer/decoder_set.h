#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

    // The place of `codec`'s entry when an input of `from` may name it;
    // -1 otherwise.
    int32_t Find(int32_t codec, CodecSet from) const;
    const CodecEntry& Entry(int32_t place) const { return *table_[place]; }
    // Measures and decodes one frame of at least one byte with the entry
    // at `place`.
    Decoded Decode(int32_t place, const uint8_t* frame, int32_t length);
    // The decode buffer, kDecodeBufferSize bytes allocated on first use;
    // null when that failed (the next call tries again).
    uint8_t* DecodeBuffer();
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
    const CodecEntry* const* table_;
    size_t count_;
    // The state of the codec at the same place in the table.
    CodecState states_[kMaxCodecs];
};
