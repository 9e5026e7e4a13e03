#include "base/far_end_placer.h"

int64_t CFarEndPlacer::Place(int64_t estimate, int32_t count) {
    // Every estimate is late by some amount, never early (but for the
    // device's clock running ahead): while settling, the earliest one seen
    // is where the buffers play.
    const bool settling = started && sinceMoved < kSettle;
    const int64_t earliest = settling ? next : next - kAhead + 1;
    const bool follows = started && estimate >= earliest && estimate < next + kGap;
    const int64_t at = follows ? next : estimate;
    if (!follows && !settling) {
        sinceMoved = 0;
    }
    sinceMoved += count;
    next = at + count;
    started = true;
    return at;
}
