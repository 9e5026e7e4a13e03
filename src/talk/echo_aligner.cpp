/*
 * Estimates the delay between played and recorded sound and gives the far end back later by a
 * matching amount. Align stores each far sample at full rate and passes both signals through
 * Decimate into a pair of low-rate rings. At intervals Estimate correlates those rings, and Align
 * moves the hold-back if the echo's place has left the allowed range. Reserve must succeed before
 * the first Align, since the rings are empty until then.
 */
#include "talk/echo_aligner.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr int32_t kFarRing = 8192;     // > kMaxDelay + the largest block (40 ms)
constexpr int32_t kLowHistory = 2048;  // > kWindow + kLags, at 1 kHz

// Eight sums side by side, which the compiler turns into vector arithmetic
// (one running sum it may not reorder).
double Dot(const float* a, const float* b, int32_t count) {
    float sums[8] = {};
    for (int32_t k = 0; k + 8 <= count; k += 8) {
        for (int32_t j = 0; j < 8; ++j) {
            sums[j] += a[k + j] * b[k + j];
        }
    }
    double total = 0;
    for (float sum : sums) {
        total += sum;
    }
    return total;
}

}  // namespace

bool CEchoAligner::Reserve() {
    try {
        farRing.assign(kFarRing, 0);
        micLow.assign(kLowHistory, 0.0f);
        farLow.assign(kLowHistory, 0.0f);
        micLine.assign(kWindow, 0.0f);
        farLine.assign(kWindow + kLags, 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void CEchoAligner::Decimate(int16_t mic, int16_t far) {
    micSum += static_cast<float>(mic);
    farSum += static_cast<float>(far);
    if (++summed < kDecimation) {
        return;
    }
    // Both rings share one slot and one counter, so equal positions are the same instant.
    const auto slot = static_cast<size_t>(lowWritten % kLowHistory);
    micLow[slot] = micSum / kDecimation;
    farLow[slot] = farSum / kDecimation;
    ++lowWritten;
    ++sinceEstimate;
    micSum = farSum = 0;
    summed = 0;
}

int32_t CEchoAligner::Estimate() const {
    // A shorter window while the history is short, so the first estimate
    // comes within a second.
    const int64_t window = std::min<int64_t>(kWindow, (lowWritten - kLags) / 8 * 8);
    if (window < kShortestWindow) {
        return -1;
    }
    const auto count = static_cast<int32_t>(window);
    // farLine[k] is the far end kLags samples before micLine[k].
    const int64_t begin = lowWritten - window;
    for (int32_t k = 0; k < count + kLags; ++k) {
        farLine[static_cast<size_t>(k)] =
            farLow[static_cast<size_t>((begin - kLags + k) % kLowHistory)];
    }
    double micEnergy = 0;
    for (int32_t k = 0; k < count; ++k) {
        const float value = micLow[static_cast<size_t>((begin + k) % kLowHistory)];
        micLine[static_cast<size_t>(k)] = value;
        micEnergy += static_cast<double>(value) * value;
    }
    double best = 0;
    int32_t bestLag = -1;
    double farEnergy = 0;
    for (int32_t k = 0; k < count; ++k) {
        const double value = farLine[static_cast<size_t>(kLags) + static_cast<size_t>(k)];
        farEnergy += value * value;
    }
    // Each lag slides the far window one sample back in time, and its energy is updated rather
    // than summed anew.
    for (int32_t lag = 0; lag <= kLags; ++lag) {
        const float* farAt = farLine.data() + (kLags - lag);
        if (lag > 0) {
            // One sample more at the front, one less at the back.
            const double in = farAt[0];
            const double out = farAt[count];
            farEnergy += in * in - out * out;
        }
        const double product = Dot(micLine.data(), farAt, count);
        // Rounding in the running energy can leave it slightly below zero, which the square root
        // must not see.
        const double norm = std::sqrt(micEnergy * std::max(farEnergy, 0.0));
        // The absolute value lets an echo of reversed polarity count too. Silence on either side
        // gives a norm of 0 and so no match.
        const double correlation = norm > 0 ? std::fabs(product) / norm : 0.0;
        if (correlation > best) {
            best = correlation;
            bestLag = lag;
        }
    }
    return best >= kConfidence ? bestLag * kDecimation : -1;
}

bool CEchoAligner::Align(const int16_t* mic, const int16_t* far, int16_t* aligned, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        farRing[static_cast<size_t>((written + i) % kFarRing)] = far[i];
        Decimate(mic[i], far[i]);
    }
    written += count;
    bool moved = false;
    if (sinceEstimate >= kEvery) {
        sinceEstimate = 0;
        const int32_t delay = Estimate();
        // Where the echo now falls after the held-back far end. With 640 held back, a delay of
        // 2000 gives 1360, beyond kLatest, so the hold-back becomes 1680 and the place 320. A
        // delay of -1 keeps the old hold-back.
        const int32_t place = delay - heldBack;
        if (delay >= 0 && (place < kEarliest || place > kLatest)) {
            const int32_t wanted = delay > kMargin ? delay - kMargin : 0;
            moved = wanted != heldBack;
            heldBack = wanted;
        }
    }
    // The far block is already in the ring, so `aligned` may be the same array as `far`. Positions
    // before the first sample give silence.
    const int64_t from = written - count - heldBack;
    for (int32_t i = 0; i < count; ++i) {
        aligned[i] =
            from + i >= 0 ? farRing[static_cast<size_t>((from + i) % kFarRing)] : int16_t{0};
    }
    return moved;
}
