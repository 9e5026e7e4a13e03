// The decoding front: one compressed frame from the host becomes one PCM
// frame in the store (or several pieces, as the codec's entry asks). Runs on
// the host's thread only; the decoder set and its decode buffer are used
// without the lock, and only the put takes it.
#include <algorithm>
#include <cstdint>

#include "base/result_codes.h"
#include "framebuffer/amr_entry.h"
#include "framebuffer/audio_frame_buffer.h"
#include "framebuffer/voice_entries.h"

namespace {

constexpr int32_t kBytesPerSample = 2;
// An input this much past its due stamp follows lost frames; one further
// than kLongestGap starts a new time line and is not filled.
constexpr uint64_t kGapTolerance = 10;
constexpr uint64_t kLongestGap = 200;

}  // namespace

uint32_t CAudioFrameBuffer::InputFrame(const uint8_t* data, int32_t length, int32_t type,
                                       int64_t pts, CodecSet from, int32_t givenRate) {
    // Release is enough: a reader on another thread only needs the value.
    inputPts.store(pts, std::memory_order_release);
    codecType.store(type, std::memory_order_release);
    // Every decoder reads at least the first byte before it knows the
    // frame's size, so an empty frame never reaches one.
    if (data == nullptr || length < 1) {
        return kResultRefused;
    }
    const int32_t place = decoders.Find(type, from);
    if (place < 0) {
        return kResultUnsupported;
    }
    // Read first, so the common case costs no write.
    if (forgetResampled.load(std::memory_order_relaxed) &&
        forgetResampled.exchange(false, std::memory_order_relaxed)) {
        decoders.ForgetResampled();
    }
    if (!concealing) {
        const CDecoderSet::Decoded decoded = decoders.Decode(place, data, length, givenRate);
        // The common case without a further call: one whole frame to put.
        if (decoded.bytes >= 0 && decoded.pieceBytes == 0) {
            return static_cast<uint32_t>(PutFrame(decoded.pcm, decoded.bytes));
        }
        return StoreDecoded(decoded, pts);
    }
    FillGap(place, pts);
    const CDecoderSet::Decoded decoded = decoders.Decode(place, data, length, givenRate);
    NoteInput(place, decoded, pts);
    return StoreDecoded(decoded, pts);
}

void CAudioFrameBuffer::FillGap(int32_t place, int64_t pts) {
    if (forgetInput.exchange(false, std::memory_order_relaxed)) {
        inputDue = false;
        inputConcealer.Forget();
    }
    const CodecEntry::Conceal conceal = ConcealerOf(place);
    uint8_t* pcm = decoders.DecodeBuffer();
    if (!inputDue || conceal == nullptr || pcm == nullptr || lastSamples <= 0 ||
        pts <= static_cast<int64_t>(duePts)) {
        return;
    }
    // Unsigned, so that stamps far apart compare without overflow.
    const uint64_t gap = static_cast<uint64_t>(pts) - duePts;
    const uint64_t frameMs = static_cast<uint64_t>(lastSamples) / samplesPerMs;
    if (gap <= kGapTolerance || gap > kLongestGap || frameMs == 0) {
        return;  // on time, or a new time line rather than a loss
    }
    auto* samples = reinterpret_cast<int16_t*>(pcm);
    for (uint64_t at = duePts; at + kGapTolerance < static_cast<uint64_t>(pts); at += frameMs) {
        const bool sound = conceal(decoders, inputConcealer, samples, lastSamples);
        inputPts.store(static_cast<int64_t>(at), std::memory_order_release);
        PutFrame(pcm, lastSamples * kBytesPerSample);
        if (sound) {
            Count(CStreamStats::kFilledSamples, static_cast<uint64_t>(lastSamples));
        }
    }
    inputPts.store(pts, std::memory_order_release);
}

void CAudioFrameBuffer::NoteInput(int32_t place, const CDecoderSet::Decoded& decoded, int64_t pts) {
    if (decoded.bytes <= 0) {
        return;
    }
    auto* samples = reinterpret_cast<int16_t*>(decoded.pcm);
    const int32_t count = decoded.bytes / kBytesPerSample;
    // A decoder that conceals by itself has already smoothed its way back.
    if (ConcealerOf(place) == CConcealer::ByRepetition) {
        inputConcealer.Played(samples, count);
    } else {
        inputConcealer.Heard(samples, count);
    }
    const int32_t piece = decoded.pieceBytes > 0 ? decoded.pieceBytes / kBytesPerSample : count;
    const int32_t pieces = (count + piece - 1) / piece;
    lastSamples = std::min(piece, count);
    const auto lastPiece = static_cast<uint64_t>(count - (pieces - 1) * piece);
    duePts = static_cast<uint64_t>(pts) +
             static_cast<uint64_t>(pieces - 1) * static_cast<uint64_t>(decoded.pieceMs) +
             lastPiece / samplesPerMs;
    inputDue = true;
}

uint32_t CAudioFrameBuffer::StoreDecoded(const CDecoderSet::Decoded& decoded, int64_t pts) {
    if (decoded.bytes == kFrameRefused) {
        return kResultRefused;
    }
    if (decoded.bytes == kFrameUnavailable) {
        return kResultUnsupported;
    }
    if (decoded.bytes < 0) {
        // Undecodable: dropped, taken as far as the 21 say, and counted.
        Count(CStreamStats::kFramesUndecodable);
        return kResultDone;
    }
    const uint8_t* pcm = decoded.pcm;
    if (decoded.pieceBytes == 0 || decoded.bytes <= decoded.pieceBytes) {
        return static_cast<uint32_t>(PutFrame(pcm, decoded.bytes));
    }
    // Unsigned, so a host's stamp near the end of the range wraps, as the
    // other stamps compare, instead of overflowing.
    auto piecePts = static_cast<uint64_t>(pts);
    for (int32_t at = 0; at < decoded.bytes; at += decoded.pieceBytes) {
        inputPts.store(static_cast<int64_t>(piecePts), std::memory_order_release);
        PutFrame(pcm + at, std::min(decoded.pieceBytes, decoded.bytes - at));
        piecePts += static_cast<uint64_t>(decoded.pieceMs);
    }
    // Seeks by time compare with the frame's own stamp.
    inputPts.store(pts, std::memory_order_release);
    return kResultDone;
}

uint32_t CAudioFrameBuffer::DecodeAmrFrame(const uint8_t* data, int32_t length, int format) {
    if (MeasureAmrFrame(data, length, format) == kFrameRefused) {
        return kResultRefused;
    }
    return StoreDecoded({DecodeAmr(decoders, data, format), 0, 0, decoders.decodeBuffer.get()},
                        inputPts.load());
}

uint32_t CAudioFrameBuffer::DecodeVoiceFrame(std::unique_ptr<CVoiceDecoder>& decoder, int codecId,
                                             const uint8_t* data, int32_t length) {
    return StoreDecoded(
        {DecodeVoice(decoders, decoder, codecId, data, length), 0, 0, decoders.decodeBuffer.get()},
        inputPts.load());
}

void CAudioFrameBuffer::EnsureDecodeBuffer() {
    decoders.DecodeBuffer();
}
