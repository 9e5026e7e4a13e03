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

// AMR and AMR-WB as their table of contents says, a voice frame as its
// header says, G.711 and L16 at most 20 ms, and no longer than its codes
// sound (a tail under 1 ms counts as 0).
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
        // One ADTS frame of 8 to 48 kHz, its header's length the frame's,
        // 1024 samples at the header's rate long (to the millisecond).
        static constexpr int32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                             22050, 16000, 12000, 11025, 8000,  7350, 0, 0, 0};
        if (f.bytes.size() < 8 || f.bytes[0] != 0xFF ||
            (size_t(f.bytes[3] & 0x3) << 11 | size_t(f.bytes[4]) << 3 | f.bytes[5] >> 5) !=
                f.bytes.size()) {
            Fail("AAC frame", f);
        }
        const int32_t rate = kRates[(f.bytes[2] >> 2) & 0xF];
        if (rate < 8000 || rate > 48000 || std::abs(f.durationMs - 1024 * 1000 / rate) > 1 ||
            (f.sampleRate != rate && f.sampleRate != 2 * rate)) {
            Fail("AAC rate or duration", f);
        }
        return;
    }
    if (f.codecType == kCodecAmrWb) {
        const int type = (f.bytes[0] >> 3) & 0x0F;
        if (f.bytes.size() != 1 + size_t(kAmrWbPayloadBytes[type]) || f.durationMs != kAmrFrameMs ||
            f.sampleRate != kWidebandRate) {
            Fail("AMR-WB size", f);
        }
        return;
    }
    if (f.codecType == kCodecL16) {
        // 16 kHz samples, big-endian: at most 20 ms, whole samples.
        const size_t samples = f.bytes.size() / 2;
        if (f.bytes.size() % 2 != 0 || samples > size_t(kWidebandRate / 50) ||
            f.sampleRate != kWidebandRate ||
            f.durationMs != int32_t(samples * 1000 / size_t(kWidebandRate))) {
            Fail("L16 size", f);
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
