#pragma once

// How well a decode holds the sound that went into an encoder: the decode
// lags by the codec's delay, found as the lag of the best match; then its
// level against the input's, and the share of it that is the input.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvtest {

struct ToneMatch {
    size_t lag = 0;         // decode index minus input index
    double levelDb = -999;  // the decode's RMS over the input's, in dB
    double projection = 0;  // normalised correlation at that lag
};

// Judged over the middle half of the input, lags 0..maxLag.
ToneMatch MatchDecode(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded,
                      size_t maxLag);

}  // namespace qvtest
