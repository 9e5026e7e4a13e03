// The resampler a handle converts frames of another rate with, one JSON line
// per measure:
//  - quality: a tone converted in 20 ms frames, then fitted: what is left
//    once the tone is taken out (dB below it), and the delay the conversion
//    adds, as the converter states it and as the tone's phase shows it. The
//    tones and the code are fixed, so these are the same every run;
//  - cost: one 20 ms frame converted, 8 to 16 kHz and back, interleaved with
//    a plain copy of the same frame, in ns per frame.
//
//   resampler_bench        QV_RATIO_ROUNDS sets the rounds (default 300).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/resampler.h"
#include "support/interleave.h"
#include "tone_fit.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kFrames = 50;  // one pass: 1 s

volatile int sink;

void Figure(const std::string& measure, double value) {
    std::printf("{\"measure\": \"%s\", \"kind\": \"figure\", \"value\": %.2f}\n", measure.c_str(),
                value);
}

std::vector<int16_t> Tone(double hz, int32_t rate, int32_t count) {
    std::vector<int16_t> out(static_cast<size_t>(count));
    for (int32_t n = 0; n < count; ++n) {
        out[static_cast<size_t>(n)] =
            static_cast<int16_t>(std::lround(10000.0 * std::sin(2 * kPi * hz * n / rate)));
    }
    return out;
}

std::vector<int16_t> Convert(CResampler& resampler, const std::vector<int16_t>& in, int32_t piece) {
    std::vector<int16_t> out;
    std::vector<int16_t> part(static_cast<size_t>(resampler.MostOutput(piece)));
    for (size_t at = 0; at + static_cast<size_t>(piece) <= in.size();
         at += static_cast<size_t>(piece)) {
        const int32_t made = resampler.Process(in.data() + at, piece, part.data(),
                                               static_cast<int32_t>(part.size()));
        out.insert(out.end(), part.begin(), part.begin() + (made > 0 ? made : 0));
    }
    return out;
}

void Quality() {
    const struct {
        int32_t from, to;
    } pairs[] = {{8000, 16000}, {16000, 8000}, {48000, 16000}, {44100, 16000}, {22050, 16000}};
    for (const auto& pair : pairs) {
        const double top = std::min(pair.from, pair.to) / 2.0;
        for (double hz : {300.0, 1000.0, 3000.0, 6000.0}) {
            if (hz >= 0.9 * top) {
                continue;
            }
            CResampler resampler;
            if (!resampler.SetRates(pair.from, pair.to)) {
                std::fprintf(stderr, "resampler_bench: nothing converts in this build\n");
                std::exit(1);
            }
            const std::vector<int16_t> out =
                Convert(resampler, Tone(hz, pair.from, 2 * pair.from), pair.from / 50);
            const qvtest::ToneFit fit =
                qvtest::FitTone(out, hz, pair.to, out.size() / 4, out.size() - 200);
            const std::string name = std::to_string(pair.from) + " to " + std::to_string(pair.to) +
                                     " Hz, " + std::to_string(static_cast<int>(hz)) + " Hz tone";
            Figure(name + ", residual, dB", fit.residualDb);
            Figure(name + ", level change, dB", 20 * std::log10(fit.amplitude / 10000.0));
            // The phase tells the delay within one period: the stated delay's
            // whole periods are added back.
            const double period = pair.to / hz;
            const double stated = resampler.DelaySamples();
            const double seen = qvtest::ToneLag(fit, hz, pair.to);
            const double whole = std::round((stated - seen) / period) * period;
            Figure(name + ", delay seen, ms", 1000.0 * (seen + whole) / pair.to);
        }
        CResampler resampler;
        resampler.SetRates(pair.from, pair.to);
        Figure(
            std::to_string(pair.from) + " to " + std::to_string(pair.to) + " Hz, delay stated, ms",
            1000.0 * resampler.DelaySamples() / pair.to);
    }
}

void Cost(int rounds) {
    const std::vector<int16_t> narrow = Tone(700.0, 8000, 160 * kFrames);
    const std::vector<int16_t> wide = Tone(700.0, 16000, 320 * kFrames);
    std::vector<int16_t> out(640 * 2);
    CResampler up;
    CResampler down;
    up.SetRates(8000, 16000);
    down.SetRates(16000, 8000);
    std::vector<qvbench::Side> sides = {
        {"copy",
         [&] {
             for (int f = 0; f < kFrames; ++f) {
                 std::memcpy(out.data(), wide.data() + f * 320, 320 * 2);
                 sink = out[5];
             }
         }},
        {"8 to 16 kHz",
         [&] {
             for (int f = 0; f < kFrames; ++f) {
                 sink = up.Process(narrow.data() + f * 160, 160, out.data(),
                                   static_cast<int32_t>(out.size()));
             }
         }},
        {"16 to 8 kHz",
         [&] {
             for (int f = 0; f < kFrames; ++f) {
                 sink = down.Process(wide.data() + f * 320, 320, out.data(),
                                     static_cast<int32_t>(out.size()));
             }
         }},
    };
    const auto passes = qvbench::Interleave(sides, rounds, kFrames);
    qvbench::Report("8 to 16 kHz / copy, per 20 ms frame", passes, 1, 0);
    qvbench::Report("16 to 8 kHz / copy, per 20 ms frame", passes, 2, 0);
    qvbench::ReportTime("8 to 16 kHz, one 20 ms frame, ns", passes[1]);
    qvbench::ReportTime("16 to 8 kHz, one 20 ms frame, ns", passes[2]);
}

}  // namespace

int main() {
    Quality();
    Cost(qvbench::Rounds(300));
    return 0;
}
