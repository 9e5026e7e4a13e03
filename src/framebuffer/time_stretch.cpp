#include "framebuffer/time_stretch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kHighestPitch = 400;
constexpr int32_t kLowestPitch = 71;
// The longest cross-fade, so the lengthening's copy of the frame's head
// lives on the stack (14 ms at 48 kHz fits).
constexpr int32_t kMostFade = 1024;

// How much the frame's head looks like itself `lag` later, over `window`
// samples: the correlation, signed, over the energy it is compared with
// (the head's own energy is the same for every lag). Squared and signed
// so that no root is taken.
double Likeness(const int16_t* pcm, int32_t lag, int32_t window) {
    int64_t across = 0;
    int64_t energy = 0;
    for (int32_t i = 0; i < window; ++i) {
        // Each product fits 31 bits: taken in 32, so the loop vectorises,
        // and summed in 64.
        across += static_cast<int64_t>(static_cast<int32_t>(pcm[i]) * pcm[i + lag]);
        energy += static_cast<int64_t>(static_cast<int32_t>(pcm[i + lag]) * pcm[i + lag]);
    }
    if (energy == 0) {
        return 0.0;
    }
    const auto a = static_cast<double>(across);
    return a * std::fabs(a) / static_cast<double>(energy);
}

// The lag in [least, most] where the frame best repeats: its first
// count - most samples against the same length `lag` later.
int32_t BestLag(const int16_t* pcm, int32_t count, int32_t least, int32_t most) {
    const int32_t window = count - most;
    int32_t best = most;
    double bestLikeness = -1.0e300;
    for (int32_t lag = least; lag <= most; ++lag) {
        const double likeness = Likeness(pcm, lag, window);
        if (likeness > bestLikeness) {
            bestLikeness = likeness;
            best = lag;
        }
    }
    return best;
}

// a turned into b over `length` samples: step 0 is all a.
int16_t Fade(int32_t a, int32_t b, int32_t step, int32_t length) {
    return static_cast<int16_t>((a * (length - step) + b * step) / length);
}

// The lag to cut or repeat in a frame of `count`, at most `most`: the best
// match. 0 when the frame cannot hold the cut and its fade, or `most` is
// below the shortest lag: a cut that is not a whole number of periods
// would cross-fade the waveform against itself out of phase.
int32_t ChooseLag(const int16_t* pcm, int32_t count, int32_t most, int32_t rate) {
    const int32_t least = time_stretch::LeastLag(rate);
    const int32_t longest = std::min({most, time_stretch::MostLag(rate), count / 2});
    if (longest < least) {
        return 0;
    }
    return BestLag(pcm, count, least, longest);
}

}  // namespace

namespace time_stretch {

int32_t LeastLag(int32_t rate) {
    return std::max(rate / kHighestPitch, 1);
}

int32_t MostLag(int32_t rate) {
    return std::max(rate / kLowestPitch, LeastLag(rate));
}

int32_t Shorten(int16_t* pcm, int32_t count, int32_t most, int32_t rate) {
    const int32_t lag = ChooseLag(pcm, count, most, rate);
    if (lag == 0) {
        return 0;
    }
    const int32_t fade = lag;
    // Forward in place: each sample read lies at or after the one written.
    for (int32_t i = 0; i < fade; ++i) {
        pcm[i] = Fade(pcm[i], pcm[i + lag], i, fade);
    }
    std::memmove(pcm + fade, pcm + fade + lag,
                 static_cast<size_t>(count - fade - lag) * sizeof(int16_t));
    return lag;
}

int32_t Lengthen(int16_t* pcm, int32_t count, int32_t capacity, int32_t most, int32_t rate) {
    const int32_t lag = ChooseLag(pcm, count, std::min(most, capacity - count), rate);
    if (lag == 0) {
        return 0;
    }
    const int32_t fade = lag;
    if (fade > kMostFade) {
        return 0;
    }
    // The head is played twice: once as it is, then again from `lag` on,
    // faded in from where the frame had reached.
    int16_t head[kMostFade];
    std::memcpy(head, pcm, static_cast<size_t>(fade) * sizeof(int16_t));
    std::memmove(pcm + lag + fade, pcm + fade, static_cast<size_t>(count - fade) * sizeof(int16_t));
    for (int32_t i = 0; i < fade; ++i) {
        pcm[lag + i] = Fade(pcm[lag + i], head[i], i, fade);
    }
    return lag;
}

}  // namespace time_stretch
