/*
 * Puts two speech codecs behind one C interface that works on whole frames and keeps no state of
 * its own. A reset writes a tag and a fresh coder into the caller's bytes, and must come before
 * the first frame. Each encode or decode call checks the tag, the frame header or sample count,
 * then copies the stream out, runs the coder on the copy and copies it back. A call that fails
 * returns before that last copy, so the stream stays where it was.
 */
#include "hi_voice.h"

#include <cstring>
#include <type_traits>

#include "dvi4_coder.h"
#include "g726_coder.h"

namespace {

// Frame: 00 01 W 00, then W words of two bytes.
constexpr int kFrameHeaderBytes = 4;
constexpr int kWordBytes = 2;
constexpr int kMaxWords = 255;
// Two payload bytes hold 8 samples at 2 bits each, against 4 samples at the 4 bits of DVI4.
constexpr int kG726SamplesPerWord = kWordBytes * CG726Coder::kSamplesPerByte;
constexpr int kDvi4SamplesPerWord = kWordBytes * 2;
constexpr int kDvi4HeaderWords = CDvi4Coder::kHeaderBytes / kWordBytes;

enum Role : uint8_t { kDecoder = 'd', kEncoder = 'e' };

// Leads every state area the engine has reset, so a stream never runs on
// bytes it did not set up: another role's, another codec's, or garbage.
struct StateTag {
    // Byte-sized fields give the tag no alignment needs, and it sits at the same place whichever
    // coder follows it.
    uint8_t magic[2];
    uint8_t codecId;
    uint8_t role;
};
constexpr uint8_t kMagic[2] = {'q', 'v'};

template <class Coder>
struct Stream {
    StateTag tag;
    Coder coder;
};

static_assert(std::is_trivially_copyable<Stream<CG726Coder>>::value, "kept by memcpy");
static_assert(std::is_trivially_copyable<Stream<CDvi4Coder>>::value, "kept by memcpy");
static_assert(sizeof(Stream<CG726Coder>) <= HI_VOICE_STATE_SIZE_G726, "G.726 state too large");
static_assert(sizeof(Stream<CDvi4Coder>) <= HI_VOICE_STATE_SIZE_OTHER, "DVI4 state too large");
static_assert(kFrameHeaderBytes + kWordBytes * kMaxWords == HI_VOICE_MAX_FRAME_BYTES,
              "largest frame");
// W is one byte, so the worst case is 255 * 8 = 2040 samples, or 4080 bytes, which also fits the
// 16-bit sample count.
static_assert(kMaxWords * kG726SamplesPerWord * 2 <= HI_VOICE_MAX_PCM_BYTES,
              "largest G.726 frame overflows the decode buffer");
static_assert((kMaxWords - kDvi4HeaderWords) * kDvi4SamplesPerWord * 2 <= HI_VOICE_MAX_PCM_BYTES,
              "largest DVI4 frame overflows the decode buffer");

bool KnownCodec(int codecId) {
    return codecId == HI_VOICE_CODEC_G726_16 || codecId == HI_VOICE_CODEC_DVI4;
}

// The codec of a state reset for role, or 0 when it was not.
int CodecOf(const void* state, Role role) {
    StateTag tag;
    std::memcpy(&tag, state, sizeof tag);
    // The role and codec id must match too, so an encoder's state is refused by the decoder. 0 can
    // mean refusal because it is no codec's id.
    bool ours = tag.magic[0] == kMagic[0] && tag.magic[1] == kMagic[1] && tag.role == role;
    return ours && KnownCodec(tag.codecId) ? tag.codecId : 0;
}

// The area may be unaligned and is only bytes to its owner: copy in and out.
template <class Coder>
Stream<Coder> Load(const void* state) {
    Stream<Coder> stream;
    std::memcpy(&stream, state, sizeof stream);
    return stream;
}

template <class Coder>
void Save(void* state, const Stream<Coder>& stream) {
    std::memcpy(state, &stream, sizeof stream);
}

template <class Coder>
void Start(void* state, int codecId, Role role) {
    // Built from scratch without reading the area, so a reset works on uninitialized memory.
    Stream<Coder> stream{};
    stream.tag = StateTag{{kMagic[0], kMagic[1]}, static_cast<uint8_t>(codecId), role};
    stream.coder.Reset();
    Save(state, stream);
}

int Reset(void* state, int codecId, Role role) {
    if (state == nullptr) {
        return HI_VOICE_ERR_ARGUMENT;
    }
    switch (codecId) {
        case HI_VOICE_CODEC_G726_16:
            Start<CG726Coder>(state, codecId, role);
            return HI_VOICE_OK;
        case HI_VOICE_CODEC_DVI4:
            Start<CDvi4Coder>(state, codecId, role);
            return HI_VOICE_OK;
        default: {
            // Unusable from now on, whatever it held before.
            StateTag none{};
            // Clears just the tag, which every codec's area has room for; CodecOf then finds no
            // magic and refuses the state.
            std::memcpy(state, &none, sizeof none);
            return HI_VOICE_ERR_CODEC;
        }
    }
}

bool HeaderValid(const uint8_t* frame) {
    return frame[0] == 0 && frame[1] == 1 && frame[3] == 0;
}

void WriteHeader(uint8_t* frame, int words) {
    frame[0] = 0;
    frame[1] = 1;
    frame[2] = static_cast<uint8_t>(words);
    frame[3] = 0;
}

// Words of a frame of sampleCount samples, or -1 when the count does not
// fill whole words or the frame would be too long.
int WordsFor(int codecId, int sampleCount) {
    int perWord = codecId == HI_VOICE_CODEC_G726_16 ? kG726SamplesPerWord : kDvi4SamplesPerWord;
    // The sign needs its own test: -8 % 8 is 0, so the remainder alone would let it through.
    if (sampleCount < 0 || sampleCount % perWord != 0) {
        return -1;
    }
    // 160 samples make 20 words in G.726, but 40 + 2 = 42 in DVI4, whose block header counts as
    // payload.
    int words = sampleCount / perWord + (codecId == HI_VOICE_CODEC_DVI4 ? kDvi4HeaderWords : 0);
    // 2048 G.726 samples would need 256 words, which the header's single byte would store as 0.
    return words <= kMaxWords ? words : -1;
}

}  // namespace

extern "C" {

HI_VOICE_API int HI_VOICE_CALL HI_VOICE_DecReset(void* state, int codecId) {
    return Reset(state, codecId, kDecoder);
}

HI_VOICE_API int HI_VOICE_CALL HI_VOICE_EncReset(void* state, int codecId) {
    return Reset(state, codecId, kEncoder);
}

HI_VOICE_API int HI_VOICE_CALL HI_VOICE_DecodeFrame(void* state, const uint8_t* frame, int16_t* out,
                                                    int16_t* sampleCount) {
    // Cleared before any check, so a caller that ignores the result still sees no samples.
    if (sampleCount != nullptr) {
        *sampleCount = 0;
    }
    if (state == nullptr || frame == nullptr || out == nullptr || sampleCount == nullptr) {
        return HI_VOICE_ERR_ARGUMENT;
    }
    int codecId = CodecOf(state, kDecoder);
    if (codecId == 0) {
        return HI_VOICE_ERR_CODEC;
    }
    if (!HeaderValid(frame)) {
        return HI_VOICE_ERR_FRAME;
    }
    const uint8_t* payload = frame + kFrameHeaderBytes;
    // W = 0 is a valid empty frame for G.726; DVI4 needs at least W = 2 for its block header.
    int payloadBytes = kWordBytes * frame[2];
    if (codecId == HI_VOICE_CODEC_G726_16) {
        Stream<CG726Coder> stream = Load<CG726Coder>(state);
        stream.coder.Decode(payload, payloadBytes, out);
        Save(state, stream);
        *sampleCount = static_cast<int16_t>(payloadBytes * CG726Coder::kSamplesPerByte);
        return HI_VOICE_OK;
    }
    if (payloadBytes < CDvi4Coder::kHeaderBytes) {
        return HI_VOICE_ERR_FRAME;
    }
    // The block header replaces the loaded predictor and step index; the load matters for the tag,
    // which Save writes back.
    Stream<CDvi4Coder> stream = Load<CDvi4Coder>(state);
    if (!stream.coder.Decode(payload, payloadBytes, out)) {
        return HI_VOICE_ERR_FRAME;
    }
    Save(state, stream);
    *sampleCount = static_cast<int16_t>(2 * (payloadBytes - CDvi4Coder::kHeaderBytes));
    return HI_VOICE_OK;
}

HI_VOICE_API int HI_VOICE_CALL HI_VOICE_EncodeFrame(void* state, const int16_t* pcm, uint8_t* out,
                                                    int sampleCount) {
    if (state == nullptr || pcm == nullptr || out == nullptr) {
        return HI_VOICE_ERR_ARGUMENT;
    }
    int codecId = CodecOf(state, kEncoder);
    if (codecId == 0) {
        return HI_VOICE_ERR_CODEC;
    }
    int words = WordsFor(codecId, sampleCount);
    if (words < 0) {
        return HI_VOICE_ERR_COUNT;
    }
    // All refusals lie above this line, so a failed call leaves out untouched.
    WriteHeader(out, words);
    uint8_t* payload = out + kFrameHeaderBytes;
    if (codecId == HI_VOICE_CODEC_G726_16) {
        Stream<CG726Coder> stream = Load<CG726Coder>(state);
        stream.coder.Encode(pcm, sampleCount, payload);
        Save(state, stream);
    } else {
        Stream<CDvi4Coder> stream = Load<CDvi4Coder>(state);
        stream.coder.Encode(pcm, sampleCount, payload);
        Save(state, stream);
    }
    return HI_VOICE_OK;
}

}  // extern "C"
