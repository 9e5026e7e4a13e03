// The talk channel's sound processing, one JSON line per measure:
//  - quality on the simulated echo path of the tests (tests/support/
//    echo_path.h): echo return loss enhancement after 2 s of far-end speech
//    alone, and the near voice's correlation with the cleaned sound in double
//    talk; the path and the sound are fixed, so these are the same every run;
//  - the same path through the library (tests/support/library_echo.h): a
//    decoder handle's sound fed back to the virtual microphone, cleaned by
//    a talk channel; the device is the clock, so these are fixed too;
//  - cost: one talk channel's processing of 20 ms with all three flags,
//    interleaved with a plain copy of the same block, in ns per 20 ms block
//    and as a share of one core (ns per block / 20 ms).
//
//   talk_bench        QV_RATIO_ROUNDS sets the rounds (default 300).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "echo_path.h"
#include "library_echo.h"
#include "platform/posix/testing/kernel_test_hooks.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio_ext.h"
#include "support/interleave.h"
#include "talk/voice_cleaner.h"

namespace {

constexpr size_t kRate = 8000;
constexpr int kBlocks = 50;  // one pass: 1 s

volatile int sink;

void Figure(const char* measure, double value) {
    std::printf("{\"measure\": \"%s\", \"kind\": \"figure\", \"value\": %.3f}\n", measure, value);
}

std::vector<int16_t> Clean(uint32_t flags, std::vector<int16_t> mic,
                           const std::vector<int16_t>& played) {
    auto cleaner = CVoiceCleaner::Create(flags);
    if (!cleaner) {
        std::fprintf(stderr, "talk_bench: no sound processing in this build\n");
        std::exit(1);
    }
    const std::vector<int16_t> ahead = qvtest::ReadAhead(played);
    cleaner->Process(mic.data(), ahead.data(), static_cast<int32_t>(mic.size()));
    return mic;
}

void Quality() {
    const qvtest::EchoScene alone = qvtest::FarEndAlone();
    const struct {
        const char* name;
        uint32_t flags;
    } sets[] = {
        {"ERLE, echo cancel, dB", CVoiceCleaner::kEchoCancel},
        {"ERLE, echo cancel + noise suppress, dB",
         CVoiceCleaner::kEchoCancel | CVoiceCleaner::kNoiseSuppress},
        {"ERLE, all three flags, dB",
         CVoiceCleaner::kEchoCancel | CVoiceCleaner::kNoiseSuppress | CVoiceCleaner::kAutoGain},
        {"ERLE, noise suppress alone, dB", CVoiceCleaner::kNoiseSuppress}};
    for (const auto& set : sets) {
        Figure(set.name, qvtest::ErleDb(alone.mic, Clean(set.flags, alone.mic, alone.played)));
    }
    // Far end alone for 4 s, then both; correlation from 5 s on, the near
    // voice delayed by the processing's one block. Three near voices, low to
    // high: 170, 230 and 290 Hz.
    for (uint32_t seed : {5u, 2u, 3u}) {
        const qvtest::EchoScene both = qvtest::DoubleTalk(seed);
        char name[96];
        std::snprintf(name, sizeof name, "double talk, near voice %u, microphone, correlation",
                      seed);
        Figure(name, qvtest::NearVoiceCorrelation(both, both.mic, 0));
        std::snprintf(name, sizeof name, "double talk, near voice %u, echo cancelled, correlation",
                      seed);
        Figure(name, qvtest::NearVoiceCorrelation(
                         both, Clean(CVoiceCleaner::kEchoCancel, both.mic, both.played),
                         CVoiceCleaner::kBlock));
    }
}

// The same path through the library: a decoder handle plays, the virtual
// device sends it back to its microphone, the talk channel cancels it from
// what the library placed for it. The device is the clock: fixed figures.
void ThroughTheLibrary() {
    platform::SetSleepHook([](DWORD) {});
    platform::UseVirtualAudio();
    const struct {
        const char* name;
        uint32_t flags;
        int hiddenDelay;  // samples beyond the device's queue
        int lateSamples;  // notices read the clock up to this late
        size_t from;      // the figure counts from here
    } sets[] = {
        {"through the library, ERLE, echo cancel, dB", QVX_ECHO_CANCEL, 0, 0, 2 * kRate},
        {"through the library, ERLE, all three flags, dB",
         QVX_ECHO_CANCEL | QVX_NOISE_SUPPRESS | QVX_AUTO_GAIN, 0, 0, 2 * kRate},
        {"through the library, ERLE, notices up to 5 ms late, dB", QVX_ECHO_CANCEL, 0, 40,
         2 * kRate},
        {"through the library, ERLE, 300 ms hidden delay, from 4 s, dB", QVX_ECHO_CANCEL, 2400, 0,
         4 * kRate},
        {"through the library, ERLE, 200 ms hidden delay and late notices, from 4 s, dB",
         QVX_ECHO_CANCEL, 1600, 40, 4 * kRate},
    };
    for (const auto& set : sets) {
        qvtest::EchoPath path;
        path.delaySamples += set.hiddenDelay;
        platform::virtual_audio::Reset();
        const qvtest::LibraryEcho raw =
            qvtest::RunThroughLibrary(0, path, {}, 8.0, set.lateSamples);
        platform::virtual_audio::Reset();
        const qvtest::LibraryEcho cleaned =
            qvtest::RunThroughLibrary(set.flags, path, {}, 8.0, set.lateSamples);
        if (!raw.failure.empty() || !cleaned.failure.empty()) {
            std::fprintf(stderr, "talk_bench: %s%s\n", raw.failure.c_str(),
                         cleaned.failure.c_str());
            std::exit(1);
        }
        Figure(set.name, qvtest::ErleDb(raw.cleaned, cleaned.cleaned, set.from));
    }
    platform::virtual_audio::Reset();
    platform::SetSleepHook(nullptr);
}

void Cost(int rounds) {
    const std::vector<int16_t> played = qvtest::SpeechLike(1.0, 1);
    const std::vector<int16_t> mic = qvtest::Microphone(
        qvtest::EchoPath{}.Echo(played), qvtest::SpeechLike(1.0, 2, 6000.0), played.size());
    auto cleaner = CVoiceCleaner::Create(CVoiceCleaner::kEchoCancel |
                                         CVoiceCleaner::kNoiseSuppress | CVoiceCleaner::kAutoGain);
    std::vector<int16_t> work(mic.size());
    std::vector<qvbench::Side> sides = {
        {"copy",
         [&] {
             for (int b = 0; b < kBlocks; ++b) {
                 std::memcpy(work.data() + b * CVoiceCleaner::kBlock,
                             mic.data() + b * CVoiceCleaner::kBlock, CVoiceCleaner::kBlock * 2);
             }
             sink = work[100];
         }},
        {"clean",
         [&] {
             std::memcpy(work.data(), mic.data(), mic.size() * 2);
             for (int b = 0; b < kBlocks; ++b) {
                 cleaner->Process(work.data() + b * CVoiceCleaner::kBlock,
                                  played.data() + b * CVoiceCleaner::kBlock, CVoiceCleaner::kBlock);
             }
             sink = work[100];
         }},
    };
    const auto passes = qvbench::Interleave(sides, rounds, kBlocks);
    qvbench::Report("all three flags / plain copy, per 20 ms block", passes, 1, 0);
    qvbench::ReportTime("all three flags, one 20 ms block, ns", passes[1]);
    std::vector<double> share;
    for (double ns : passes[1]) {
        share.push_back(ns / 20e6);
    }
    std::printf(
        "{\"measure\": \"all three flags, share of one core\", \"kind\": \"share\", "
        "\"median\": %.5f, \"p25\": %.5f, \"p75\": %.5f, \"rounds\": %zu}\n",
        qvbench::Quantile(share, 0.5), qvbench::Quantile(share, 0.25),
        qvbench::Quantile(share, 0.75), share.size());
}

}  // namespace

int main() {
    Quality();
    ThroughTheLibrary();
    Cost(qvbench::Rounds(300));
    return 0;
}
