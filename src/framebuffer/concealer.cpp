#include "framebuffer/concealer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

// The pitch is sought over the last 20 ms.
constexpr int32_t kWindow = 160;
// A period more is repeated after each 10 ms of loss.
constexpr int32_t kWidenEvery = 80;
constexpr int32_t kFadeLength = CConcealer::kSilentFrom - CConcealer::kFullUntil;
// After a loss the next frame fades in over a quarter period, 4 ms more for
// each 10 ms lost past the first, at most 10 ms.
constexpr int32_t kFadeInStep = 32;
constexpr int32_t kFadeInMost = 80;

int32_t Quarter(int32_t period) {
    return period / 4;
}

// a weighted toward b by step / (steps + 1).
int32_t Blend(int32_t a, int32_t b, int32_t step, int32_t steps) {
    return (a * (steps + 1 - step) + b * step) / (steps + 1);
}

}  // namespace

bool CConcealer::SetRate(int32_t rate) {
    const int32_t wanted = std::clamp(rate / kBaseRate, 1, kMaxScale);
    if (wanted == 1) {
        wide.reset();
        history = narrow;
    } else {
        const auto samples = static_cast<size_t>(2) * kHistory * static_cast<size_t>(wanted);
        std::unique_ptr<int16_t[]> room(new (std::nothrow) int16_t[samples]());
        if (!room) {
            return false;
        }
        wide = std::move(room);
        history = wide.get();
    }
    source = history + static_cast<std::ptrdiff_t>(kHistory) * wanted;
    scale = wanted;
    Forget();
    return true;
}

void CConcealer::Played(int16_t* pcm, int32_t count) {
    if (losing && period > 0) {
        const int32_t extra = lost > At(kWidenEvery) ? (lost - 1) / At(kWidenEvery) : 0;
        const int32_t length =
            std::min({Quarter(period) + At(kFadeInStep) * extra, At(kFadeInMost), count});
        for (int32_t i = 0; i < length; ++i) {
            pcm[i] = static_cast<int16_t>(Blend(NextSample(), pcm[i], i + 1, length));
        }
    }
    losing = false;
    Remember(pcm, count);
}

bool CConcealer::Conceal(int16_t* out, int32_t count) {
    if (!losing) {
        Begin();
    }
    bool sound = false;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t value = period > 0 ? NextSample() : 0;
        out[i] = static_cast<int16_t>(value);
        sound = sound || value != 0;
    }
    Remember(out, count);
    return sound;
}

void CConcealer::Heard(const int16_t* pcm, int32_t count) {
    losing = false;
    Remember(pcm, count);
}

bool CConcealer::ByRepetition(CDecoderSet& /*set*/, CConcealer& concealer, int16_t* out,
                              int32_t count) {
    return concealer.Conceal(out, count);
}

void CConcealer::Forget() {
    filled = 0;
    losing = false;
    period = 0;
}

void CConcealer::Begin() {
    losing = true;
    lost = 0;
    periods = 1;
    offset = 0;
    widenLeft = 0;
    period = 0;
    if (filled < At(kWindow + kMaxPeriod + kMaxPeriod)) {
        return;  // too little heard to repeat: silence, as without concealment
    }
    // The lag whose past best matches the last window, by correlation over
    // the root of the lagged energy; the shortest of equals, so a steady
    // tone repeats whole cycles of the shortest span allowed.
    const int32_t length = At(kHistory);
    const int32_t span = At(kWindow);
    const int16_t* window = history + length - span;
    double best = 0.0;
    int32_t found = At(kMinPeriod);
    for (int32_t lag = At(kMinPeriod); lag <= At(kMaxPeriod); ++lag) {
        int64_t correlation = 0;
        int64_t energy = 0;
        for (int32_t n = 0; n < span; ++n) {
            const int32_t past = window[n - lag];
            correlation += int64_t{window[n]} * past;
            energy += int64_t{past} * past;
        }
        if (energy == 0 || correlation <= 0) {
            continue;
        }
        const double score = static_cast<double>(correlation) * static_cast<double>(correlation) /
                             static_cast<double>(energy);
        if (score > best) {
            best = score;
            found = lag;
        }
    }
    period = found;
    heard = filled;
    std::memcpy(source, history, static_cast<size_t>(length) * sizeof(int16_t));
}

int32_t CConcealer::RawAt(int32_t span, int32_t at) const {
    const int32_t length = span * period;
    const int32_t end = At(kHistory);
    const int32_t value = source[end - length + at];
    // The span's last quarter period leads into its own start, so the seam
    // where the repetition wraps is overlap-added with what preceded it.
    const int32_t quarter = Quarter(period);
    const int32_t into = at - (length - quarter);
    if (into < 0) {
        return value;
    }
    return Blend(value, source[end - 2 * length + at], into + 1, quarter);
}

int32_t CConcealer::Repeated() const {
    const int32_t value = RawAt(periods, offset);
    if (widenLeft == 0) {
        return value;
    }
    const int32_t before = RawAt(widenFrom, offset % (widenFrom * period));
    return Blend(value, before, widenLeft, Quarter(period));
}

int32_t CConcealer::NextSample() {
    int32_t value = Repeated();
    if (lost >= At(kSilentFrom)) {
        value = 0;
    } else if (lost > At(kFullUntil)) {
        value = value * (At(kSilentFrom) - lost) / At(kFadeLength);
    }
    offset = (offset + 1) % (periods * period);
    if (widenLeft > 0) {
        --widenLeft;
    }
    ++lost;
    const bool roomFor = 2 * (periods + 1) * period <= heard;
    if (lost % At(kWidenEvery) == 0 && periods < kMaxPeriods && roomFor) {
        widenFrom = periods;
        widenLeft = Quarter(period);
        ++periods;
    }
    return value;
}

void CConcealer::Remember(const int16_t* pcm, int32_t count) {
    const int32_t length = At(kHistory);
    if (count >= length) {
        std::memcpy(history, pcm + count - length, static_cast<size_t>(length) * sizeof(int16_t));
        filled = length;
        return;
    }
    const auto keep = static_cast<size_t>(length - count);
    std::memmove(history, history + count, keep * sizeof(int16_t));
    std::memcpy(history + keep, pcm, static_cast<size_t>(count) * sizeof(int16_t));
    filled = std::min(filled + count, length);
}
