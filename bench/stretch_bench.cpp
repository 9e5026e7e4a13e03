// Time-scale compression for the live catch-up: our per-frame cut
// (framebuffer/time_stretch) against sonic's stream at the same speed,
// 1.25, on 20 ms frames at 8 kHz. One JSON line per measure:
//  - cost: ns per 20 ms frame, both interleaved (support/interleave.h),
//    median and quartiles over the rounds;
//  - quality, per signal (a 430 Hz tone; a synthetic vowel whose pitch
//    glides 110 to 220 Hz): the speed reached, the pitch kept (the tone's
//    zero-crossing rate, the vowel's median autocorrelation pitch, output
//    against input), clicks
//    (second differences above three times the input's largest), and on
//    the tone the least tone share of any 20 ms of output (1: pure).
//
//   stretch_bench          QV_RATIO_ROUNDS sets the rounds (default 300).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framebuffer/time_stretch.h"
#include "support/interleave.h"

extern "C" {
#include <sonic.h>
}

namespace {

using Samples = std::vector<int16_t>;

constexpr int32_t kRate = 8000;
constexpr int32_t kFrame = 160;
constexpr int32_t kFrames = 200;  // 4 s
constexpr double kSpeed = 1.25;

Samples Tone(double hz) {
    Samples pcm(static_cast<size_t>(kFrame) * kFrames);
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<int16_t>(9000.0 * std::sin(2 * M_PI * hz * i / kRate));
    }
    return pcm;
}

// A glottal pulse train gliding 110 to 220 Hz through three formant
// resonators (700, 1220, 2600 Hz), in syllables of 250 ms.
Samples Vowel() {
    Samples pcm(static_cast<size_t>(kFrame) * kFrames);
    const double formants[3] = {700, 1220, 2600};
    const double widths[3] = {130, 70, 160};
    double y1[3] = {}, y2[3] = {};
    double phase = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = static_cast<double>(i) / pcm.size();
        phase += (110.0 + 110.0 * t) / kRate;
        double x = 0;
        if (phase >= 1) {
            phase -= 1;
            x = 1000;
        }
        double out = 0;
        for (int f = 0; f < 3; ++f) {
            const double r = std::exp(-M_PI * widths[f] / kRate);
            const double a1 = 2 * r * std::cos(2 * M_PI * formants[f] / kRate);
            const double y = x + a1 * y1[f] - r * r * y2[f];
            y2[f] = y1[f];
            y1[f] = y;
            out += y;
        }
        const double envelope = 0.55 - 0.45 * std::cos(2 * M_PI * static_cast<double>(i) / 2000);
        pcm[i] = static_cast<int16_t>(std::clamp(out * envelope * 0.9, -32000.0, 32000.0));
    }
    return pcm;
}

// Ours: each frame sheds what the speed owes so far, a whole lag at a time.
Samples OursAtSpeed(const Samples& in) {
    Samples out;
    out.reserve(in.size());
    int16_t frame[kFrame];
    double owed = 0;
    for (size_t at = 0; at + kFrame <= in.size(); at += kFrame) {
        std::copy(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + kFrame),
                  frame);
        owed += kFrame * (1.0 - 1.0 / kSpeed);
        const int32_t cut = time_stretch::Shorten(frame, kFrame, static_cast<int32_t>(owed), kRate);
        owed -= cut;
        out.insert(out.end(), frame, frame + kFrame - cut);
    }
    return out;
}

Samples SonicAtSpeed(sonicStream stream, const Samples& in) {
    Samples out(in.size() + 4096);
    size_t made = 0;
    int16_t frame[kFrame];
    for (size_t at = 0; at + kFrame <= in.size(); at += kFrame) {
        std::copy(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + kFrame),
                  frame);
        sonicWriteShortToStream(stream, frame, kFrame);
        made += static_cast<size_t>(sonicReadShortFromStream(stream, out.data() + made,
                                                             static_cast<int>(out.size() - made)));
    }
    out.resize(made);
    return out;
}

// The median autocorrelation pitch over 40 ms windows with sound, in Hz.
double MedianPitch(const Samples& pcm) {
    std::vector<double> pitches;
    const int32_t window = 320;
    for (size_t at = 0; at + window + 112 < pcm.size(); at += window) {
        double energy = 0;
        for (int32_t i = 0; i < window; ++i) {
            energy += static_cast<double>(pcm[at + i]) * pcm[at + i];
        }
        if (energy < window * 1e5) {
            continue;
        }
        int32_t best = 0;
        double bestScore = 0;
        for (int32_t lag = 20; lag <= 112; ++lag) {
            double across = 0, other = 0;
            for (int32_t i = 0; i < window; ++i) {
                across += static_cast<double>(pcm[at + i]) * pcm[at + i + lag];
                other += static_cast<double>(pcm[at + i + lag]) * pcm[at + i + lag];
            }
            const double score = across / std::sqrt(energy * other + 1);
            if (score > bestScore * 1.02) {
                bestScore = score;
                best = lag;
            }
        }
        if (best > 0) {
            pitches.push_back(static_cast<double>(kRate) / best);
        }
    }
    return pitches.empty() ? 0 : qvbench::Quantile(pitches, 0.5);
}

// A tone's frequency from its rising zero crossings, in Hz.
double ToneHz(const Samples& pcm) {
    size_t first = 0, last = 0;
    int crossings = 0;
    for (size_t n = 1; n < pcm.size(); ++n) {
        if (pcm[n - 1] < 0 && pcm[n] >= 0) {
            if (crossings == 0) {
                first = n;
            }
            last = n;
            ++crossings;
        }
    }
    return crossings < 2 ? 0 : (crossings - 1) * static_cast<double>(kRate) / (last - first);
}

int32_t PeakSecondDifference(const Samples& pcm) {
    int32_t peak = 0;
    for (size_t n = 2; n < pcm.size(); ++n) {
        peak = std::max(peak, std::abs(pcm[n] - 2 * pcm[n - 1] + pcm[n - 2]));
    }
    return peak;
}

int32_t Clicks(const Samples& pcm, int32_t inputPeak) {
    int32_t clicks = 0;
    size_t last = 0;
    for (size_t n = 2; n < pcm.size(); ++n) {
        if (std::abs(pcm[n] - 2 * pcm[n - 1] + pcm[n - 2]) > 3 * inputPeak &&
            (clicks == 0 || n - last >= 80)) {
            ++clicks;
            last = n;
        }
    }
    return clicks;
}

double LeastToneShare(const Samples& pcm, double hz) {
    double least = 1;
    for (size_t at = 0; at + kFrame <= pcm.size(); at += kFrame) {
        double re = 0, im = 0, energy = 0;
        for (int32_t i = 0; i < kFrame; ++i) {
            const double phase = 2 * M_PI * hz * i / kRate;
            re += pcm[at + i] * std::cos(phase);
            im += pcm[at + i] * std::sin(phase);
            energy += static_cast<double>(pcm[at + i]) * pcm[at + i];
        }
        if (energy > 0) {
            least = std::min(least, 2.0 * (re * re + im * im) / (kFrame * energy));
        }
    }
    return least;
}

void Quality(const char* signal, const char* method, const Samples& in, const Samples& out,
             double hz) {
    const int32_t inputPeak = PeakSecondDifference(in);
    std::printf(
        "{\"measure\": \"stretch quality %s %s\", \"kind\": \"quality\", \"speed\": %.3f, "
        "\"pitch_in_hz\": %.1f, \"pitch_out_hz\": %.1f, \"clicks\": %d, \"least_tone_share\": "
        "%s}\n",
        signal, method, static_cast<double>(in.size()) / static_cast<double>(out.size()),
        hz > 0 ? ToneHz(in) : MedianPitch(in), hz > 0 ? ToneHz(out) : MedianPitch(out),
        Clicks(out, inputPeak), hz > 0 ? std::to_string(LeastToneShare(out, hz)).c_str() : "null");
}

}  // namespace

int main() {
    const Samples tone = Tone(430.0);
    const Samples vowel = Vowel();
    sonicStream stream = sonicCreateStream(kRate, 1);
    sonicSetSpeed(stream, static_cast<float>(kSpeed));
    for (const auto& [name, signal, hz] :
         {std::make_tuple("tone", &tone, 430.0), std::make_tuple("vowel", &vowel, 0.0)}) {
        Quality(name, "ours", *signal, OursAtSpeed(*signal), hz);
        sonicStream fresh = sonicCreateStream(kRate, 1);
        sonicSetSpeed(fresh, static_cast<float>(kSpeed));
        Quality(name, "sonic", *signal, SonicAtSpeed(fresh, *signal), hz);
        sonicDestroyStream(fresh);
    }
    volatile size_t sink = 0;
    std::vector<qvbench::Side> sides = {
        {"ours", [&] { sink = sink + OursAtSpeed(vowel).size(); }},
        {"sonic", [&] { sink = sink + SonicAtSpeed(stream, vowel).size(); }},
    };
    const qvbench::Passes passes = qvbench::Interleave(sides, qvbench::Rounds(300), kFrames);
    qvbench::Report("stretch cost ours/sonic per 20 ms frame", passes, 0, 1);
    sonicDestroyStream(stream);
    return 0;
}
