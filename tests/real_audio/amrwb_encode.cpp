// Makes AMR-WB material for the real-sound stage: encodes a 16 kHz mono WAV
// file with the reference encoder into a storage-format file, and writes
// what opencore's decoder, called directly, makes of it.
//
//   qv_amrwb_encode IN.wav OUT.awb REFERENCE.wav [MODE]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "amr_wb_frames.h"
#include "wav_file.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: qv_amrwb_encode IN.wav OUT.awb REFERENCE.wav [MODE]\n");
        return 2;
    }
    const int mode = argc > 4 ? std::atoi(argv[4]) : 8;
    std::vector<uint8_t> image;
    WavPcm wav;
    std::string error;
    if (!ReadWholeFile(argv[1], &image, &error) || !ParseWav(image, &wav, &error)) {
        std::fprintf(stderr, "qv_amrwb_encode: %s: %s\n", argv[1], error.c_str());
        return 2;
    }
    if (wav.sampleRate != 16000 || wav.channels != 1 || mode < 0 || mode > 8) {
        std::fprintf(stderr, "qv_amrwb_encode: needs 16 kHz mono and a mode of 0 to 8\n");
        return 2;
    }
    const qvtest::AmrWbFrames frames = qvtest::EncodeAmrWb(wav.samples, mode);
    std::ofstream out(argv[2], std::ios::binary);
    out << "#!AMR-WB\n";
    for (const std::vector<uint8_t>& frame : frames) {
        out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    }
    if (!out.flush() || !WriteWav(argv[3], qvtest::DecodeAmrWbDirectly(frames), 16000, &error)) {
        std::fprintf(stderr, "qv_amrwb_encode: %s\n", error.empty() ? argv[2] : error.c_str());
        return 1;
    }
    std::printf("qv_amrwb_encode: %zu frames at mode %d\n", frames.size(), mode);
    return 0;
}
