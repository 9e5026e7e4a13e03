#include "framebuffer/stretch_pacer.h"

#include <algorithm>

#include "framebuffer/time_stretch.h"

int32_t CStretchPacer::Apply(int16_t* pcm, int32_t count, int32_t capacity, Level level,
                             int32_t* change) {
    *change = 0;
    const int64_t surplus = level.waiting - level.target;
    const int64_t shortfall = level.target - level.waiting - level.overdue;
    if (course == Course::kSteady) {
        if (surplus >= kShedAfterFrames * count) {
            course = Course::kShedding;
        } else if (shortfall >= kAddAfterFrames * count) {
            course = Course::kAdding;
        }
    }
    // A course ends within the shortest lag of the target: less than that
    // cannot be cut as a whole period.
    const int64_t near = time_stretch::LeastLag(rate);
    if (course == Course::kShedding) {
        if (surplus < near) {
            course = Course::kSteady;
            return count;
        }
        const auto most = static_cast<int32_t>(std::min<int64_t>(surplus, count));
        const int32_t shed = time_stretch::Shorten(pcm, count, most, rate);
        *change = -shed;
        return count - shed;
    }
    if (course == Course::kAdding) {
        if (shortfall < near) {
            course = Course::kSteady;
            return count;
        }
        const auto most = static_cast<int32_t>(std::min<int64_t>(shortfall, count));
        const int32_t added = time_stretch::Lengthen(pcm, count, capacity, most, rate);
        *change = added;
        return count + added;
    }
    return count;
}
