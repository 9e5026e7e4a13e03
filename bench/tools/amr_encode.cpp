// Encodes 8 kHz 16-bit mono PCM to an AMR-NB file in the storage format
// (#!AMR), every frame at 12.2 kbit/s through opencore-amrnb's encoder with
// discontinuous transmission off, so that a stream never rests in comfort
// noise: the speech the scale benchmarks feed (bench/speech_amr.sh).
//
//   amr_encode IN.raw OUT.amr
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "opencore-amrnb/interf_enc.h"

namespace {

constexpr size_t kFrameSamples = 160;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct EncoderCloser {
    void operator()(void* state) const { Encoder_Interface_exit(state); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: amr_encode IN.raw OUT.amr\n");
        return 64;
    }
    File in(std::fopen(argv[1], "rb"));
    File out(std::fopen(argv[2], "wb"));
    std::unique_ptr<void, EncoderCloser> encoder(Encoder_Interface_init(0));
    if (!in || !out || !encoder) {
        std::fprintf(stderr, "amr_encode: cannot open %s, %s or the encoder\n", argv[1], argv[2]);
        return 1;
    }
    std::fputs("#!AMR\n", out.get());
    std::vector<short> pcm(kFrameSamples);
    unsigned char frame[64];
    size_t frames = 0;
    while (std::fread(pcm.data(), sizeof(short), kFrameSamples, in.get()) == kFrameSamples) {
        const int bytes = Encoder_Interface_Encode(encoder.get(), MR122, pcm.data(), frame, 0);
        if (bytes <= 0 || std::fwrite(frame, 1, static_cast<size_t>(bytes), out.get()) !=
                              static_cast<size_t>(bytes)) {
            std::fprintf(stderr, "amr_encode: frame %zu did not encode or write\n", frames);
            return 1;
        }
        ++frames;
    }
    if (std::fflush(out.get()) != 0) {
        std::fprintf(stderr, "amr_encode: %s did not write\n", argv[2]);
        return 1;
    }
    std::fprintf(stderr, "amr_encode: %zu frames\n", frames);
    return 0;
}
