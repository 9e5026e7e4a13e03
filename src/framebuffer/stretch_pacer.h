#pragma once

#include <cstdint>

// Moves a handle's held sound toward its target by time-stretching the
// frames it plays instead of skipping frames or waiting: one pitch lag
// cut from each 20 ms of a frame at most (a 40 ms frame sheds as fast as
// two 20 ms ones), one lag added to a frame. A course starts once the held sound is a frame above
// the target (or below it, not counting sound overdue), and runs until
// the target is met to within the shortest lag (2.5 ms), the last cut no
// longer than what is left: what it sheds is the surplus, no more. Device
// thread only.
class CStretchPacer {
public:
    explicit CStretchPacer(int32_t playRate) : rate(playRate) {}

    // Where the held sound stands, in samples: what waits (the sound
    // held behind the frame taken plus its own), what is overdue (due by
    // now but not input yet: it adds to what waits once it comes, so it
    // holds off lengthening), and what should be held.
    struct Level {
        int64_t waiting;
        int64_t overdue;
        int64_t target;
    };
    // The frame just taken for play-out, `count` samples in room for
    // `capacity`: stretched in place, its new length returned; *change is
    // what was added (above 0) or shed (below).
    int32_t Apply(int16_t* pcm, int32_t count, int32_t capacity, Level level, int32_t* change);

private:
    enum class Course { kSteady, kShedding, kAdding };
    static constexpr int64_t kShedAfterFrames = 1;
    static constexpr int64_t kAddAfterFrames = 1;

    int32_t rate;
    Course course = Course::kSteady;
};
