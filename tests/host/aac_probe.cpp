// A host built with the library inside it, run from a folder that may lack
// the private AAC library: it offers one ADTS frame (argv[1]) to a decoder
// handle and opens an AAC talk channel, and prints each result with the
// last error, then the library's own reason. QVAUDIO_DRIVER=null.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "aac/aac_decoder.h"
#include "qvaudio.h"
#include "qvaudio_ext.h"

namespace {

int32_t QVAPI Drop(QVUSER, const uint8_t*, int32_t, uint32_t, uint32_t) {
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qv_aac_probe FRAME\n");
        return 64;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> frame((std::istreambuf_iterator<char>(in)), {});
    QVX_DecoderConfig config{};
    config.size = sizeof config;
    config.sampleRate = 16000;
    config.outputDevice = -1;
    QVHANDLE handle = QVX_OpenAudioDecoder(&config);
    if (handle == nullptr) {
        std::printf("open failed %d\n", QVX_GetLastError());
        return 1;
    }
    const int32_t input =
        QVX_InputAudioFrame(handle, frame.data(), int32_t(frame.size()), QVX_CODEC_AAC, 0, 1000);
    std::printf("input %d %d\n", input, QVX_GetLastError());
    QV_CloseAudioDecoder(handle);
    QVX_TalkConfig talk{};
    talk.size = sizeof talk;
    talk.codec = QVX_CODEC_AAC;
    talk.inputDevice = -1;
    QVHANDLE channel = QVX_OpenTalkEncode(&talk, Drop, 0);
    std::printf("talk %d %d\n", channel != nullptr ? 1 : 0, QVX_GetLastError());
    if (channel != nullptr) {
        QV_CloseTalkEncode(channel);
    }
    std::printf("reason %s\n", CAacDecoder::Unavailable());
    return 0;
}
