// Datagrams into qvplay's RTP receiver (sequence validation, reorder
// window, restarts) or straight into its depacketizer; every frame that
// comes out must be one the decoder handle can take whole. Input: a
// control byte (bits 0-1 payload: auto, amr, g726, dvi4; bit 2 the
// depacketizer alone; bits 3-7 the reorder window in 5 ms steps), then
// records of a 16-bit length, a time step in ms, and that many datagram
// bytes (fewer at the end).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rtp_depacketizer.h"
#include "rtp_receiver.h"

namespace {

constexpr size_t kMaxVoicePayload = 1012;  // the voice engine's largest frame payload

void Fail(const char* why, const MediaFrame& f) {
    std::fprintf(stderr, "bad frame (%s): codec %d, %zu bytes, %d ms\n", why, int(f.codecType),
                 f.bytes.size(), int(f.durationMs));
    std::abort();
}

// The frame is whole: AMR as its table of contents says, a voice frame as
// its header says, and it lasts a while.
void Check(const MediaFrame& f) {
    if (f.bytes.empty()) {
        Fail("empty", f);
    }
    if (f.codecType == kCodecAmr) {
        const int type = (f.bytes[0] >> 3) & 0x0F;
        if (f.bytes.size() != 1 + size_t(kAmrStoragePayloadBytes[type]) ||
            f.durationMs != kAmrFrameMs) {
            Fail("AMR size", f);
        }
        return;
    }
    if (f.codecType != kCodecG726 && f.codecType != kCodecDvi4) {
        Fail("codec", f);
    }
    if (f.bytes.size() < 4 || f.bytes[0] != 0 || f.bytes[1] != 1 || f.bytes[3] != 0 ||
        f.bytes.size() != 4 + 2 * size_t(f.bytes[2]) || f.bytes.size() - 4 > kMaxVoicePayload) {
        Fail("voice header", f);
    }
    // No longer than its codes sound (a tail under 1 ms counts as 0).
    const size_t payload = f.bytes.size() - 4;
    if (f.codecType == kCodecDvi4 && payload < 4) {
        Fail("DVI4 without its block header", f);
    }
    const size_t samples = f.codecType == kCodecG726 ? 4 * payload : 2 * (payload - 4);
    if (f.durationMs < 0 || size_t(f.durationMs) * kSamplesPerMs > samples) {
        Fail("duration", f);
    }
}

void CheckAll(std::vector<MediaFrame>* frames) {
    for (const MediaFrame& f : *frames) {
        Check(f);
    }
    frames->clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const RtpPayload payload = RtpPayload(data[0] & 3);
    const bool alone = (data[0] & 4) != 0;
    const int reorderMs = (data[0] >> 3) * 5;
    CRtpReceiver receiver(payload, reorderMs);
    CRtpDepacketizer depacketizer(payload);
    std::vector<MediaFrame> frames;
    std::string error;
    int64_t nowMs = 0;
    size_t pos = 1;
    while (pos + 3 <= size) {
        size_t length = size_t(data[pos]) << 8 | data[pos + 1];
        nowMs += data[pos + 2];
        pos += 3;
        length = std::min(length, size - pos);
        if (alone) {
            depacketizer.Push(data + pos, length, &frames, &error);
        } else {
            receiver.Push(data + pos, length, nowMs, &error);
            receiver.Release(nowMs, &frames, &error);
        }
        CheckAll(&frames);
        pos += length;
    }
    if (!alone) {
        receiver.Flush(nowMs + 1000, &frames, &error);
        CheckAll(&frames);
        const RtpCounts& c = receiver.counts();
        if (c.packets + c.bad + c.strays + c.duplicates + c.late > 0 && pos == 1) {
            std::abort();  // counts without a single datagram
        }
    }
    return 0;
}
