// How long a recording sounds: the one measure shared by the sound tests
// here, the real-sound comparison and the Windows suite (cross-built with
// mingw, so this header needs nothing but the standard library).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace qvtest {

// The root mean square of each whole 10 ms window, in order.
template <typename Sample>
std::vector<double> WindowLevels(const std::vector<Sample>& samples, int sampleRate = 8000) {
    const size_t window = static_cast<size_t>(sampleRate / 100);
    std::vector<double> levels;
    for (size_t i = 0; i + window <= samples.size(); i += window) {
        double energy = 0;
        for (size_t k = i; k < i + window; ++k) {
            energy += static_cast<double>(samples[k]) * static_cast<double>(samples[k]);
        }
        levels.push_back(std::sqrt(energy / static_cast<double>(window)));
    }
    return levels;
}

// A window sounds when it is louder than 1/30 of the loudest one (about
// -30 dB), so the measure follows the signal whatever its volume.
inline double SoundingLevel(const std::vector<double>& levels) {
    return levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end()) / 30;
}

// Seconds of the windows that sound, added up: the silence before, between
// and after the sound does not count, so a stream that stalls or skips
// sounds shorter than its reference.
template <typename Sample>
double SoundingSeconds(const std::vector<Sample>& samples, int sampleRate = 8000) {
    const std::vector<double> levels = WindowLevels(samples, sampleRate);
    const double threshold = SoundingLevel(levels);
    const auto sounding = std::count_if(levels.begin(), levels.end(),
                                        [&](double level) { return level > threshold; });
    return static_cast<double>(sounding) * static_cast<double>(sampleRate / 100) / sampleRate;
}

}  // namespace qvtest
