#pragma once

#include <cstdint>

// Moves a handle's held sound toward its target by time-stretching the
// frames it plays, one pitch period a frame at most, instead of skipping
// frames or waiting. A course starts once the held sound is a frame above
// the target (two below it), and runs until the target is met exactly, so
// what it sheds is the surplus, no more. Device thread only.
class CStretchPacer {
public:
    explicit CStretchPacer(int32_t playRate) : rate(playRate) {}

    // The frame just taken for play-out, `count` samples in room for
    // `capacity`; `waiting` the sound held behind it plus its own, and
    // `target` what should be held, in samples. Stretches it in place and
    // returns its new length; *change is what was added (above 0) or shed
    // (below).
    int32_t Apply(int16_t* pcm, int32_t count, int32_t capacity, int64_t waiting, int64_t target,
                  int32_t* change);

private:
    enum class Course { kSteady, kShedding, kAdding };
    static constexpr int64_t kShedAfterFrames = 1;
    static constexpr int64_t kAddAfterFrames = 2;

    int32_t rate;
    Course course = Course::kSteady;
};
