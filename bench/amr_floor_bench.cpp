// The floor under the scale target: what opencore-amrnb alone takes to
// decode one AMR frame, Debian's build against the same source rebuilt at
// -O3 (bench/opencore_o3.sh), each loaded into a link namespace of its own
// and interleaved round by round (support/interleave.h). Two sets of
// frames: the bundled sample's (speech, comfort noise and no-data frames,
// as a stream plays them), 12.2 kbit/s frames of random payload and,
// given, the first 1,000 frames of the scale benchmarks' speech
// (bench/speech_amr.sh): the floor their knee is weighed against.
// From each median it gives the cores that decoding alone needs for 2,000
// live handles (50 frames a second each).
//
//   amr_floor_bench SAMPLE.amr [OPENCORE_O3_LIBRARY [SPEECH.amr]]
//
// Without the -O3 library (or with an empty name for it) only Debian's
// build is measured and the run fails. QV_RATIO_ROUNDS sets the rounds (300).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "amr_dec.h"
#include "support/amr_frames.h"
#include "support/interleave.h"
#include "support/link_namespace.h"

namespace {

constexpr double kFramesPerSecond = 2000 * 50.0;

// opencore-amrnb's decoder interface, bound by name from one build.
class Opencore {
public:
    explicit Opencore(const std::string& path) : lib_(path) {
        if (!lib_.Bind(init_, "Decoder_Interface_init") ||
            !lib_.Bind(decode_, "Decoder_Interface_Decode") ||
            !lib_.Bind(exit_, "Decoder_Interface_exit")) {
            return;
        }
        state_ = init_();
    }
    ~Opencore() {
        if (state_ != nullptr) {
            exit_(state_);
        }
    }
    Opencore(const Opencore&) = delete;
    Opencore& operator=(const Opencore&) = delete;

    bool ok() const { return state_ != nullptr; }
    std::string error() const {
        return lib_.error().empty() ? "Decoder_Interface_init failed" : lib_.error();
    }
    // One state carried from frame to frame, as a stream's would be.
    void Decode(const std::vector<uint8_t>& frame, int16_t* pcm) {
        decode_(state_, frame.data(), pcm, 0);
    }

private:
    using Init = void* (*)();
    using DecodeFn = void (*)(void*, const unsigned char*, short*, int);
    using Exit = void (*)(void*);
    qvbench::LinkNamespace lib_;
    Init init_ = nullptr;
    DecodeFn decode_ = nullptr;
    Exit exit_ = nullptr;
    void* state_ = nullptr;
};

void Cores(const std::string& measure, const std::vector<double>& ns) {
    const double median = qvbench::Quantile(ns, 0.5);
    std::printf(
        "{\"measure\": \"%s\", \"kind\": \"cores\", \"median\": %.3f, \"p25\": %.3f, \"p75\": "
        "%.3f, \"rounds\": %zu, \"ns\": %.1f}\n",
        measure.c_str(), median * kFramesPerSecond / 1e9,
        qvbench::Quantile(ns, 0.25) * kFramesPerSecond / 1e9,
        qvbench::Quantile(ns, 0.75) * kFramesPerSecond / 1e9, ns.size(), median);
}

void Floor(const char* what, const std::vector<std::vector<uint8_t>>& frames,
           std::vector<Opencore*>& builds, int rounds) {
    static const char* const kNames[] = {"opencore (Debian)", "opencore -O3"};
    int16_t pcm[160];
    std::vector<qvbench::Side> sides;
    for (Opencore* build : builds) {
        sides.push_back({"", [&frames, build, &pcm] {
                             for (const auto& f : frames) {
                                 build->Decode(f, pcm);
                             }
                         }});
    }
    const auto passes = qvbench::Interleave(sides, rounds, static_cast<int>(frames.size()));
    for (size_t b = 0; b < builds.size(); ++b) {
        const std::string name = std::string(what) + ", " + kNames[b];
        qvbench::ReportTime(name + ", ns per frame", passes[b]);
        Cores(name + ", cores for 2,000 live handles", passes[b]);
    }
    if (builds.size() == 2) {
        qvbench::Report(std::string(what) + ", opencore -O3 / Debian", passes, 1, 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: amr_floor_bench SAMPLE.amr [OPENCORE_O3_LIBRARY]\n");
        return 2;
    }
    const auto sample = qvbench::AmrFileFrames(argv[1]);
    if (sample.empty()) {
        std::fprintf(stderr, "amr_floor_bench: %s is not an AMR file\n", argv[1]);
        return 2;
    }
    Opencore debian("libopencore-amrnb.so.0");
    std::unique_ptr<Opencore> o3;
    if (argc > 2 && argv[2][0] != '\0') {
        o3 = std::make_unique<Opencore>(argv[2]);
    }
    for (const Opencore* build : {&debian, o3.get()}) {
        if (build != nullptr && !build->ok()) {
            std::fprintf(stderr, "amr_floor_bench: %s\n", build->error().c_str());
            return 1;
        }
    }
    std::vector<Opencore*> builds = {&debian};
    if (o3 != nullptr) {
        builds.push_back(o3.get());
    }
    const int rounds = qvbench::Rounds(300);
    Floor("AMR decode, the sample's frames", sample, builds, rounds);
    Floor("AMR 12.2 decode, random payloads", qvbench::AmrFrames(100), builds, rounds);
    if (argc > 3) {
        constexpr size_t kSpeechFrames = 1000;
        auto speech = qvbench::AmrFileFrames(argv[3]);
        if (speech.empty()) {
            std::fprintf(stderr, "amr_floor_bench: %s is not an AMR file\n", argv[3]);
            return 2;
        }
        speech.resize(std::min(speech.size(), kSpeechFrames));
        Floor("AMR 12.2 decode, the scale benchmarks' speech", speech, builds, rounds);
    }
    return o3 != nullptr ? 0 : 1;
}
