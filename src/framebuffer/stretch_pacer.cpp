#include "framebuffer/stretch_pacer.h"

#include <algorithm>
#include <cstring>

#include "framebuffer/time_stretch.h"

namespace {

constexpr int32_t kPiecesPerSecond = 50;

// Cuts up to `most` from pcm[0..count), one lag from each 20 ms of it, so
// a longer frame sheds at the pace of 20 ms ones. From the last piece
// back, so a cut moves only the pieces already cut after it.
int32_t ShedByPieces(int16_t* pcm, int32_t count, int32_t most, int32_t rate) {
    const int32_t piece = std::max(rate / kPiecesPerSecond, 1);
    const int32_t least = time_stretch::LeastLag(rate);
    int32_t length = count;
    int32_t shed = 0;
    for (int32_t start = (count - 1) / piece * piece; start >= 0 && most - shed >= least;
         start -= piece) {
        const int32_t span = std::min(piece, count - start);
        const int32_t cut = time_stretch::Shorten(pcm + start, span, most - shed, rate);
        const int32_t end = start + span;
        std::memmove(pcm + end - cut, pcm + end,
                     static_cast<size_t>(length - end) * sizeof(int16_t));
        length -= cut;
        shed += cut;
    }
    return shed;
}

}  // namespace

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
        const int32_t shed = ShedByPieces(pcm, count, most, rate);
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
