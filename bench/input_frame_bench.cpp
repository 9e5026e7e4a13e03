// Decoding one frame through the store's InputFrame against the bare codec
// call on the same frame, per codec type. The difference is the front's own
// cost: the checks, the dispatch and the put into the ring.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "framebuffer/audio_frame_buffer.h"
#include "support/frames.h"

namespace {

using qvbench::Amr122Frame;
using qvbench::kSamples;
using qvbench::VoiceFrame;

std::unique_ptr<CAudioFrameBuffer> Store() {
    auto store = std::make_unique<CAudioFrameBuffer>();
    store->AlloceBufer(0x100000);
    return store;
}

void BM_AmrBare(benchmark::State& s) {
    qvbench::AmrBare(s);
}

void BM_AmrInputFrame(benchmark::State& s) {
    std::vector<uint8_t> frame = Amr122Frame();
    auto store = Store();
    int64_t pts = 0;
    for (auto _ : s) {
        benchmark::DoNotOptimize(
            store->InputFrame(frame.data(), static_cast<int32_t>(frame.size()), 1, pts += 20));
        benchmark::ClobberMemory();
    }
}

void VoiceInputFrame(benchmark::State& s, int codecId, int32_t type) {
    std::vector<uint8_t> frame = VoiceFrame(codecId);
    if (frame.empty()) {
        s.SkipWithError("the engine did not encode");
        return;
    }
    auto store = Store();
    int64_t pts = 0;
    for (auto _ : s) {
        benchmark::DoNotOptimize(
            store->InputFrame(frame.data(), static_cast<int32_t>(frame.size()), type, pts += 40));
        benchmark::ClobberMemory();
    }
}

// The put alone, for the share of the ring in the front's cost: one DVI4
// frame's PCM into a store that, as in the runs above, is full and drops.
void BM_PutFrame640(benchmark::State& s) {
    std::vector<uint8_t> pcm(2 * kSamples, 0x11);
    auto store = Store();
    for (auto _ : s) {
        benchmark::DoNotOptimize(store->PutFrame(pcm.data(), static_cast<int32_t>(pcm.size())));
        benchmark::ClobberMemory();
    }
}

void BM_G726Bare(benchmark::State& s) {
    qvbench::VoiceBare(s, HI_VOICE_CODEC_G726_16);
}
void BM_G726InputFrame(benchmark::State& s) {
    VoiceInputFrame(s, HI_VOICE_CODEC_G726_16, 2);
}
void BM_Dvi4Bare(benchmark::State& s) {
    qvbench::VoiceBare(s, HI_VOICE_CODEC_DVI4);
}
void BM_Dvi4InputFrame(benchmark::State& s) {
    VoiceInputFrame(s, HI_VOICE_CODEC_DVI4, 3);
}

BENCHMARK(BM_AmrBare);
BENCHMARK(BM_AmrInputFrame);
BENCHMARK(BM_G726Bare);
BENCHMARK(BM_G726InputFrame);
BENCHMARK(BM_Dvi4Bare);
BENCHMARK(BM_Dvi4InputFrame);
BENCHMARK(BM_PutFrame640);

}  // namespace
