// One output buffer's refill as the device does it (CAudio::FillBuffer: the
// store's GetFrame into the buffer and the length it is queued at) against a
// bare 640-byte copy out of a ring of the store's size. The platform's
// prepare and queue calls around it are not ours and are left out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "device/audio.h"
#include "framebuffer/audio_frame_buffer.h"

namespace {

constexpr int32_t kRingSize = 0x100000;
constexpr uint32_t kFrame = 640;
constexpr int kBatch = 8;
// Live mode between its threshold of 8 and an excess of 20: no skips.
constexpr int kSteadyFrames = 16;

void BM_BareCopy640(benchmark::State& state) {
    std::unique_ptr<uint8_t[]> ring(new uint8_t[kRingSize]);
    std::memset(ring.get(), 1, kRingSize);
    std::vector<uint8_t> out(kFrame);
    uint32_t read = 0;
    for (auto _ : state) {
        uint32_t first = std::min<uint32_t>(kFrame, kRingSize - read);
        std::memcpy(out.data(), ring.get() + read, first);
        std::memcpy(out.data() + first, ring.get(), kFrame - first);
        read = (read + kFrame) % kRingSize;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareCopy640);

// kBatch refills timed per iteration and reported per refill; the puts that
// keep the store steady between batches are not timed.
void BM_Refill(benchmark::State& state) {
    CAudioFrameBuffer store;
    store.AlloceBufer(kRingSize);
    std::vector<uint8_t> frame(kFrame, 2);
    for (int i = 0; i < kSteadyFrames + kBatch; ++i) {
        store.PutFrame(frame.data(), kFrame);
    }
    CAudio device;
    device.frameBuffer = &store;
    device.fillSize = kFrame;
    std::vector<uint8_t> buffer(kFrame);
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(buffer.data());
    header.dwBufferLength = kFrame;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            device.FillBuffer(&header);
            benchmark::ClobberMemory();
        }
        auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count() / kBatch);
        for (int i = 0; i < kBatch; ++i) {
            store.PutFrame(frame.data(), kFrame);
        }
    }
    if (store.GetFrameCount() != kSteadyFrames + kBatch || device.missedBuffers.load() != 0) {
        state.SkipWithError("the store left its steady state");
    }
    device.frameBuffer = nullptr;
}
BENCHMARK(BM_Refill)->UseManualTime();

}  // namespace
