// The cost of one take of a 640-byte frame from the store, beside a bare
// 640-byte copy out of a byte ring of the same size; and of a put and a take
// beside a bare copy in and out. Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "framebuffer/audio_frame_buffer.h"

namespace {

constexpr int32_t kRingSize = 0x100000;
constexpr uint32_t kFrame = 640;
// Live mode between its threshold of 8 and an excess of 20: no skips.
constexpr int kSteadyFrames = 16;

// The bare copy: what a take does at the least, from a ring of the store's
// size, wrapping in two pieces as the store's ring does.
class BareRing {
public:
    BareRing() : ring_(new uint8_t[kRingSize]) { std::memset(ring_.get(), 1, kRingSize); }

    void CopyOut(uint8_t* out) {
        uint32_t first = std::min<uint32_t>(kFrame, kRingSize - read_);
        std::memcpy(out, ring_.get() + read_, first);
        std::memcpy(out + first, ring_.get(), kFrame - first);
        read_ = (read_ + kFrame) % kRingSize;
    }

    void CopyIn(const uint8_t* in) {
        uint32_t first = std::min<uint32_t>(kFrame, kRingSize - write_);
        std::memcpy(ring_.get() + write_, in, first);
        std::memcpy(ring_.get(), in + first, kFrame - first);
        write_ = (write_ + kFrame) % kRingSize;
    }

private:
    std::unique_ptr<uint8_t[]> ring_;
    uint32_t read_ = 0;
    uint32_t write_ = 0;
};

std::unique_ptr<CAudioFrameBuffer> SteadyStore(const std::vector<uint8_t>& frame) {
    auto store = std::make_unique<CAudioFrameBuffer>();
    store->AlloceBufer(kRingSize);
    for (int i = 0; i < kSteadyFrames; ++i) {
        store->PutFrame(frame.data(), kFrame);
    }
    return store;
}

void BM_BareCopyOut(benchmark::State& state) {
    BareRing ring;
    std::vector<uint8_t> out(kFrame);
    for (auto _ : state) {
        ring.CopyOut(out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareCopyOut);

// Takes only: each batch of takes is timed, the refill between batches is not.
void BM_Take(benchmark::State& state) {
    std::vector<uint8_t> frame(kFrame, 2);
    std::vector<uint8_t> out(kFrame);
    auto store = SteadyStore(frame);
    constexpr int kBatch = 8;
    for (int i = 0; i < kBatch; ++i) {
        store->PutFrame(frame.data(), kFrame);
    }
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            uint32_t length = kFrame;
            benchmark::DoNotOptimize(store->GetFrame(out.data(), &length));
            benchmark::ClobberMemory();
        }
        auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count() / kBatch);
        for (int i = 0; i < kBatch; ++i) {
            store->PutFrame(frame.data(), kFrame);
        }
    }
    if (store->GetFrameCount() != kSteadyFrames + kBatch) {
        state.SkipWithError("the store left its steady state");
    }
}
BENCHMARK(BM_Take)->UseManualTime();

void BM_BareCopyInOut(benchmark::State& state) {
    BareRing ring;
    std::vector<uint8_t> in(kFrame, 2);
    std::vector<uint8_t> out(kFrame);
    for (auto _ : state) {
        ring.CopyIn(in.data());
        ring.CopyOut(out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareCopyInOut);

void BM_PutTake(benchmark::State& state) {
    std::vector<uint8_t> frame(kFrame, 2);
    std::vector<uint8_t> out(kFrame);
    auto store = SteadyStore(frame);
    for (auto _ : state) {
        store->PutFrame(frame.data(), kFrame);
        uint32_t length = kFrame;
        benchmark::DoNotOptimize(store->GetFrame(out.data(), &length));
        benchmark::ClobberMemory();
    }
    if (store->GetFrameCount() != kSteadyFrames) {
        state.SkipWithError("the store left its steady state");
    }
}
BENCHMARK(BM_PutTake);

// Console output as usual, and the time of each benchmark kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the median stands for the benchmark.
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || median)) {
                nanoseconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatio(const char* what, const std::string& a, const std::string& b) const {
        auto x = nanoseconds_.find(a);
        auto y = nanoseconds_.find(b);
        if (x != nanoseconds_.end() && y != nanoseconds_.end() && y->second > 0) {
            std::printf("%-42s %6.2f  (%s / %s)\n", what, x->second / y->second, a.c_str(),
                        b.c_str());
        }
    }

private:
    std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("take / bare 640-byte copy out", "BM_Take", "BM_BareCopyOut");
    reporter.PrintRatio("put + take / bare copy in and out", "BM_PutTake", "BM_BareCopyInOut");
    benchmark::Shutdown();
    return 0;
}
