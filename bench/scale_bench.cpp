// Many live AMR decoder handles in real time on the null driver, driven
// through the exported functions as a host would: feeder threads put one
// 20 ms frame per handle on absolute 20 ms deadlines, while every handle's
// output plays at the driver's pace. Each handle plays a stream of its own:
// real 12.2 kbit/s speech (bench/speech_amr.sh), every handle starting at
// its own frame, so that no two decode the same frame in a tick.
//
// What a run reports, over the window after the warm-up:
// - misses: output buffers that found no frame (each device counts them;
//   a device the overflow rule replaced is counted up to its last look and
//   its replacement from zero), and inputs that found the store empty while
//   it was playing (QV_AudioDecGetFrames 0);
// - re-opened handles (the overflow rule fired: the output fell behind);
// - late feeder ticks (a tick's inputs not done by the next deadline) and
//   the worst lateness;
// - late output buffers: transfers that ended more than a 20 ms frame after
//   their deadline (the layer's threads fell behind), what a live sink
//   would call late;
// - input-to-device latency, p50 and p99: the age of the frame each handle
//   is playing (QVAD_GetPts) when looked at, and its drift (the p50 of the
//   last tenth of the window minus that of the first);
// - CPU (getrusage), also per frame put in the window, and the process's
//   threads;
// - resident memory (VmRSS) at the end of the run above what the process
//   held before the first open, per handle.
// Under callgrind the counts cover the window only (bench/overhead_profile.sh).
//
//   QV_SCALE_HANDLES (256) QV_SCALE_SECONDS (80, the window)
//   QV_SCALE_WARMUP (10) QV_SCALE_FEEDERS (2)
// What each handle carries besides its decoding, for a feature's cost
// against plain handles: QV_SCALE_FLAGS (QVX_CONCEAL 1, QVX_STRETCH 2,
// QVX_ADAPTIVE 4) opens it through QVX_OpenAudioDecoder with those flags,
// QV_SCALE_GAIN sets its gain (percent), QV_SCALE_TAP=1 gives it a PCM tap
// and QV_SCALE_STATS=1 reads its statistics at every look.
//   taskset -c 13,14 build/native-release/bench/scale_bench SPEECH.amr
//
// One JSON line goes to stdout, a readable summary to stderr. The exit code
// is 0 when the window had no miss, no late buffer, no re-open, no late tick and no drift
// over one frame.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/audio.h"
#include "handle_cast.h"
#include "interface/audio_dec.h"
#include "platform/posix/winmm/audio_driver.h"
#include "qvaudio.h"
#include "qvaudio_ext.h"
#include "support/amr_frames.h"
#include "support/process_stats.h"
#include "support/profile_window.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(20);
constexpr int64_t kFrameMs = 20;

CAudioDec* Dec(QVHANDLE handle) {
    return qvtest::DecoderOf(handle);
}

// One handle as its feeder sees it.
struct Stream {
    QVHANDLE handle = nullptr;
    size_t offset = 0;    // the frame of its stream it starts at
    uint64_t tapped = 0;  // bytes its PCM tap saw, on the device's thread
    // The device last looked at and the misses counted on it.
    CAudio* device = nullptr;
    uint64_t deviceMisses = 0;
};

// What one feeder saw of its handles in the window.
struct Seen {
    std::vector<double> latencyMs;
    std::vector<double> firstLatency;  // the first tenth of the window
    std::vector<double> lastLatency;   // the last tenth
    uint64_t misses = 0;
    uint64_t reopened = 0;
    uint64_t dryInputs = 0;
    uint64_t ticks = 0;
    uint64_t lateTicks = 0;
    double worstLateMs = 0;
};

// What every handle carries besides decoding (the QV_SCALE_* settings).
struct Load {
    uint32_t flags = 0;
    int gain = 0;  // percent, 0 for none set
    bool tap = false;
    bool stats = false;
};

void QVAPI Tapped(QVUSER user, const uint8_t*, int32_t length, int64_t) {
    reinterpret_cast<Stream*>(user)->tapped += static_cast<uint64_t>(length);
}

QVHANDLE Open(Stream& s, const Load& load) {
    QVHANDLE handle = nullptr;
    if (load.flags == 0) {
        handle = QV_OpenAudioDecoder(0, 1);
    } else {
        QVX_DecoderConfig config{sizeof config, 0, 1, 8000, -1, load.flags};
        handle = QVX_OpenAudioDecoder(&config);
    }
    if (handle == nullptr || (load.gain > 0 && QVX_SetGain(handle, load.gain) == 0) ||
        (load.tap && QVX_SetPcmCallback(handle, Tapped, reinterpret_cast<uintptr_t>(&s)) == 0)) {
        return handle == nullptr ? nullptr : (QV_CloseAudioDecoder(handle), nullptr);
    }
    return handle;
}

// Looks at one handle from its feeder's thread (the only one that calls
// on it, so its device cannot be replaced meanwhile): the misses of its
// device since the last look, and the age of the frame it plays.
void Look(Stream& s, Seen* seen, double msSinceStart, double windowFraction, bool stats) {
    if (stats) {
        QVX_DecoderStats read{};
        read.size = sizeof read;
        QVX_GetStats(s.handle, &read);
    }
    CAudio* device = Dec(s.handle)->Device();
    if (device == nullptr) {
        return;
    }
    const uint64_t now = device->missedBuffers.load();
    if (seen != nullptr) {
        if (device != s.device) {
            // The overflow rule replaced it: the new device's misses all count.
            seen->reopened += s.device != nullptr ? 1 : 0;
            seen->misses += now;
        } else {
            seen->misses += now - s.deviceMisses;
        }
    }
    s.device = device;
    s.deviceMisses = now;
    int64_t current = 0;
    int64_t next = 0;
    QVAD_GetPts(s.handle, &current, &next);
    if (seen != nullptr && current > 0) {
        const double age = msSinceStart - static_cast<double>(current);
        seen->latencyMs.push_back(age);
        if (windowFraction < 0.1) {
            seen->firstLatency.push_back(age);
        } else if (windowFraction > 0.9) {
            seen->lastLatency.push_back(age);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scale_bench SPEECH.amr (bench/speech_amr.sh makes one)\n");
        return 64;
    }
    const int handleCount = qvbench::Setting("QV_SCALE_HANDLES", 256);
    const int seconds = qvbench::Setting("QV_SCALE_SECONDS", 80);
    const int warmupSeconds = qvbench::Setting("QV_SCALE_WARMUP", 10);
    const int feederCount = qvbench::Setting("QV_SCALE_FEEDERS", 2);
    Load load;
    load.flags = static_cast<uint32_t>(qvbench::Setting("QV_SCALE_FLAGS", 0));
    load.gain = qvbench::Setting("QV_SCALE_GAIN", 0);
    load.tap = qvbench::Setting("QV_SCALE_TAP", 0) != 0;
    load.stats = qvbench::Setting("QV_SCALE_STATS", 0) != 0;
    if (!platform::SelectAudioDriver("null")) {
        std::fprintf(stderr, "scale_bench: no null driver\n");
        return 2;
    }
    const auto frames = qvbench::AmrFileFrames(argv[1]);
    if (frames.empty()) {
        std::fprintf(stderr, "scale_bench: %s is not an AMR file\n", argv[1]);
        return 2;
    }
    const long rssBefore = qvbench::StatusKiB("VmRSS:");

    std::vector<Stream> streams(static_cast<size_t>(handleCount));
    for (Stream& s : streams) {
        s.offset = qvbench::StreamOffset(static_cast<size_t>(&s - streams.data()), streams.size(),
                                         frames.size());
        s.handle = Open(s, load);
        if (s.handle == nullptr) {
            std::fprintf(stderr, "scale_bench: a decoder handle did not open (last error %d)\n",
                         static_cast<int>(QVX_GetLastError()));
            return 2;
        }
    }

    // Stream time 0 is `start`: the frame stamped P is due at start + P ms.
    const Clock::time_point start = Clock::now();
    const Clock::time_point windowStart = start + std::chrono::seconds(warmupSeconds);
    const Clock::time_point windowEnd = windowStart + std::chrono::seconds(seconds);
    std::atomic<bool> stop{false};
    std::vector<Seen> seen(static_cast<size_t>(feederCount));
    std::atomic<int> feedersDone{0};
    // Frames put by each feeder, for the CPU a frame takes: a run that falls
    // behind decodes fewer than it was due, so CPU per handle alone would
    // flatter it.
    struct alignas(64) Puts {
        std::atomic<uint64_t> count{0};
    };
    std::vector<Puts> puts(static_cast<size_t>(feederCount));
    auto PutsSoFar = [&puts] {
        uint64_t sum = 0;
        for (const Puts& p : puts) {
            sum += p.count.load(std::memory_order_relaxed);
        }
        return sum;
    };

    // Each feeder owns every feederCount-th handle, so that calls on one
    // handle never overlap. Tick k is due at start + k * 20 ms; a tick is
    // late when its inputs are not done by the next one's deadline. In the
    // window each handle is looked at once a second (a fiftieth per tick),
    // and once more at its end.
    // The frame of tick k in the handle's stream, stamped k * 20 ms.
    auto Put = [&frames](const Stream& s, int64_t tick) {
        const auto& frame = frames[(s.offset + static_cast<size_t>(tick)) % frames.size()];
        const int64_t pts = tick * kFrameMs;
        QV_InputAudioBuffer(s.handle, frame.data(), static_cast<int32_t>(frame.size()), 1,
                            static_cast<uint32_t>(pts), static_cast<uint32_t>(pts >> 32));
    };
    std::vector<std::thread> feeders;
    for (int f = 0; f < feederCount; ++f) {
        feeders.emplace_back([&, f] {
            Seen& mine = seen[static_cast<size_t>(f)];
            mine.latencyMs.reserve(streams.size() / static_cast<size_t>(feederCount) *
                                   static_cast<size_t>(seconds + 2));
            bool looked = false;
            for (int64_t tick = 1; !stop.load(); ++tick) {
                const Clock::time_point due = start + tick * kTick;
                std::this_thread::sleep_until(due);
                const bool measuring = due >= windowStart && due < windowEnd;
                const double msNow =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                const double fraction =
                    std::chrono::duration<double>(due - windowStart).count() / seconds;
                size_t n = 0;
                for (size_t i = static_cast<size_t>(f); i < streams.size();
                     i += static_cast<size_t>(feederCount), ++n) {
                    Stream& s = streams[i];
                    // A store that plays and holds nothing has starved its output.
                    if (measuring && QV_AudioDecGetFrames(s.handle) == 0) {
                        ++mine.dryInputs;
                    }
                    Put(s, tick);
                    if (due < windowStart && !looked) {
                        continue;
                    }
                    if (!looked) {
                        Look(s, nullptr, msNow, 0, load.stats);  // the window's starting point
                    } else if (measuring && static_cast<int64_t>(n % 50) == tick % 50) {
                        Look(s, &mine, msNow, fraction, load.stats);
                    } else if (!measuring) {
                        Look(s, &mine, msNow, 1, load.stats);  // the window's end
                    }
                }
                puts[static_cast<size_t>(f)].count.fetch_add(n, std::memory_order_relaxed);
                if (due >= windowStart && !looked) {
                    looked = true;
                    continue;
                }
                if (!measuring && looked && due >= windowEnd) {
                    feedersDone.fetch_add(1);
                    while (!stop.load()) {  // keep feeding until every feeder is done
                        tick += 1;
                        std::this_thread::sleep_until(start + tick * kTick);
                        for (size_t i = static_cast<size_t>(f); i < streams.size();
                             i += static_cast<size_t>(feederCount)) {
                            Put(streams[i], tick);
                        }
                    }
                    return;
                }
                if (measuring) {
                    ++mine.ticks;
                    const auto late = Clock::now() - (due + kTick);
                    if (late > Clock::duration::zero()) {
                        ++mine.lateTicks;
                        mine.worstLateMs =
                            std::max(mine.worstLateMs,
                                     std::chrono::duration<double, std::milli>(late).count());
                    }
                }
            }
        });
    }

    std::this_thread::sleep_until(windowStart);
    qvbench::ProfileWindowStart();
    const double cpuStart = qvbench::CpuSeconds();
    const uint64_t putsStart = PutsSoFar();
    const uint64_t lateStart = platform::LateWaveTransfers();
    std::this_thread::sleep_until(windowEnd);
    qvbench::ProfileWindowEnd();
    const double cpu = qvbench::CpuSeconds() - cpuStart;
    const uint64_t framesPut = PutsSoFar() - putsStart;
    const uint64_t lateBuffers = platform::LateWaveTransfers() - lateStart;
    const double wall = std::chrono::duration<double>(Clock::now() - windowStart).count();
    while (feedersDone.load() < feederCount) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const long rssEnd = qvbench::StatusKiB("VmRSS:");
    const long threads = qvbench::StatusKiB("Threads:");
    stop.store(true);
    for (std::thread& feeder : feeders) {
        feeder.join();
    }
    uint64_t tapped = 0;
    for (Stream& s : streams) {
        QV_CloseAudioDecoder(s.handle);  // its tap has returned for good
        tapped += s.tapped;
    }
    if (load.tap && tapped == 0) {
        std::fprintf(stderr, "scale_bench: the PCM taps saw nothing\n");
        return 2;
    }

    Seen all;
    for (const Seen& one : seen) {
        all.latencyMs.insert(all.latencyMs.end(), one.latencyMs.begin(), one.latencyMs.end());
        all.firstLatency.insert(all.firstLatency.end(), one.firstLatency.begin(),
                                one.firstLatency.end());
        all.lastLatency.insert(all.lastLatency.end(), one.lastLatency.begin(),
                               one.lastLatency.end());
        all.misses += one.misses;
        all.reopened += one.reopened;
        all.dryInputs += one.dryInputs;
        all.ticks += one.ticks;
        all.lateTicks += one.lateTicks;
        all.worstLateMs = std::max(all.worstLateMs, one.worstLateMs);
    }
    const std::vector<double>& latencyMs = all.latencyMs;
    const std::vector<double>& firstLatency = all.firstLatency;
    const std::vector<double>& lastLatency = all.lastLatency;
    const uint64_t misses = all.misses;
    const uint64_t reopened = all.reopened;
    const double p50 = qvbench::SampleQuantile(latencyMs, 0.5);
    const double p99 = qvbench::SampleQuantile(latencyMs, 0.99);
    const double drift =
        qvbench::SampleQuantile(lastLatency, 0.5) - qvbench::SampleQuantile(firstLatency, 0.5);
    const double rssPerHandle =
        static_cast<double>(rssEnd - rssBefore) / static_cast<double>(handleCount);
    const double buffersDue = wall * handleCount * 1000.0 / kFrameMs;
    std::printf("{\"flags\": %u, \"gain\": %d, \"tap\": %d, \"stats\": %d, ", load.flags, load.gain,
                load.tap ? 1 : 0, load.stats ? 1 : 0);
    std::printf(
        "\"handles\": %d, \"seconds\": %.1f, \"warmup\": %d, \"feeders\": %d, \"buffers_due\": "
        "%.0f, \"missed\": %llu, \"late_buffers\": %llu, \"dry_inputs\": %llu, \"reopened\": "
        "%llu, \"ticks\": %llu, "
        "\"late_ticks\": %llu, \"worst_late_ms\": %.1f, \"latency_p50_ms\": %.1f, "
        "\"latency_p99_ms\": %.1f, \"latency_drift_ms\": %.1f, \"cpu_cores\": %.3f, "
        "\"cpu_pct_per_handle\": %.4f, \"frames_put\": %llu, \"cpu_us_per_frame\": %.2f, "
        "\"threads\": %ld, \"rss_kib_per_handle\": %.1f, "
        "\"run_seconds\": %d}\n",
        handleCount, wall, warmupSeconds, feederCount, buffersDue,
        static_cast<unsigned long long>(misses), static_cast<unsigned long long>(lateBuffers),
        static_cast<unsigned long long>(all.dryInputs), static_cast<unsigned long long>(reopened),
        static_cast<unsigned long long>(all.ticks), static_cast<unsigned long long>(all.lateTicks),
        all.worstLateMs, p50, p99, drift, cpu / wall, 100 * cpu / wall / handleCount,
        static_cast<unsigned long long>(framesPut),
        framesPut > 0 ? cpu * 1e6 / static_cast<double>(framesPut) : 0.0, threads, rssPerHandle,
        warmupSeconds + seconds);
    std::fprintf(
        stderr,
        "scale: %d AMR handles, %.1f s after %d s: %llu missed buffers, %llu late, %llu dry "
        "inputs, "
        "%llu re-opened, %llu of %llu feeder ticks late (worst %.1f ms); latency p50 "
        "%.0f ms, p99 %.0f ms, drift %.0f ms; CPU %.2f cores; %ld threads; %.1f KiB "
        "resident per handle\n",
        handleCount, wall, warmupSeconds, static_cast<unsigned long long>(misses),
        static_cast<unsigned long long>(lateBuffers),
        static_cast<unsigned long long>(all.dryInputs), static_cast<unsigned long long>(reopened),
        static_cast<unsigned long long>(all.lateTicks), static_cast<unsigned long long>(all.ticks),
        all.worstLateMs, p50, p99, drift, cpu / wall, threads, rssPerHandle);
    const bool clean = misses == 0 && lateBuffers == 0 && all.dryInputs == 0 && reopened == 0 &&
                       all.lateTicks == 0 && std::abs(drift) <= kFrameMs;
    return clean ? 0 : 1;
}
