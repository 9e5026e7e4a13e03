// How closely the paced devices of the POSIX WinMM layer keep real time, and
// how many threads the layer runs for many open devices.
//
// Rate: outputs on the null driver, each with 4 queued 40 ms buffers written
// again from inside their own done notices, as the device code does. Per
// output, the times of its done notices against the audio played by then
// (40 ms a notice): rate_error_ppm is the least-squares slope of wall time
// over played time, less one, in millionths (positive: slower than real
// time), the median over the outputs; worst_ppm the largest in size.
// end_to_end_ppm is the same from the first and last notice alone, which
// the delay of those two notices colours. played_s and wall_s are the first
// output's. Target: within 500 ppm (0.05%).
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

#include "platform/posix/winmm/audio_driver.h"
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
// The sums of a least-squares line through (buffers played, seconds since
// the first notice). One notice at a time touches them; they are read once
// the output is closed.
struct Fit {
    double n = 0, x = 0, y = 0, xx = 0, xy = 0;
    void Add(double played, double wall) {
        n += 1;
        x += played;
        y += wall;
        xx += played * played;
        xy += played * wall;
    }
    double Slope() const { return (n * xy - x * y) / (n * xx - x * x); }
};

struct Stream {
    std::vector<std::vector<char>> buffers;
    std::vector<WAVEHDR> headers;
    HWAVEOUT out = nullptr;
    std::atomic<bool> stopping{false};
    int done = 0;
    int64_t first = 0;
    int64_t last = 0;
    Fit fit;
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
    if (stream.done == 0) {
        stream.first = now;
    }
    stream.fit.Add(stream.done * kBufferSeconds, (now - stream.first) / 1e9);
    ++stream.done;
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

// Once this returns no notice runs any more.
void CloseStreams(std::vector<std::unique_ptr<Stream>>& streams) {
    for (auto& stream : streams) {
        stream->stopping = true;
    }
    for (auto& stream : streams) {
        waveOutReset(stream->out);
        waveOutClose(stream->out);
    }
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Worst(const std::vector<double>& values) {
    double worst = 0;
    for (double value : values) {
        worst = std::max(worst, std::fabs(value));
    }
    return worst;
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

// The cores this process may run on (taskset), which bound the layer's
// shared threads.
double AllowedCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
}

// Args: outputs, seconds.
void BM_NullDriverRate(benchmark::State& state) {
    platform::SelectAudioDriver("null");
    const int outputs = static_cast<int>(state.range(0));
    const auto seconds = std::chrono::seconds(state.range(1));
    std::vector<double> fitted;
    std::vector<double> endToEnd;
    double wall = 0;
    double played = 0;
    for (auto _ : state) {
        auto streams = OpenStreams(outputs, state);
        if (static_cast<int>(streams.size()) != outputs) {
            CloseStreams(streams);  // the open's error is set
            return;
        }
        std::this_thread::sleep_for(seconds);
        CloseStreams(streams);
        fitted.clear();
        endToEnd.clear();
        for (auto& stream : streams) {
            if (stream->done < 3) {
                state.SkipWithError("an output played nothing");
                return;
            }
            fitted.push_back((stream->fit.Slope() - 1) * 1e6);
            const double streamWall = (stream->last - stream->first) / 1e9;
            const double streamPlayed = (stream->done - 1) * kBufferSeconds;
            endToEnd.push_back((streamWall / streamPlayed - 1) * 1e6);
        }
        if (streams.empty()) {
            return;
        }
        wall = (streams.front()->last - streams.front()->first) / 1e9;
        played = (streams.front()->done - 1) * kBufferSeconds;
        state.SetIterationTime(wall);
    }
    state.counters["rate_error_ppm"] = Median(fitted);
    state.counters["worst_ppm"] = Worst(fitted);
    state.counters["end_to_end_ppm"] = Median(endToEnd);
    state.counters["played_s"] = played;
    state.counters["wall_s"] = wall;
    state.counters["allowed_cores"] = AllowedCores();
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
    state.counters["allowed_cores"] = AllowedCores();
}
BENCHMARK(BM_LayerThreads)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
