/*
 * Compares a decoded signal with the one that was encoded, by sliding the input's middle half
 * along the decode. The lag with the largest dot product is kept, and level and projection are
 * then measured at that lag only.
 */
#include "tone_match.h"

#include <cmath>

namespace qvtest {

namespace {

double Rms(const int16_t* samples, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0;
}

}  // namespace

ToneMatch MatchDecode(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded,
                      size_t maxLag) {
    ToneMatch match;
    const size_t span = input.size() / 2;
    const size_t from = input.size() / 4;
    double best = -1;
    for (size_t lag = 0; lag <= maxLag && from + lag + span <= decoded.size(); ++lag) {
        double dot = 0;
        for (size_t i = 0; i < span; ++i) {
            dot += static_cast<double>(input[from + i]) * decoded[from + lag + i];
        }
        if (dot > best) {
            best = dot;
            match.lag = lag;
        }
    }
    // Still -1 when decoded is too short for lag 0 or each lag correlates negatively; the defaults
    // then stand.
    if (best < 0) {
        return match;
    }
    const double inputRms = Rms(input.data() + from, span);
    const double outputRms = Rms(decoded.data() + from + match.lag, span);
    if (inputRms > 0 && outputRms > 0) {
        match.levelDb = 20 * std::log10(outputRms / inputRms);
        // Dividing by both levels makes a scaled copy score 1, however loud.
        match.projection = best / (static_cast<double>(span) * inputRms * outputRms);
    }
    return match;
}

}  // namespace qvtest
