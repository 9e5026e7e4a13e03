// One compressed frame as qvplay hands it to QV_InputAudioBuffer (or, for
// G.711, to QVX_InputAudioFrame).
#pragma once

#include <cstdint>
#include <vector>

#include "amr_dec.h"  // kAmrStoragePayloadBytes

// The decoder handle's codec types: the 21 calls' three, then the
// extension's G.711, L16, AAC and AMR-WB (include/qvaudio_ext.h).
enum CodecType : int32_t {
    kCodecAmr = 1,
    kCodecG726 = 2,
    kCodecDvi4 = 3,
    kCodecPcmu = 16,
    kCodecPcma = 17,
    kCodecL16 = 18,
    kCodecAac = 32,
    kCodecAmrWb = 33
};

// Whether only the extension's input call takes the codec.
inline bool ExtensionCodec(int32_t codecType) {
    return codecType == kCodecPcmu || codecType == kCodecPcma || codecType == kCodecL16 ||
           codecType == kCodecAac || codecType == kCodecAmrWb;
}

struct MediaFrame {
    std::vector<uint8_t> bytes;
    int32_t codecType = kCodecAmr;
    int64_t pts = 0;            // milliseconds
    int32_t durationMs = 0;     // of the sound the frame decodes to
    int32_t sampleRate = 8000;  // of that sound
};

// Stream time stamps start here rather than at 0: file mode treats 0 as "no time stamp".
constexpr int64_t kFirstPts = 1000;

constexpr int kAmrFrameMs = 20;
constexpr int32_t kWidebandRate = 16000;
// AMR-WB storage format: the payload behind the TOC byte by frame type
// (modes 0 to 8, SID, then none).
constexpr int kAmrWbPayloadBytes[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};
constexpr int kSamplesPerMs = 8;
// G.711 is cut into frames of this many codes (20 ms) from files and RTP.
constexpr size_t kG711FrameBytes = 160;

// A voice-engine frame of payload bytes: the header 00 01 W 00 with 2*W payload bytes.
MediaFrame VoiceFrame(const uint8_t* payload, size_t bytes, int32_t codecType, int64_t pts,
                      int32_t samples);
