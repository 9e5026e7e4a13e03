#include "base/far_end_placer.h"

int64_t CFarEndPlacer::Place(int64_t estimate, int32_t count) {
    const bool follows = next >= 0 && estimate > next - kAhead && estimate < next + kGap;
    const int64_t at = follows ? next : estimate;
    next = at + count;
    return at;
}
