// A tone fitted to a signal by least squares: its amplitude and phase, and
// what is left of the signal once the tone is taken out. For the resampler's
// test and bench. Header only.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvtest {

struct ToneFit {
    double amplitude;
    double phase;       // radians, at sample 0
    double residualDb;  // what is left, relative to the tone
};

// The tone of `hz` at `rate` in out[from, to).
inline ToneFit FitTone(const std::vector<int16_t>& out, double hz, int32_t rate, size_t from,
                       size_t to) {
    constexpr double kPi = 3.14159265358979323846;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t n = from; n < to; ++n) {
        const double s = std::sin(2 * kPi * hz * static_cast<double>(n) / rate);
        const double c = std::cos(2 * kPi * hz * static_cast<double>(n) / rate);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += out[n] * s;
        yc += out[n] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double tone = 0, rest = 0;
    for (size_t n = from; n < to; ++n) {
        const double fitted = a * std::sin(2 * kPi * hz * static_cast<double>(n) / rate) +
                              b * std::cos(2 * kPi * hz * static_cast<double>(n) / rate);
        tone += fitted * fitted;
        rest += (out[n] - fitted) * (out[n] - fitted);
    }
    return {std::hypot(a, b), std::atan2(b, a), 10 * std::log10(rest / tone)};
}

// How many samples late the fitted tone is against one that starts at
// phase 0, within one period.
inline double ToneLag(const ToneFit& fit, double hz, int32_t rate) {
    constexpr double kPi = 3.14159265358979323846;
    return std::remainder(-fit.phase, 2 * kPi) * rate / (2 * kPi * hz);
}

}  // namespace qvtest
