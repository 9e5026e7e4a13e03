// The output refill: one frame from the store into a buffer (FillBuffer), and
// one whole buffer round trip through the WinMM layer on the virtual device
// (finish, done notice, refill, queue again).
#include <benchmark/benchmark.h>

#include <vector>

#include "device/audio.h"
#include "framebuffer/audio_frame_buffer.h"
#include "platform/posix/virtual_audio.h"

namespace {

constexpr int kBatch = 400;

void PutFrames(CAudioFrameBuffer& store, const std::vector<uint8_t>& frame, int count) {
    for (int i = 0; i < count; ++i) {
        store.PutFrame(frame.data(), static_cast<int32_t>(frame.size()));
    }
}

void BM_FillBuffer(benchmark::State& state) {
    CAudioFrameBuffer store;
    store.SetMode(0, 0);  // file mode without a clock: every call takes one frame
    store.AlloceBufer(0x100000);
    const std::vector<uint8_t> frame(static_cast<size_t>(state.range(0)), 0x5A);
    CAudio audio;
    audio.frameBuffer = &store;
    audio.fillSize = 640;
    std::vector<uint8_t> buffer(640);
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(buffer.data());
    header.dwBufferLength = 640;
    int left = 0;
    for (auto _ : state) {
        if (left == 0) {
            state.PauseTiming();
            PutFrames(store, frame, kBatch);
            left = kBatch;
            state.ResumeTiming();
        }
        audio.FillBuffer(&header);
        --left;
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_FillBuffer)->Arg(320)->Arg(640);

void BM_BufferRoundTrip(benchmark::State& state) {
    platform::UseVirtualAudio();
    CAudioFrameBuffer store;
    store.SetMode(0, 0);  // file mode without a clock: every call takes one frame
    store.AlloceBufer(0x100000);
    const std::vector<uint8_t> frame(640, 0x5A);
    CAudio audio;
    audio.frameBuffer = &store;
    if (audio.WaveOutOpen(3) != 1) {
        state.SkipWithError("no output");
        return;
    }
    int left = 0;
    for (auto _ : state) {
        if (left == 0) {
            state.PauseTiming();
            platform::virtual_audio::ClearPlayed();
            platform::virtual_audio::ReservePlayed(kBatch * 640, kBatch);
            PutFrames(store, frame, kBatch);
            left = kBatch;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(platform::virtual_audio::FinishOutput(1));
        --left;
    }
    audio.WaveOutClose();
    platform::virtual_audio::Reset();
}
BENCHMARK(BM_BufferRoundTrip);

}  // namespace
