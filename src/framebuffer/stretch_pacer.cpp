#include "framebuffer/stretch_pacer.h"

#include <algorithm>

#include "framebuffer/time_stretch.h"

int32_t CStretchPacer::Apply(int16_t* pcm, int32_t count, int32_t capacity, int64_t waiting,
                             int64_t target, int32_t* change) {
    *change = 0;
    const int64_t surplus = waiting - target;
    if (course == Course::kSteady) {
        if (surplus >= kShedAfterFrames * count) {
            course = Course::kShedding;
        } else if (-surplus >= kAddAfterFrames * count) {
            course = Course::kAdding;
        }
    }
    if (course == Course::kShedding) {
        if (surplus <= 0) {
            course = Course::kSteady;
            return count;
        }
        const auto most = static_cast<int32_t>(std::min<int64_t>(surplus, count));
        const int32_t shed = time_stretch::Shorten(pcm, count, most, rate);
        *change = -shed;
        return count - shed;
    }
    if (course == Course::kAdding) {
        if (surplus >= 0) {
            course = Course::kSteady;
            return count;
        }
        const auto most = static_cast<int32_t>(std::min<int64_t>(-surplus, count));
        const int32_t added = time_stretch::Lengthen(pcm, count, capacity, most, rate);
        *change = added;
        return count + added;
    }
    return count;
}
