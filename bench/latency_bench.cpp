// Play-out delay: how far behind its input an AMR stream is taken for
// play-out. Feeds the sample's frames at the network's pace (one due each
// 20 ms, on absolute deadlines), and after each input reads the time stamp
// of the frame the device last took (QVAD_GetPts): the input's time stamp
// minus that one is the sound held in the store. The device's own queue
// (the frame taken waits behind the other queued buffers) comes on top.
// QV_LATENCY_JITTER_MS (0) delays each frame's arrival by a seeded random
// 0 to that many ms past its due time, in order (a late frame holds back
// the ones behind it), as a jittery network would.
//
//   latency_bench SAMPLE.amr [RUNS] [SECONDS]
//
// Runs QVAUDIO_DRIVER's device (set it to null for no sound card); prints
// one line per setting (live with either reserve, file mode, live with
// QVX_ADAPTIVE): the median
// of the runs' medians, the spread of the run medians, the median of the
// runs' 99th percentiles, and the runs. Runs of the settings are
// interleaved.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "qvaudio.h"
#include "qvaudio_ext.h"

namespace {

constexpr int kAmrBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 7, 6, 6, 1, 1, 1, 1};
constexpr int kFrameMs = 20;
constexpr int kWarmupMs = 2000;

std::vector<std::vector<uint8_t>> ReadFrames(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 6; at < bytes.size();) {
        size_t length = static_cast<size_t>(kAmrBytes[(bytes[at] >> 3) & 15]);
        if (at + length > bytes.size()) {
            break;
        }
        frames.emplace_back(bytes.begin() + static_cast<long>(at),
                            bytes.begin() + static_cast<long>(at + length));
        at += length;
    }
    return frames;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Percentile99(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(0.99 * static_cast<double>(values.size() - 1))];
}

struct Held {
    double median = -1;  // -1: the device did not open or played nothing
    double p99 = -1;
};

// The sound held (ms) over one run.
QVHANDLE Open(int bufferMode, int playMode, uint32_t flags) {
    if (flags == 0) {
        return QV_OpenAudioDecoder(bufferMode, playMode);
    }
    QVX_DecoderConfig config{sizeof config, bufferMode, playMode, 8000, -1, flags};
    return QVX_OpenAudioDecoder(&config);
}

Held HeldOver(const std::vector<std::vector<uint8_t>>& frames, int bufferMode, int playMode,
              uint32_t flags, int seconds, int jitterMs, uint32_t seed) {
    QVHANDLE handle = Open(bufferMode, playMode, flags);
    if (handle == nullptr) {
        return {};
    }
    std::vector<double> held;
    const auto start = std::chrono::steady_clock::now();
    auto arrival = start;
    int64_t pts = 0;
    for (int i = 0; pts < int64_t{seconds} * 1000; ++i, pts += kFrameMs) {
        seed = seed * 1103515245u + 12345u;
        const auto due =
            start + std::chrono::milliseconds(pts) +
            std::chrono::milliseconds(jitterMs > 0 ? (seed >> 16) % (jitterMs + 1) : 0);
        arrival = std::max(arrival, due);
        std::this_thread::sleep_until(arrival);
        const std::vector<uint8_t>& frame = frames[static_cast<size_t>(i) % frames.size()];
        QV_InputAudioBuffer(handle, frame.data(), static_cast<int32_t>(frame.size()), 1,
                            static_cast<uint32_t>(pts), static_cast<uint32_t>(pts >> 32));
        int64_t current = 0;
        QVAD_GetPts(handle, &current, nullptr);
        if (pts >= kWarmupMs && current > 0) {
            held.push_back(static_cast<double>(pts - current));
        }
    }
    QV_CloseAudioDecoder(handle);
    if (held.empty()) {
        return {};
    }
    return {Median(held), Percentile99(held)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: latency_bench SAMPLE.amr [RUNS] [SECONDS]\n");
        return 64;
    }
    auto frames = ReadFrames(argv[1]);
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    if (frames.empty() || runs < 1 || seconds * 1000 <= kWarmupMs) {
        std::fprintf(stderr, "latency_bench: no frames in %s, or too few runs or seconds\n",
                     argv[1]);
        return 64;
    }
    const char* jitter = std::getenv("QV_LATENCY_JITTER_MS");
    const int jitterMs = jitter != nullptr ? std::max(0, std::atoi(jitter)) : 0;
    struct Setting {
        int bufferMode;
        int playMode;
        uint32_t flags;
    };
    const Setting settings[] = {{0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {0, 1, QVX_ADAPTIVE}};
    constexpr size_t kSettings = sizeof settings / sizeof settings[0];
    std::vector<double> medians[kSettings];
    std::vector<double> p99s[kSettings];
    for (int run = 0; run < runs; ++run) {
        for (size_t m = 0; m < kSettings; ++m) {
            const Held held =
                HeldOver(frames, settings[m].bufferMode, settings[m].playMode, settings[m].flags,
                         seconds, jitterMs, 20261226u + static_cast<uint32_t>(run));
            if (held.median < 0) {
                std::fprintf(stderr, "latency_bench: the device did not open or played nothing\n");
                return 1;
            }
            medians[m].push_back(held.median);
            p99s[m].push_back(held.p99);
        }
    }
    for (size_t m = 0; m < kSettings; ++m) {
        auto [low, high] = std::minmax_element(medians[m].begin(), medians[m].end());
        std::printf(
            "bufferMode %d, playMode %d, flags %u, jitter %d ms: held in the store %.0f ms median "
            "of %d runs (run medians %.0f..%.0f), p99 %.0f ms\n",
            settings[m].bufferMode, settings[m].playMode, settings[m].flags, jitterMs,
            Median(medians[m]), runs, *low, *high, Median(p99s[m]));
    }
    return 0;
}
