// One frame through the exported QV_InputAudioBuffer of a decoder handle
// against the bare codec call on the same frame. The difference is all the
// library adds on the host's thread: the export, the handle, the decoding
// front and the put.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/posix/virtual_audio.h"
#include "qvaudio.h"
#include "support/frames.h"

namespace {

using qvbench::Amr122Frame;
using qvbench::VoiceFrame;

// A handle in live mode without the re-open, on a device that is never
// stepped: the store fills, then drops its oldest frame for each new one.
void ThroughHandle(benchmark::State& s, const std::vector<uint8_t>& frame, int32_t type) {
    platform::UseVirtualAudio();
    QVHANDLE handle = QV_OpenAudioDecoder(0, 2);
    if (handle == nullptr) {
        s.SkipWithError("no decoder handle");
        return;
    }
    uint32_t pts = 0;
    for (auto _ : s) {
        benchmark::DoNotOptimize(QV_InputAudioBuffer(
            handle, frame.data(), static_cast<int32_t>(frame.size()), type, pts += 20, 0));
        benchmark::ClobberMemory();
    }
    QV_CloseAudioDecoder(handle);
}

void BM_AmrBare(benchmark::State& s) {
    qvbench::AmrBare(s);
}

void BM_AmrHandle(benchmark::State& s) {
    ThroughHandle(s, Amr122Frame(), 1);
}
void BM_G726Bare(benchmark::State& s) {
    qvbench::VoiceBare(s, HI_VOICE_CODEC_G726_16);
}
void BM_G726Handle(benchmark::State& s) {
    ThroughHandle(s, VoiceFrame(HI_VOICE_CODEC_G726_16), 2);
}
void BM_Dvi4Bare(benchmark::State& s) {
    qvbench::VoiceBare(s, HI_VOICE_CODEC_DVI4);
}
void BM_Dvi4Handle(benchmark::State& s) {
    ThroughHandle(s, VoiceFrame(HI_VOICE_CODEC_DVI4), 3);
}

BENCHMARK(BM_AmrBare);
BENCHMARK(BM_AmrHandle);
BENCHMARK(BM_G726Bare);
BENCHMARK(BM_G726Handle);
BENCHMARK(BM_Dvi4Bare);
BENCHMARK(BM_Dvi4Handle);

}  // namespace
