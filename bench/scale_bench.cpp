// Many decoder handles on the null driver in real time: feeder threads put
// one frame per handle at its stream's rate (a 40 ms G.726 frame or a 20 ms
// AMR frame) while every handle's output plays at the device's own pace.
// Reports the buffers that found no frame after the start-up (each device
// counts its misses) and the process's CPU per handle (getrusage).
//
// QV_SCALE_HANDLES (256), QV_SCALE_SECONDS (60) and QV_SCALE_FEEDERS (4)
// change the run; half the handles play G.726, half AMR.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "device/audio.h"
#include "handle_cast.h"
#include "hi_voice.h"
#include "interface/audio_dec.h"
#include "platform/posix/audio_driver.h"
#include "qvaudio.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(20);
constexpr auto kWarmup = std::chrono::seconds(3);
constexpr int kSamples = 320;

int FromEnvironment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

CAudioDec* Dec(QVHANDLE handle) {
    return qvtest::DecoderOf(handle);
}

// 2 s of a two-tone signal as G.726-16 frames of 40 ms.
std::vector<std::vector<uint8_t>> G726Frames() {
    alignas(8) uint8_t state[HI_VOICE_STATE_SIZE_G726] = {};
    HI_VOICE_EncReset(state, HI_VOICE_CODEC_G726_16);
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < 50; ++f) {
        int16_t pcm[kSamples];
        for (int i = 0; i < kSamples; ++i) {
            double t = (f * kSamples + i) / 8000.0;
            pcm[i] = static_cast<int16_t>(5000 * std::sin(2 * M_PI * 440 * t) +
                                          3000 * std::sin(2 * M_PI * 1250 * t));
        }
        uint8_t out[HI_VOICE_MAX_FRAME_BYTES];
        if (HI_VOICE_EncodeFrame(state, pcm, out, kSamples) != 0) {
            return {};
        }
        frames.emplace_back(out, out + 4 + 2 * out[2]);
    }
    return frames;
}

// 12.2 kbit/s AMR frames: a toc for mode 7 and 31 payload bytes. The
// decoder's work does not depend on what the payload says.
std::vector<std::vector<uint8_t>> AmrFrames() {
    std::vector<std::vector<uint8_t>> frames(100, std::vector<uint8_t>(32));
    uint32_t x = 12345;
    for (auto& frame : frames) {
        frame[0] = 0x3C;
        for (size_t i = 1; i < frame.size(); ++i) {
            x = x * 1103515245u + 12345u;
            frame[i] = static_cast<uint8_t>(x >> 24);
        }
    }
    return frames;
}

struct Handle {
    QVHANDLE handle = nullptr;
    bool amr = false;
    CAudio* device = nullptr;
    uint64_t missesAtStart = 0;
    uint64_t framesPut = 0;
    int64_t pts = 0;
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_RealTimeHandles(benchmark::State& state) {
    const int handleCount = FromEnvironment("QV_SCALE_HANDLES", 256);
    const int seconds = FromEnvironment("QV_SCALE_SECONDS", 60);
    const int feederCount = FromEnvironment("QV_SCALE_FEEDERS", 4);
    if (!platform::SelectAudioDriver("null")) {
        state.SkipWithError("no null driver");
        return;
    }
    const auto g726 = G726Frames();
    const auto amr = AmrFrames();
    if (g726.empty()) {
        state.SkipWithError("the engine did not encode");
        return;
    }

    for (auto _ : state) {
        std::vector<Handle> handles(static_cast<size_t>(handleCount));
        for (size_t i = 0; i < handles.size(); ++i) {
            handles[i].handle = QV_OpenAudioDecoder(0, 1);
            if (handles[i].handle == nullptr) {
                state.SkipWithError("a decoder handle did not open");
                return;
            }
            handles[i].amr = i % 2 == 1;
        }

        // Each feeder owns every feederCount-th handle, so that calls on one
        // handle never overlap. A tick that starts late is counted: then the
        // input did not keep up, and misses are the feeder's, not the output's.
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> lateTicks{0};
        const Clock::time_point start = Clock::now();
        std::vector<std::thread> feeders;
        for (int f = 0; f < feederCount; ++f) {
            feeders.emplace_back([&, f] {
                for (uint64_t tick = 0; !stop.load(); ++tick) {
                    Clock::time_point due = start + tick * kTick;
                    if (Clock::now() > due + kTick) {
                        lateTicks.fetch_add(1);
                    }
                    for (size_t i = static_cast<size_t>(f); i < handles.size();
                         i += static_cast<size_t>(feederCount)) {
                        Handle& h = handles[i];
                        if (!h.amr && tick % 2 == 1) {
                            continue;
                        }
                        const auto& frames = h.amr ? amr : g726;
                        const auto& frame = frames[h.framesPut % frames.size()];
                        h.pts += h.amr ? 20 : 40;
                        QV_InputAudioBuffer(h.handle, frame.data(),
                                            static_cast<int32_t>(frame.size()), h.amr ? 1 : 2,
                                            static_cast<uint32_t>(h.pts), 0);
                        ++h.framesPut;
                    }
                    std::this_thread::sleep_until(start + (tick + 1) * kTick);
                }
            });
        }

        // Start-up: the ten silent buffers of each open, and the collecting
        // of the start reserve, are misses by design.
        std::this_thread::sleep_until(start + kWarmup);
        uint64_t lateAtStart = lateTicks.load();
        for (Handle& h : handles) {
            h.device = Dec(h.handle)->Device();
            h.missesAtStart = h.device->missedBuffers.load();
        }
        const double cpuStart = CpuSeconds();
        const Clock::time_point measured = Clock::now();
        std::this_thread::sleep_until(measured + std::chrono::seconds(seconds));
        const double cpu = CpuSeconds() - cpuStart;
        const double wall = std::chrono::duration<double>(Clock::now() - measured).count();

        // The feeders stop first, so that no input replaces a device while
        // it is read; the stores still hold their reserve for a while.
        uint64_t late = lateTicks.load() - lateAtStart;
        stop.store(true);
        for (std::thread& feeder : feeders) {
            feeder.join();
        }
        uint64_t missed = 0;
        uint64_t reopened = 0;
        uint64_t handlesMissing = 0;
        for (Handle& h : handles) {
            CAudio* device = Dec(h.handle)->Device();
            if (device != h.device) {
                ++reopened;  // the overflow rule replaced it: the output fell behind
                continue;
            }
            uint64_t m = device->missedBuffers.load() - h.missesAtStart;
            missed += m;
            handlesMissing += m > 0 ? 1 : 0;
        }
        uint64_t frames = 0;
        for (Handle& h : handles) {
            frames += h.framesPut;
            QV_CloseAudioDecoder(h.handle);
        }

        // Buffers due in the window: 25 a second for G.726, 50 for AMR.
        double buffers = wall * handleCount / 2 * (25 + 50);
        state.SetIterationTime(wall);
        state.counters["handles"] = handleCount;
        state.counters["seconds"] = wall;
        state.counters["buffers"] = buffers;
        state.counters["missed"] = static_cast<double>(missed);
        state.counters["handles_missing"] = static_cast<double>(handlesMissing);
        state.counters["reopened"] = static_cast<double>(reopened);
        state.counters["late_ticks"] = static_cast<double>(late);
        state.counters["frames_put"] = static_cast<double>(frames);
        state.counters["cpu_pct_per_handle"] = 100 * cpu / wall / handleCount;
        state.counters["cpu_us_per_buffer"] = 1e6 * cpu / buffers;
        std::printf(
            "scale: %d handles for %.1f s: %.0f buffers due, %llu missed (%llu handles), "
            "%llu re-opened, %llu late feeder ticks; CPU %.2f s = %.3f%% of a core per "
            "handle, %.2f us per buffer\n",
            handleCount, wall, buffers, static_cast<unsigned long long>(missed),
            static_cast<unsigned long long>(handlesMissing),
            static_cast<unsigned long long>(reopened), static_cast<unsigned long long>(late), cpu,
            100 * cpu / wall / handleCount, 1e6 * cpu / buffers);
    }
}

BENCHMARK(BM_RealTimeHandles)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
