#pragma once

#include <cstdint>
#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
class CAacLibrary;

// An AAC-LC encoder for one mono stream: blocks of kFrameSamples 16-bit
// samples in, ADTS frames out. The encoder's look-ahead holds back the
// first frame, so the first block gives nothing. One thread at a time.
class CAacEncoder {
public:
    static constexpr int32_t kFrameSamples = 1024;
    // An ADTS frame of one channel at most: the header and 6144 bits.
    static constexpr int32_t kMostFrameBytes = 7 + 768;

    // Whether the library is there (aac/aac_library.h).
    static bool Available();
    // At `sampleRate` (8000 to 48000) and `bitRate` bits a second. Null
    // when the library is not there, it refuses the settings or memory
    // could not be had.
    static std::unique_ptr<CAacEncoder> Create(int32_t sampleRate, int32_t bitRate);
    ~CAacEncoder();
    CAacEncoder(const CAacEncoder&) = delete;
    CAacEncoder& operator=(const CAacEncoder&) = delete;

    // Encodes kFrameSamples samples. False when the library failed.
    bool Encode(const int16_t* pcm);
    // The next ADTS frame the last Encode made, into `out` (kMostFrameBytes
    // of room): its length, or 0 when there is none (more).
    int32_t NextFrame(uint8_t* out);

private:
    CAacEncoder(const CAacLibrary& library, int32_t sampleRate);
    bool Open(int32_t bitRate);

    const CAacLibrary& av_;
    int32_t sampleRate_;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};
