// Live play-out delay: how far behind its input a live AMR stream is taken
// for play-out. Feeds the sample's frames at the network's pace (one each
// 20 ms, on absolute deadlines), and after each input reads the time stamp
// of the frame the device last took (QVAD_GetPts): the input's time stamp
// minus that one is the sound held in the store. The device's own queue
// (the frame taken waits behind the other queued buffers) comes on top.
//
//   latency_bench SAMPLE.amr [RUNS] [SECONDS]
//
// Runs QVAUDIO_DRIVER's device (set it to null for no sound card); prints
// one line per reserve: the median of the runs' medians, the spread of the
// run medians, and the runs. Runs of the two reserves are interleaved.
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

// The median sound held (ms) over one run, -1 when the device did not open.
double HeldMedian(const std::vector<std::vector<uint8_t>>& frames, int bufferMode, int seconds) {
    QVHANDLE handle = QV_OpenAudioDecoder(bufferMode, 1);
    if (handle == nullptr) {
        return -1;
    }
    std::vector<double> held;
    auto next = std::chrono::steady_clock::now();
    int64_t pts = 0;
    for (int i = 0; pts < int64_t{seconds} * 1000; ++i, pts += kFrameMs) {
        const std::vector<uint8_t>& frame = frames[static_cast<size_t>(i) % frames.size()];
        QV_InputAudioBuffer(handle, frame.data(), static_cast<int32_t>(frame.size()), 1,
                            static_cast<uint32_t>(pts), static_cast<uint32_t>(pts >> 32));
        int64_t current = 0;
        QVAD_GetPts(handle, &current, nullptr);
        if (pts >= kWarmupMs && current > 0) {
            held.push_back(static_cast<double>(pts - current));
        }
        next += std::chrono::milliseconds(kFrameMs);
        std::this_thread::sleep_until(next);
    }
    QV_CloseAudioDecoder(handle);
    return held.empty() ? -1 : Median(held);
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
    const int modes[2] = {0, 1};
    std::vector<double> medians[2];
    for (int run = 0; run < runs; ++run) {
        for (int m = 0; m < 2; ++m) {
            double held = HeldMedian(frames, modes[m], seconds);
            if (held < 0) {
                std::fprintf(stderr, "latency_bench: the device did not open or played nothing\n");
                return 1;
            }
            medians[m].push_back(held);
        }
    }
    for (int m = 0; m < 2; ++m) {
        auto [low, high] = std::minmax_element(medians[m].begin(), medians[m].end());
        std::printf(
            "bufferMode %d: held in the store %.0f ms median of %d runs (run medians %.0f..%.0f)\n",
            modes[m], Median(medians[m]), runs, *low, *high);
    }
    return 0;
}
