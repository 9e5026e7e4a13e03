// One compressed frame as qvplay hands it to QV_InputAudioBuffer.
#pragma once

#include <cstdint>
#include <vector>

#include "amr_dec.h"  // kAmrStoragePayloadBytes

// The decoder handle's codec types.
enum CodecType : int32_t { kCodecAmr = 1, kCodecG726 = 2, kCodecDvi4 = 3 };

struct MediaFrame {
    std::vector<uint8_t> bytes;
    int32_t codecType = kCodecAmr;
    int64_t pts = 0;         // milliseconds
    int32_t durationMs = 0;  // of the sound the frame decodes to
};

// Stream time stamps start here rather than at 0: file mode treats 0 as "no time stamp".
constexpr int64_t kFirstPts = 1000;

constexpr int kAmrFrameMs = 20;
constexpr int kSamplesPerMs = 8;

// A voice-engine frame of payload bytes: the header 00 01 W 00 with 2*W payload bytes.
MediaFrame VoiceFrame(const uint8_t* payload, size_t bytes, int32_t codecType, int64_t pts,
                      int32_t samples);
