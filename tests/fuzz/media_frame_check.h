// What every frame qvplay's readers give out must be: one the decoder
// handle takes whole. Aborts, naming the frame, when it is not.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "media_frame.h"

namespace fuzzcheck {

constexpr size_t kMaxVoicePayload = 1012;  // the voice engine's largest frame payload

[[noreturn]] inline void Fail(const char* why, const MediaFrame& f) {
    std::fprintf(stderr, "bad frame (%s): codec %d, %zu bytes, pts %lld, %d ms\n", why,
                 int(f.codecType), f.bytes.size(), static_cast<long long>(f.pts),
                 int(f.durationMs));
    std::abort();
}

// AMR as its table of contents says, a voice frame as its header says,
// G.711 at most 20 ms of codes, and no longer than its codes sound (a tail
// under 1 ms counts as 0).
inline void CheckFrame(const MediaFrame& f) {
    if (f.bytes.empty()) {
        Fail("empty", f);
    }
    if (f.codecType == kCodecPcmu || f.codecType == kCodecPcma) {
        if (f.bytes.size() > kG711FrameBytes ||
            f.durationMs != int32_t(f.bytes.size()) / kSamplesPerMs) {
            Fail("G.711 size", f);
        }
        return;
    }
    if (f.codecType == kCodecAac) {
        // One ADTS frame, its header's length the frame's, a frame's sound long.
        const size_t said =
            size_t(f.bytes[3] & 0x3) << 11 | size_t(f.bytes[4]) << 3 | f.bytes[5] >> 5;
        if (f.bytes.size() < 8 || f.bytes[0] != 0xFF || said != f.bytes.size() ||
            f.durationMs != 1024 * 1000 / f.sampleRate) {
            Fail("AAC frame", f);
        }
        return;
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
    const size_t payload = f.bytes.size() - 4;
    if (f.codecType == kCodecDvi4 && payload < 4) {
        Fail("DVI4 without its block header", f);
    }
    const size_t samples = f.codecType == kCodecG726 ? 4 * payload : 2 * (payload - 4);
    if (f.durationMs < 0 || size_t(f.durationMs) * kSamplesPerMs > samples) {
        Fail("duration", f);
    }
}

}  // namespace fuzzcheck
