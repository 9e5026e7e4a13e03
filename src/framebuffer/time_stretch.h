#pragma once

#include <cstdint>

// Time-scale changes of one frame in place that keep its pitch: a stretch
// as long as the lag where the frame's waveform best repeats itself is cut
// out (or played twice), and the seam is cross-faded over at least that
// lag, so a voiced frame loses or gains whole pitch periods. The frame's
// first and last samples stay where they were, so it still joins its
// neighbours without a step. Any rate; no allocation, no state.
namespace time_stretch {

// The shortest and longest lag sought: 2.5 ms (400 Hz) and 14 ms (71 Hz).
int32_t LeastLag(int32_t rate);
int32_t MostLag(int32_t rate);

// Removes one lag of LeastLag to `most` samples from pcm[0..count): how
// many (0 when most is below LeastLag or the frame is too short to cut).
int32_t Shorten(int16_t* pcm, int32_t count, int32_t most, int32_t rate);

// Adds one lag of LeastLag to `most` samples to pcm[0..count), which has
// room for `capacity`: how many (0 when the room or most is below
// LeastLag, or the frame is too short).
int32_t Lengthen(int16_t* pcm, int32_t count, int32_t capacity, int32_t most, int32_t rate);

}  // namespace time_stretch
