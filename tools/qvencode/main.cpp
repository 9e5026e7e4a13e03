// qvencode: encodes an 8 kHz mono 16-bit WAV file with the voice engine into
// raw G.726-16 codes, packed as RFC 3551 gives them (ffmpeg's g726le). The
// build uses it to make qvplay's sample.
#include <cstdio>
#include <string>
#include <vector>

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
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 73;
    }
    bool ok = true;
    for (const MediaFrame& f : frames) {
        ok =
            ok && std::fwrite(f.bytes.data() + 4, 1, f.bytes.size() - 4, out) == f.bytes.size() - 4;
    }
    ok = std::fclose(out) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "qvencode: cannot write %s\n", argv[2]);
    return ok ? 0 : 74;
}
