/*
 * Synthesises repeatable speech, passes it through a simulated speaker-to-microphone path, and
 * measures how well a canceller cleaned the result. SpeechLike makes the voices, EchoPath turns
 * the played one into echo plus noise, and Microphone mixes that with a near voice; FarEndAlone
 * and DoubleTalk assemble these into scenes. ErleDb and NearVoiceCorrelation then score a cleaned
 * signal through Energy and Correlation. All randomness comes from seeds, so the order and number
 * of draws is part of the result.
 */
#include "echo_path.h"

#include <algorithm>
#include <cmath>

#include "talk/echo_aligner.h"

namespace qvtest {
namespace {

constexpr double kRate = 8000.0;
constexpr double kPi = 3.14159265358979323846;

// A small fixed generator, so the sound is the same on every build.
struct Random {
    uint32_t state;
    explicit Random(uint32_t seed) : state(seed * 2654435761u + 1u) {}
    double Next() {  // -1 .. 1
        state = state * 1664525u + 1013904223u;
        // Keeps the upper 24 bits: 0 maps to -1, 2^23 to 0, and the largest value to just under 1.
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 23) - 1.0;
    }
};

// A two-pole resonator: one formant.
struct Resonator {
    double a1, a2, gain, y1 = 0, y2 = 0;
    Resonator(double hz, double bandwidth) {
        // The pole radius stays below 1 for a positive bandwidth, which keeps the filter stable;
        // 90 Hz gives about 0.965, and a wider band decays faster.
        const double r = std::exp(-kPi * bandwidth / kRate);
        a1 = 2 * r * std::cos(2 * kPi * hz / kRate);
        a2 = -r * r;
        gain = 1 - r;
    }
    double Run(double x) {
        const double y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

}  // namespace

// The seed picks the voice through remainders: seed 1 has a 170 Hz base pitch and formants at 650
// and 1800 Hz, seed 2 has 230, 800 and 1500 Hz. The whole signal is built first, because scaling
// to the peak needs its loudest sample.
std::vector<int16_t> SpeechLike(double seconds, uint32_t seed, double peak) {
    Random random(seed);
    const size_t count = static_cast<size_t>(seconds * kRate);
    const double basePitch = 110.0 + 60.0 * (seed % 4);
    Resonator first(500.0 + 150.0 * (seed % 3), 90.0);
    Resonator second(1500.0 + 300.0 * (seed % 2), 150.0);
    const double syllableHz = 3.5 + 0.4 * (seed % 3);
    std::vector<double> voice(count);
    double phase = 0;
    // Starts just above zero so that an all-silent signal does not divide by zero below.
    double top = 1e-9;
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double pitch = basePitch * (1.0 + 0.15 * std::sin(2 * kPi * 0.7 * t + seed));
        // Phase is accumulated step by step, so the gliding pitch never makes the waveform jump.
        phase += 2 * kPi * pitch / kRate;
        double source = 0;
        for (int h = 1; h <= 12; ++h) {
            source += std::sin(h * phase) / h;
        }
        source += 0.3 * random.Next();  // breath
        // The negative half of the sine is cut to zero, leaving a silent gap after each syllable
        // while the resonators keep running.
        const double syllable = std::max(0.0, std::sin(2 * kPi * syllableHz * t + seed));
        const double x = syllable * (first.Run(source) + 0.6 * second.Run(source));
        voice[i] = x;
        top = std::max(top, std::fabs(x));
    }
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<int16_t>(std::lround(voice[i] * peak / top));
    }
    return out;
}

std::vector<double> EchoPath::Room() const {
    Random random(seed);
    std::vector<double> taps(static_cast<size_t>(roomSamples));
    // Decibels to amplitude: -6 dB gives about 0.5. Later taps reach at most half of this and fade
    // towards e^-6 of that, so tap 0 stays the loudest.
    const double loudest = std::pow(10.0, gainDb / 20.0);
    taps[0] = loudest;
    for (size_t k = 1; k < taps.size(); ++k) {
        taps[k] = loudest * 0.5 * random.Next() * std::exp(-6.0 * k / roomSamples);
    }
    return taps;
}

std::vector<double> EchoPath::Noise(size_t samples) const {
    // Drawn after the room's taps, as it always was.
    Random random(seed);
    // Skips the one draw per tap after the first that Room makes; the two loops must keep the same
    // count.
    for (int k = 1; k < roomSamples; ++k) {
        random.Next();
    }
    std::vector<double> noise(samples);
    for (double& n : noise) {
        // Uniform values in -1 to 1 have an RMS of 1/sqrt(3), hence the factor sqrt(3): a level of
        // 30 spans about -52 to 52.
        n = noiseLevel * 1.7320508 * random.Next();  // uniform noise of that RMS
    }
    return noise;
}

std::vector<double> EchoPath::Echo(const std::vector<int16_t>& played) const {
    const std::vector<double> taps = Room();
    std::vector<double> echo(played.size() + static_cast<size_t>(delaySamples), 0.0);
    for (size_t i = 0; i < played.size(); ++i) {
        for (size_t k = 0; k < taps.size() && i + k < played.size(); ++k) {
            echo[i + k + static_cast<size_t>(delaySamples)] += taps[k] * played[i];
        }
    }
    // The delay had lengthened the buffer; cutting it back drops the echo that would arrive after
    // playback ends.
    echo.resize(played.size());
    const std::vector<double> noise = Noise(echo.size());
    for (size_t i = 0; i < echo.size(); ++i) {
        echo[i] += noise[i];
    }
    return echo;
}

std::vector<int16_t> Microphone(const std::vector<double>& echo, const std::vector<int16_t>& near,
                                size_t samples) {
    std::vector<int16_t> mic(samples);
    for (size_t i = 0; i < samples; ++i) {
        double x = (i < echo.size() ? echo[i] : 0.0) + (i < near.size() ? near[i] : 0);
        // Clipped before the conversion, since a sum outside 16 bits would not survive the cast.
        x = std::min(32767.0, std::max(-32768.0, x));
        mic[i] = static_cast<int16_t>(std::lround(x));
    }
    return mic;
}

namespace {

constexpr size_t kSceneSamples = 8 * 8000;
constexpr size_t kBothFrom = 4 * 8000;

}  // namespace

std::vector<int16_t> ReadAhead(const std::vector<int16_t>& played) {
    std::vector<int16_t> ahead(played.size());
    // A signal no longer than the lead has nothing ahead to read and comes back all silent.
    if (played.size() > static_cast<size_t>(CEchoAligner::kLead)) {
        std::copy(played.begin() + CEchoAligner::kLead, played.end(), ahead.begin());
    }
    return ahead;
}

EchoScene FarEndAlone(const EchoPath& path) {
    EchoScene scene;
    scene.played = SpeechLike(8.0, 1);
    scene.voice.assign(kSceneSamples, 0);
    scene.mic = Microphone(path.Echo(scene.played), {}, kSceneSamples);
    return scene;
}

EchoScene DoubleTalk(uint32_t nearSeed, const EchoPath& path) {
    EchoScene scene;
    scene.played = SpeechLike(8.0, 1);
    const std::vector<int16_t> voice = SpeechLike(8.0, nearSeed, 8000.0);
    scene.voice.assign(kSceneSamples, 0);
    // The near voice enters midway through its own signal, at sample 32000. A nearSeed of 1 would
    // repeat the far voice at a lower peak.
    for (size_t i = kBothFrom; i < kSceneSamples; ++i) {
        scene.voice[i] = voice[i];
    }
    scene.mic = Microphone(path.Echo(scene.played), scene.voice, kSceneSamples);
    return scene;
}

double ErleDb(const std::vector<int16_t>& mic, const std::vector<int16_t>& cleaned, size_t from) {
    // A hundredth of the energy left scores 20 dB. These are sums, not means, so both signals
    // should have equal length.
    return 10.0 * std::log10(Energy(mic, from, mic.size()) / Energy(cleaned, from, cleaned.size()));
}

double NearVoiceCorrelation(const EchoScene& scene, const std::vector<int16_t>& cleaned,
                            size_t lag) {
    std::vector<int16_t> delayed(scene.voice.size());
    for (size_t i = lag; i < delayed.size(); ++i) {
        delayed[i] = scene.voice[i - lag];
    }
    // Starts at sample 40000, one second after the near voice enters.
    return Correlation(cleaned, delayed, kBothFrom + 8000, delayed.size());
}

double Energy(const std::vector<double>& x, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to && i < x.size(); ++i) {
        sum += x[i] * x[i];
    }
    return sum;
}

double Energy(const std::vector<int16_t>& x, size_t from, size_t to) {
    return Energy(std::vector<double>(x.begin(), x.end()), from, to);
}

double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from,
                   size_t to) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = from; i < to && i < a.size() && i < b.size(); ++i) {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    // Silence on either side counts as no correlation instead of dividing by zero.
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

}  // namespace qvtest
