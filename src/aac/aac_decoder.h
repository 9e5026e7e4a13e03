#pragma once

#include <cstdint>
#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
class CAacLibrary;

// One AAC-LC stream's decoder: ADTS frames in, 16-bit mono PCM at the
// stream's own rate out (stereo is mixed down as (left + right) / 2).
// One thread at a time.
class CAacDecoder {
public:
    // The most samples one frame decodes to: 1024, twice that when the
    // stream carries SBR.
    static constexpr int32_t kMostSamples = 2048;

    // Whether the library is there (aac/aac_library.h).
    static bool Available();
    // Why it is not: a sentence naming the file and the folder looked in;
    // empty when it is there.
    static const char* Unavailable();
    // Null when the library is not there or memory could not be had.
    static std::unique_ptr<CAacDecoder> Create();
    ~CAacDecoder();
    CAacDecoder(const CAacDecoder&) = delete;
    CAacDecoder& operator=(const CAacDecoder&) = delete;

    // Decodes one ADTS frame into `out` (room for `room` samples): the
    // sample count, with the rate in *rate; 0 when the frame only primed
    // the decoder; -1 when it could not be decoded.
    int32_t Decode(const uint8_t* frame, int32_t length, int16_t* out, int32_t room, int32_t* rate);

private:
    explicit CAacDecoder(const CAacLibrary& library);
    bool Open();
    int32_t Mix(const AVFrame& decoded, int16_t* out, int32_t room) const;

    const CAacLibrary& av_;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    // The frame with the zero padding the library reads past its end.
    std::unique_ptr<uint8_t[]> padded_;
    int32_t paddedSize_ = 0;
};
