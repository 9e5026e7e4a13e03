#include "talk/low_end_keeper.h"

#include <cmath>

namespace {

constexpr double kDcPole = 0.998;  // about 2.5 Hz
constexpr double kNotch = 0.9;     // the canceller's notch radius at 8 kHz
constexpr double kNotchDen2 = kNotch * kNotch + 0.7 * (1 - kNotch) * (1 - kNotch);
constexpr double kCorner = 0.98;  // about 25 Hz

}  // namespace

int16_t CLowEndKeeper::Run(int16_t sample) {
    const double in = static_cast<double>(sample);
    const double unbiased = in - lastIn + kDcPole * lastUnbiased;
    lastIn = in;
    lastUnbiased = unbiased;
    // The notch's denominator over a double pole at the lower corner.
    const double shaped = (unbiased - 2 * kNotch * x1 + kNotchDen2 * x2) / kNotch +
                          2 * kCorner * y1 - kCorner * kCorner * y2;
    x2 = x1;
    x1 = unbiased;
    y2 = y1;
    y1 = shaped;
    if (shaped >= 32767.0) {
        return 32767;
    }
    if (shaped <= -32768.0) {
        return -32768;
    }
    return static_cast<int16_t>(std::lround(shaped));
}
