// The decoding front: one compressed frame from the host becomes one PCM
// frame in the store. Runs on the host's thread only; the decoders and the
// decode buffer are used without the lock, and only the put takes it.
#include <algorithm>
#include <new>

#include "base/result_codes.h"
#include "framebuffer/audio_frame_buffer.h"
#include "framebuffer/voice_decoder.h"

namespace {

constexpr int32_t kAmrFrameBytes = 320;
constexpr int32_t kTypeAmr = 1;
constexpr int32_t kTypeVoice36 = 2;
constexpr int32_t kTypeVoice3 = 3;
constexpr int32_t kTypeMuLaw = 16;
constexpr int32_t kTypeALaw = 17;
constexpr uint64_t kG711PieceMs = 20;

}  // namespace

uint32_t CAudioFrameBuffer::InputFrame(const uint8_t* data, int32_t length, int32_t type,
                                       int64_t pts, CodecSet set) {
    // Release is enough: a reader on another thread only needs the value.
    inputPts.store(pts, std::memory_order_release);
    codecType.store(type, std::memory_order_release);
    // Every decoder reads at least the first byte before it knows the
    // frame's size, so an empty frame never reaches one.
    if (data == nullptr || length < 1) {
        return kResultRefused;
    }
    switch (type) {
        case kTypeAmr:
            return DecodeAmrFrame(data, length, 0);
        case kTypeVoice36:
            return DecodeVoiceFrame(decoderId36, HI_VOICE_CODEC_G726_16, data, length);
        case kTypeVoice3:
            return DecodeVoiceFrame(decoderId3, HI_VOICE_CODEC_DVI4, data, length);
        case kTypeMuLaw:
        case kTypeALaw:
            if (set == CodecSet::kExtended) {
                const auto law =
                    type == kTypeMuLaw ? CG711Decoder::Law::kMuLaw : CG711Decoder::Law::kALaw;
                return DecodeG711Frame(law, data, length, pts);
            }
            return kResultUnsupported;
        default:
            return kResultUnsupported;
    }
}

uint32_t CAudioFrameBuffer::DecodeG711Frame(CG711Decoder::Law law, const uint8_t* data,
                                            int32_t length, int64_t pts) {
    int16_t piece[kG711PieceSamples];
    // Unsigned, so a host's stamp near the end of the range wraps, as the
    // other stamps compare, instead of overflowing.
    auto piecePts = static_cast<uint64_t>(pts);
    for (int32_t at = 0; at < length; at += kG711PieceSamples) {
        const int32_t count = std::min(kG711PieceSamples, length - at);
        CG711Decoder::Decode(law, data + at, count, piece);
        inputPts.store(static_cast<int64_t>(piecePts), std::memory_order_release);
        PutFrame(reinterpret_cast<const uint8_t*>(piece),
                 count * static_cast<int32_t>(sizeof(int16_t)));
        piecePts += kG711PieceMs;
    }
    // Seeks by time compare with the frame's own stamp, as for the others.
    inputPts.store(pts, std::memory_order_release);
    return kResultDone;
}

uint32_t CAudioFrameBuffer::DecodeAmrFrame(const uint8_t* data, int32_t length, int format) {
    if (AMR_Get_Length(format, data[0]) > length - 1) {
        return kResultRefused;
    }
    EnsureDecodeBuffer();
    if (!decodeBuffer) {
        return Undecodable();
    }
    // The store owns its decoder state, so two streams never share one.
    if (amrHandle == 0 && AMR_Decode_Init(&amrHandle) != 0) {
        amrHandle = 0;
        return Undecodable();
    }
    if (AMR_Decode_Frame(amrHandle, data, reinterpret_cast<int16_t*>(decodeBuffer.get()), format) !=
        0) {
        return Undecodable();
    }
    return static_cast<uint32_t>(PutFrame(decodeBuffer.get(), kAmrFrameBytes));
}

uint32_t CAudioFrameBuffer::DecodeVoiceFrame(std::unique_ptr<CVoiceDecoder>& decoder, int codecId,
                                             const uint8_t* data, int32_t length) {
    if (!decoder) {
        decoder.reset(new (std::nothrow) CVoiceDecoder(codecId));
    }
    EnsureDecodeBuffer();
    if (!decodeBuffer || !decoder) {
        return Undecodable();
    }
    int32_t byteCount = 0;
    if (!decoder->Decode(data, length, decodeBuffer.get(), &byteCount)) {
        return Undecodable();
    }
    return static_cast<uint32_t>(PutFrame(decodeBuffer.get(), byteCount));
}

void CAudioFrameBuffer::EnsureDecodeBuffer() {
    if (!decodeBuffer) {
        decodeBuffer.reset(new (std::nothrow) uint8_t[kDecodeBufferSize]);
    }
}

uint32_t CAudioFrameBuffer::Undecodable() {
    Count(CStreamStats::kFramesUndecodable);
    return kResultDone;
}
