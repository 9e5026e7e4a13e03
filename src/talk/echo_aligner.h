#pragma once

#include <cstdint>
#include <vector>

// Finds how much later than the library placed it the played sound reaches
// the microphone, and holds the far end back by that much less a margin, so
// that the echo falls inside the canceller's tail. The device's queue is
// known, but a sound server adds its own buffers, and a loop back into the
// microphone its latency: 150 to 300 ms more on a real path, past the 128 ms
// the canceller models; and the talk channel reads the far end 80 ms ahead.
//
// Works on 8 kHz sound in blocks: it correlates the microphone with the far
// end at 1 kHz (both averaged over 8 samples) over the last second, every
// quarter second, for delays up to kMaxDelay. The far end is held back anew
// only when the echo's place in the tail leaves [kEarliest, kLatest], so a
// delay that wanders a little moves nothing. One thread at a time.
class CEchoAligner {
public:
    static constexpr int32_t kMaxDelay = 4800;  // 600 ms
    static constexpr int32_t kMargin = 320;     // 40 ms: the echo's place after a move
    static constexpr int32_t kEarliest = 40;    // 5 ms
    static constexpr int32_t kLatest = 640;     // 80 ms: room for the echo's reflections
    // The talk channel reads the far end this far (80 ms) after the instant
    // it was placed at, and the aligner holds it back by as much until it
    // finds the echo: so an echo that reaches the microphone before its far
    // end (a play-out that ran dry is placed anew by a notice that may come
    // late) is found and met too. The device queue (180 ms) holds the
    // sound that far ahead.
    static constexpr int32_t kLead = 640;

    // False when the memory could not be had.
    bool Reserve();

    // Takes count samples of the microphone and of the far end as placed,
    // and gives the far end held back in `aligned`. True when the hold-back
    // changed with this block (the canceller starts afresh).
    bool Align(const int16_t* mic, const int16_t* far, int16_t* aligned, int32_t count);

    // The far end is held back by this many samples.
    int32_t HeldBack() const { return heldBack; }

private:
    static constexpr int32_t kDecimation = 8;
    static constexpr int32_t kWindow = 1000;  // 1 s at 1 kHz
    static constexpr int32_t kLags = kMaxDelay / kDecimation;
    static constexpr int32_t kShortestWindow = 400;  // 0.4 s: the first estimate at 0.9 s
    static constexpr int32_t kEvery = 250;           // decimated samples between estimates
    // A correlation under this finds nothing (no far end, or no echo).
    static constexpr double kConfidence = 0.3;

    void Decimate(int16_t mic, int16_t far);
    // The delay in samples, or -1 when none stands out.
    int32_t Estimate() const;

    std::vector<int16_t> farRing;       // kMaxDelay + one block and more, at 8 kHz
    int64_t written = 0;                // far samples ever written
    std::vector<float> micLow, farLow;  // decimated, rings
    // The window and the far end behind it, laid out straight for Estimate.
    mutable std::vector<float> micLine, farLine;
    int64_t lowWritten = 0;
    int64_t sinceEstimate = 0;
    float micSum = 0, farSum = 0;
    int32_t summed = 0;
    int32_t heldBack = kLead;
};
