// qvencode: encodes an 8 kHz mono 16-bit WAV file with the voice engine into
// raw G.726-16 codes, packed as RFC 3551 gives them (ffmpeg's g726le). The
// build uses it to make qvplay's sample.
#include <cstdio>
#include <string>
#include <vector>

#include "replacing_file.h"
#include "stream_files.h"
#include "wav_file.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qvencode IN.wav OUT.g726\n");
        return 64;
    }
    std::vector<uint8_t> image;
    std::vector<MediaFrame> frames;
    std::string error;
    if (!ReadWholeFile(argv[1], &image, &error) ||
        !EncodeWavFile(image, kCodecG726, &frames, &error)) {
        std::fprintf(stderr, "qvencode: %s: %s\n", argv[1], error.c_str());
        return 65;
    }
    // The old file stays until the new one is whole.
    CReplacingFile out(argv[2]);
    bool ok = out.Open();
    for (const MediaFrame& f : frames)
        ok = ok && out.Write(f.bytes.data() + 4, f.bytes.size() - 4);
    if (!(ok && out.Commit())) {
        std::fprintf(stderr, "qvencode: %s\n", out.error().c_str());
        return 73;
    }
    return 0;
}
