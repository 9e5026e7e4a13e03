#pragma once

#include <cstdint>

// Shapes the microphone before the echo canceller. The canceller high-passes
// its input at about 130 Hz (a notch at DC of radius 0.9, fixed at rates
// under 12 kHz), which turns the phase of a voice's lowest harmonics so far
// that a near voice alone came out at a correlation of 0.82 with itself.
// This raises what the notch lowers, so that the two together are a
// high-pass at about 25 Hz: the voice keeps its waveform and the canceller's
// filter models the echo's low end too. An offset is taken out first, so
// the shelf does not raise it; what would pass 16 bits is clipped.
class CLowEndKeeper {
public:
    int16_t Run(int16_t sample);

private:
    double lastIn = 0, lastUnbiased = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};
