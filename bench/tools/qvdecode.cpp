// Decodes a whole stream file with our codecs, for timing beside other
// decoders as whole processes (bench/peer_decoders.sh).
//
//   qvdecode g726 IN OUT   IN: raw G.726-16, codes packed as RFC 3551 gives
//                          (ffmpeg's g726le); decoded 320 samples at a time
//   qvdecode amr IN OUT    IN: an AMR-NB file in the storage format (#!AMR)
//
// OUT receives 16-bit little-endian mono PCM.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "amr_dec.h"
#include "hi_voice.h"

namespace {

constexpr int kG726PayloadBytes = 80;  // 320 samples of 2 bits
constexpr char kAmrMagic[] = "#!AMR\n";

bool ReadFile(const char* path, std::vector<uint8_t>* bytes) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    uint8_t chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes->insert(bytes->end(), chunk, chunk + n);
    }
    std::fclose(f);
    return true;
}

int DecodeG726(const std::vector<uint8_t>& in, std::FILE* out) {
    alignas(8) uint8_t state[HI_VOICE_STATE_SIZE_G726];
    if (HI_VOICE_DecReset(state, HI_VOICE_CODEC_G726_16) != HI_VOICE_OK) {
        return 1;
    }
    std::vector<int16_t> pcm(HI_VOICE_MAX_PCM_BYTES / 2);
    uint8_t frame[4 + kG726PayloadBytes] = {0, 1, kG726PayloadBytes / 2, 0};
    for (size_t at = 0; at + kG726PayloadBytes <= in.size(); at += kG726PayloadBytes) {
        std::memcpy(frame + 4, in.data() + at, kG726PayloadBytes);
        int16_t count = 0;
        if (HI_VOICE_DecodeFrame(state, frame, pcm.data(), &count) != HI_VOICE_OK) {
            std::fprintf(stderr, "qvdecode: frame at byte %zu refused\n", at);
            return 1;
        }
        std::fwrite(pcm.data(), sizeof(int16_t), static_cast<size_t>(count), out);
    }
    return 0;
}

int DecodeAmr(const std::vector<uint8_t>& in, std::FILE* out) {
    size_t at = sizeof kAmrMagic - 1;
    if (in.size() < at || std::memcmp(in.data(), kAmrMagic, at) != 0) {
        std::fprintf(stderr, "qvdecode: not an AMR-NB file\n");
        return 1;
    }
    AmrHandle handle = 0;
    if (AMR_Decode_Init(&handle) != 0) {
        return 1;
    }
    int16_t pcm[160];
    int result = 0;
    while (at < in.size()) {
        size_t length = 1 + static_cast<size_t>(AMR_Get_Length(0, in[at]));
        if (at + length > in.size()) {
            break;  // a cut last frame
        }
        if (AMR_Decode_Frame(handle, in.data() + at, pcm, 0) != 0) {
            result = 1;
            break;
        }
        std::fwrite(pcm, sizeof pcm[0], 160, out);
        at += length;
    }
    AMR_Decode_Exit(&handle);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "g726") != 0 && std::strcmp(argv[1], "amr") != 0)) {
        std::fprintf(stderr, "usage: qvdecode g726|amr IN OUT\n");
        return 2;
    }
    std::vector<uint8_t> in;
    if (!ReadFile(argv[2], &in)) {
        std::perror(argv[2]);
        return 1;
    }
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) {
        std::perror(argv[3]);
        return 1;
    }
    static char buffer[1 << 16];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    int result = std::strcmp(argv[1], "g726") == 0 ? DecodeG726(in, out) : DecodeAmr(in, out);
    return std::fclose(out) == 0 ? result : 1;
}
