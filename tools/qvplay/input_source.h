// qvplay's input read frame by frame, as the frames come: AMR and AMR-WB
// storage files, AAC in ADTS, raw G.726-16, raw G.711 (mu-law or A-law), 8 kHz WAV
// encoded here by the voice engine and 16 kHz WAV as L16. It
// holds a few frames' bytes at most, whatever the input's size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "media_frame.h"

enum class InputFormat { kUnknown, kAmr, kG726, kWav, kPcmu, kPcma, kAwb, kAac };

// "amr", "g726", "wav", "pcmu", "pcma", "awb" or "aac"; kUnknown for anything else.
// (.ul and .al, sox's names for raw G.711, name files too.)
InputFormat InputFormatNamed(const std::string& name);
// By the file name's extension; kUnknown when it has none of those.
InputFormat InputFormatOfPath(const std::string& path);

class CInputSource {
public:
    // format kUnknown: found from the first bytes (AMR and WAV announce
    // themselves; raw G.726 must be named). wavCodec: the codec type WAV is
    // encoded into (kCodecG726 or kCodecDvi4).
    CInputSource(InputFormat format, int32_t wavCodec);
    ~CInputSource();
    CInputSource(const CInputSource&) = delete;
    CInputSource& operator=(const CInputSource&) = delete;

    bool OpenFile(const std::string& path, std::string* error) {
        return reader_.OpenFile(path, error);
    }
    void OpenMemory(const uint8_t* data, size_t size) { reader_.OpenMemory(data, size); }

    enum class Result { kFrame, kWaiting, kEnd, kError };
    // The next frame when its bytes are there. kEnd after the last; kError
    // with a reason for input that is not what it should be. A file cut
    // short inside a frame ends with kEnd and a warning().
    Result Next(MediaFrame* frame, std::string* error);

    const std::string& warning() const { return warning_; }
    uint64_t frames() const { return frames_; }
    void Wait(int ms) const { reader_.Wait(ms); }

private:
    Result Start(std::string* error);
    Result NextAmr(MediaFrame* frame, std::string* error);
    Result NextAwb(MediaFrame* frame, std::string* error);
    // One storage-format frame of either AMR, by its TOC's payload table.
    Result NextStorageFrame(const int* payloadBytes, int32_t codecType, int32_t rate,
                            MediaFrame* frame, std::string* error);
    Result NextWideWav(MediaFrame* frame, std::string* error);
    Result NextAac(MediaFrame* frame, std::string* error);
    Result NoWholeFrame(CByteReader::State s, const char* format, std::string* error);
    // Up to frameBytes of WAV data (whole samples) ready to read: kFrame
    // with their count in *n.
    Result WavBytes(size_t frameBytes, size_t* n, std::string* error);
    Result NextG726(MediaFrame* frame, std::string* error);
    Result NextG711(MediaFrame* frame, std::string* error);
    Result NextWav(MediaFrame* frame, std::string* error);
    Result WavHeader(std::string* error);
    // Steps of WavHeader; kFrame when it may go on.
    Result SkipChunkBytes(std::string* error);
    Result WavFormatChunk(uint32_t size, std::string* error);

    CByteReader reader_;
    InputFormat format_;
    int32_t wavCodec_;
    bool started_ = false;
    bool formatSeen_ = false;
    bool inData_ = false;
    uint64_t skip_ = 0;      // bytes of a WAV chunk not wanted
    uint64_t dataLeft_ = 0;  // bytes of the WAV data chunk
    uint32_t wavRate_ = 0;   // 8000 (voice engine) or 16000 (L16)
    uint64_t frames_ = 0;
    int64_t pts_ = kFirstPts;
    uint64_t aacSamples_ = 0;  // before the next AAC frame, at its rate
    std::string warning_;
    std::unique_ptr<uint8_t[]> encoder_;  // the voice engine's state, for WAV
};

// The whole of an input in memory, frame by frame: for files the build and
// the tests make. False with a reason when no frame could be read; a
// warning (a cut file) comes back in *error with true.
bool ReadAllFrames(const uint8_t* data, size_t size, InputFormat format, int32_t wavCodec,
                   std::vector<MediaFrame>* frames, std::string* error);
