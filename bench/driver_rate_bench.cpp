// How closely the paced devices of the POSIX WinMM layer keep real time, and
// how many threads the layer runs for many open devices.
//
// Rate: outputs on the null driver, each with 4 queued 40 ms buffers written
// again from inside their own done notices, as the device code does; per
// output, the time between its first and last done notice (wall) against
// the buffers played in between (played). rate_error_ppm is
// (wall / played - 1) in millionths, the median over the outputs; worst_ppm
// the largest in size. Target: within 500 ppm (0.05%).
//
// Threads: /proc/self/task with 2,000 null outputs playing. Apart from the
// benchmark's own thread, every thread is the layer's.
//
//   taskset -c 13,14 build/native-release/bench/driver_rate_bench
//       --benchmark_repetitions=3   (one line)
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "platform/posix/audio_driver.h"
#include "platform/posix/device_pool.h"
#include "platform/win32.h"

namespace {

constexpr WAVEFORMATEX kVoice = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
constexpr DWORD kBufferBytes = 640;  // 40 ms
constexpr double kBufferSeconds = 0.040;
constexpr int kQueued = 4;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One output whose headers go round from inside its done notices.
struct Stream {
    std::vector<std::vector<char>> buffers;
    std::vector<WAVEHDR> headers;
    HWAVEOUT out = nullptr;
    std::atomic<bool> stopping{false};
    std::atomic<int> done{0};
    std::atomic<int64_t> first{0};
    std::atomic<int64_t> last{0};
};

void CALLBACK OnNotice(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                       DWORD_PTR) {
    if (message != WOM_DONE) {
        return;
    }
    auto& stream = *reinterpret_cast<Stream*>(instance);
    if (stream.stopping.load()) {
        return;
    }
    const int64_t now = NowNs();
    if (stream.done.fetch_add(1) == 0) {
        stream.first = now;
    }
    stream.last = now;
    auto* header = reinterpret_cast<WAVEHDR*>(param1);
    waveOutWrite(device, header, sizeof(WAVEHDR));
}

// Opens `count` null outputs, all playing. Null when one would not open.
std::vector<std::unique_ptr<Stream>> OpenStreams(int count, benchmark::State& state) {
    std::vector<std::unique_ptr<Stream>> streams;
    for (int i = 0; i < count; ++i) {
        auto stream = std::make_unique<Stream>();
        stream->buffers.assign(kQueued, std::vector<char>(kBufferBytes, 0));
        stream->headers.resize(kQueued);
        if (waveOutOpen(&stream->out, WAVE_MAPPER, &kVoice, reinterpret_cast<DWORD_PTR>(&OnNotice),
                        reinterpret_cast<DWORD_PTR>(stream.get()),
                        CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
            state.SkipWithError("waveOutOpen failed");
            return streams;
        }
        for (int h = 0; h < kQueued; ++h) {
            WAVEHDR& header = stream->headers[h];
            header = WAVEHDR{};
            header.lpData = stream->buffers[h].data();
            header.dwBufferLength = kBufferBytes;
            waveOutPrepareHeader(stream->out, &header, sizeof(WAVEHDR));
            waveOutWrite(stream->out, &header, sizeof(WAVEHDR));
        }
        streams.push_back(std::move(stream));
    }
    return streams;
}

void CloseStreams(std::vector<std::unique_ptr<Stream>>& streams) {
    for (auto& stream : streams) {
        stream->stopping = true;
        waveOutReset(stream->out);
        waveOutClose(stream->out);
    }
    streams.clear();
}

int ProcessThreads() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(tasks);
    }
    return count;
}

// Args: outputs, seconds.
void BM_NullDriverRate(benchmark::State& state) {
    platform::SelectAudioDriver("null");
    const int outputs = static_cast<int>(state.range(0));
    const auto seconds = std::chrono::seconds(state.range(1));
    std::vector<double> errors;
    double wall = 0;
    double played = 0;
    for (auto _ : state) {
        auto streams = OpenStreams(outputs, state);
        if (static_cast<int>(streams.size()) != outputs) {
            CloseStreams(streams);
            return;
        }
        std::this_thread::sleep_for(seconds);
        // Stop counting first: the figures are those of steady play.
        for (auto& stream : streams) {
            stream->stopping = true;
        }
        errors.clear();
        for (auto& stream : streams) {
            const int done = stream->done.load();
            if (done < 2) {
                state.SkipWithError("an output played nothing");
                break;
            }
            const double streamWall = (stream->last.load() - stream->first.load()) / 1e9;
            const double streamPlayed = (done - 1) * kBufferSeconds;
            errors.push_back((streamWall / streamPlayed - 1) * 1e6);
            if (stream == streams.front()) {
                wall = streamWall;
                played = streamPlayed;
            }
        }
        state.SetIterationTime(wall);
        CloseStreams(streams);
    }
    if (errors.empty()) {
        return;
    }
    std::sort(errors.begin(), errors.end());
    const double worst = std::max(std::fabs(errors.front()), std::fabs(errors.back()));
    state.counters["rate_error_ppm"] = errors[errors.size() / 2];
    state.counters["worst_ppm"] = worst;
    state.counters["played_s"] = played;
    state.counters["wall_s"] = wall;
    state.counters["pool_threads"] = static_cast<double>(platform::DevicePool::DefaultThreads());
}
BENCHMARK(BM_NullDriverRate)
    ->Args({1, 10})
    ->Args({2000, 10})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Arg: outputs.
void BM_LayerThreads(benchmark::State& state) {
    platform::SelectAudioDriver("null");
    const int outputs = static_cast<int>(state.range(0));
    int threads = 0;
    for (auto _ : state) {
        auto streams = OpenStreams(outputs, state);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        threads = ProcessThreads();
        CloseStreams(streams);
    }
    state.counters["process_threads"] = threads;
    state.counters["layer_threads"] = threads - 1;  // all but this one
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        state.counters["allowed_cores"] = CPU_COUNT(&allowed);
    }
}
BENCHMARK(BM_LayerThreads)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
