// Bytes as qvplay's input files: AMR and AMR-WB storage files, raw
// G.726-16, raw G.711 and WAV (16 kHz as L16), read frame by frame as qvplay streams them. Every
// frame must be one the decoder handle can take whole, time stamps follow each other without a gap,
// and the reader ends. Input: a control byte (bits 0-1 the format: found from the bytes, amr, g726,
// wav; bit 2 WAV encoded as DVI4 instead of G.726; bit 3 raw G.711 instead, bit 2 then A-law), then
// the file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "input_source.h"
#include "media_frame_check.h"
#include "wav_file.h"

using fuzzcheck::Fail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const InputFormat formats[] = {InputFormat::kUnknown, InputFormat::kAmr, InputFormat::kG726,
                                   InputFormat::kWav};
    const bool g711 = (data[0] & 8) != 0;
    const bool bit2 = (data[0] & 4) != 0;
    const InputFormat format =
        g711 ? (bit2 ? InputFormat::kPcma : InputFormat::kPcmu) : formats[data[0] & 3];
    const int32_t wavCodec = bit2 ? kCodecDvi4 : kCodecG726;
    const int32_t g711Codec = bit2 ? kCodecPcma : kCodecPcmu;
    CInputSource source(format, wavCodec);
    source.OpenMemory(data + 1, size - 1);
    MediaFrame frame;
    std::string error;
    int64_t nextPts = kFirstPts;
    // Every frame takes at least one byte of the input, or the reader would
    // never end; a WAV's last frame is padded, so one more may come.
    for (size_t count = 0;; ++count) {
        const CInputSource::Result r = source.Next(&frame, &error);
        if (r != CInputSource::Result::kFrame) {
            if (r == CInputSource::Result::kWaiting) {
                std::abort();  // memory never waits
            }
            break;
        }
        if (count > size) {
            Fail("more frames than bytes", frame);
        }
        fuzzcheck::CheckFrame(frame);
        if (g711 ? frame.codecType != g711Codec
                 : (frame.codecType != kCodecAmr && frame.codecType != kCodecG726 &&
                    frame.codecType != wavCodec && frame.codecType != kCodecAmrWb &&
                    frame.codecType != kCodecL16 && frame.codecType != kCodecAac)) {
            Fail("not the codec of the format", frame);
        }
        if (frame.pts != nextPts) {
            Fail("time stamp", frame);
        }
        nextPts = frame.pts + frame.durationMs;
    }
    // The whole-image WAV parser, which the tools share.
    WavPcm wav;
    const std::vector<uint8_t> image(data + 1, data + size);
    if (ParseWav(image, &wav, &error) && wav.samples.size() * 2 > image.size()) {
        std::abort();  // more samples than the file has bytes
    }
    return 0;
}
