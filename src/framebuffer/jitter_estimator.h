#pragma once

#include <atomic>
#include <cstdint>

// The adaptive play-out target of a handle, from how late its frames
// arrive. Arrival is read on the device's own clock (the sound it has
// played), so the lateness it finds is what the held sound has to cover,
// drift and all. Everything is in samples at the handle's rate.
//
// Lateness is a frame's transit (clock at arrival minus its stamp) above
// the least transit seen, a floor that follows a lower transit at once
// and creeps up slowly, so a path that gets slower for good is absorbed.
// The target covers the peak lateness plus one frame: a later frame
// raises it at once; it is held a second, then falls at a third of real
// time. jitter is the interarrival jitter of RTP (a 1/16 running mean of
// the change in transit), for the statistics.
//
// Threads: Arrived on the host's input thread only; the read-outs from any.
class CJitterEstimator {
public:
    // rate: the handle's; startFrames: the target, in 20 ms frames, before
    // the stream has shown its jitter; mostFrames: the highest target.
    CJitterEstimator(int32_t rate, int32_t startFrames, int32_t mostFrames);

    // A frame stamped `pts` ms arrived when the device had played `clock`
    // samples; `frame` is the length in samples of the stream's frames.
    void Arrived(int64_t pts, int64_t clock, int32_t frame);

    int32_t TargetSamples() const { return target.load(std::memory_order_relaxed); }
    // The target in whole frames of `frame` samples, at least one.
    int32_t TargetFrames(int32_t frame) const;
    int32_t JitterSamples() const { return jitter.load(std::memory_order_relaxed); }

private:
    void Begin(int64_t transit, int64_t clock);
    void Publish(int32_t frame);

    int32_t rate;
    int32_t startFrames;
    int32_t mostFrames;
    bool started = false;
    int64_t lastTransit = 0;
    int64_t lastClock = 0;
    int64_t floor = 0;
    int64_t peak = 0;
    int64_t peakAt = 0;
    // Sixteen times the jitter, the RTP estimator's fixed-point form.
    int64_t jitter16 = 0;
    std::atomic<int32_t> target;
    std::atomic<int32_t> jitter{0};
};
