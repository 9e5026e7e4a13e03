#pragma once

// The play-out rules: live pacing by fill level, file-mode pacing by the
// host's reference clock. Pure functions of a snapshot of the store: the
// store's GetFrame applies what they decide.
#include <cstdint>

// What the play-out rules see of the store at one call of GetFrame, read
// under the store's lock.
struct PacingSnapshot {
    int32_t mode;  // 1 live, any other value file
    uint32_t startThreshold;
    int32_t buffering;
    int32_t underrunRun;
    int32_t overrunRun;
    int32_t stopFile;
    uint32_t frameCount;
    int64_t headPts;  // the head frame's stamp; 0 when the store is empty
    int64_t referencePts;
    int64_t currentPts;
    // Live: surplus is shed by time-stretching the frames played, so the
    // rules skip none.
    bool stretching;
    // Live: startThreshold is the adaptive target. The store collects to
    // it again whenever it runs empty, and without stretching a count
    // above it by more than kAdaptiveSlack sheds one frame a call.
    bool adaptive;
};

// What GetFrame is to do, decided from a snapshot alone.
struct PacingDecision {
    enum class Act {
        kCollect,  // live: too few frames yet; nothing delivered, *length 0
        kWait,     // file: the head is early; nothing delivered or touched
        kPlay,     // take the head frame (after the skip and the catch-up)
        kDrain,    // file: consume frames silently as the clock passes them
    };
    Act act;
    // Live: frames to skip from the head before the take.
    int32_t skip;
    // File: drop the oldest frame first while CatchUpDrops holds for the
    // head, keeping the last one.
    bool catchUp;
    // The live counters after this call.
    int32_t buffering;
    int32_t underrunRun;
    int32_t overrunRun;
};

namespace pacing_rules {

inline constexpr uint32_t kSurplusMargin = 60;
inline constexpr int32_t kSurplusSkip = 60;
inline constexpr uint32_t kUnderrunWatchThreshold = 20;
inline constexpr uint32_t kUnderrunLevel = 10;
inline constexpr int32_t kUnderrunRunLimit = 500;
inline constexpr uint32_t kOverrunLevel = 20;
inline constexpr int32_t kOverrunRunLimit = 1000;
inline constexpr uint64_t kEarlyTolerance = 30;
inline constexpr int64_t kCatchUpSeconds = 10;
inline constexpr int32_t kDrainReserve = 20;
inline constexpr uint64_t kDrainTolerance = 6;
inline constexpr int32_t kDrainAll = 2;
inline constexpr int32_t kLiveMode = 1;
inline constexpr uint32_t kAdaptiveSlack = 2;
// Signed division: whole seconds truncate toward zero, below 0 too.
inline constexpr int64_t kMsPerSecond = 1000;

// How far `pts` lies ahead of `reference`, 0 when it does not. Unsigned, so
// that stamps far apart compare without overflow.
inline uint64_t AheadOf(int64_t pts, int64_t reference) {
    if (pts <= reference) {
        return 0;
    }
    return static_cast<uint64_t>(pts) - static_cast<uint64_t>(reference);
}

inline PacingDecision Live(const PacingSnapshot& store) {
    PacingDecision decision{
        PacingDecision::Act::kPlay, 0, false, store.buffering, store.underrunRun, store.overrunRun};
    const uint32_t threshold = store.startThreshold;
    uint32_t count = store.frameCount;
    if (decision.buffering == 1) {
        if (count < threshold) {
            decision.act = PacingDecision::Act::kCollect;
            return decision;
        }
        decision.buffering = 0;
    }
    if (store.adaptive && count == 0) {
        // Run dry: what the target holds is gathered again before play.
        decision.buffering = 1;
    }
    if (store.adaptive && !store.stretching && count > threshold + kAdaptiveSlack) {
        decision.skip = 1;
        count -= 1;
    } else if (count > threshold + kSurplusMargin && !store.stretching) {
        decision.skip = kSurplusSkip;
        count -= kSurplusSkip;
    }
    if (threshold >= kUnderrunWatchThreshold) {
        decision.underrunRun = count < kUnderrunLevel ? decision.underrunRun + 1 : 0;
        if (decision.underrunRun > kUnderrunRunLimit) {
            decision.buffering = 1;
            decision.underrunRun = 0;
        }
    }
    // A count below the threshold wraps to a huge excess: it extends the
    // run, and its skip (signed) skips nothing.
    const uint32_t excess = count - threshold;
    decision.overrunRun = excess > kOverrunLevel ? decision.overrunRun + 1 : 0;
    if (decision.overrunRun > kOverrunRunLimit) {
        const auto signedExcess = static_cast<int32_t>(excess);
        decision.skip += signedExcess > 0 && !store.stretching ? signedExcess : 0;
        decision.overrunRun = 0;
    }
    return decision;
}

inline PacingDecision File(const PacingSnapshot& store) {
    PacingDecision decision{
        store.stopFile != 0 ? PacingDecision::Act::kDrain : PacingDecision::Act::kPlay,
        0,
        false,
        store.buffering,
        store.underrunRun,
        store.overrunRun};
    const int64_t reference = store.referencePts;
    const int64_t head = store.headPts;
    if (reference == 0 || store.frameCount == 0 || head == 0) {
        return decision;
    }
    if (head > reference) {
        if (AheadOf(head, reference) > kEarlyTolerance) {
            decision.act = PacingDecision::Act::kWait;
        }
        return decision;
    }
    // Late: a head in an earlier whole second than the reference is caught
    // up with, while nothing has been taken since the store ran empty.
    decision.catchUp = head / kMsPerSecond < reference / kMsPerSecond && store.currentPts == 0 &&
                       store.frameCount >= 2;
    return decision;
}

}  // namespace pacing_rules

// Inline, as the rules run on every refill: a call would pass the snapshot
// through memory.
inline PacingDecision DecidePacing(const PacingSnapshot& store) {
    return store.mode == pacing_rules::kLiveMode ? pacing_rules::Live(store)
                                                 : pacing_rules::File(store);
}

// File mode's catch-up after a break, for the frame at the head: its second
// minus ten lies before the reference's second.
inline bool CatchUpDrops(int64_t headPts, int64_t referencePts) {
    return headPts / pacing_rules::kMsPerSecond - pacing_rules::kCatchUpSeconds <
           referencePts / pacing_rules::kMsPerSecond;
}

// The drain takes the head frame once the clock has passed its stamp minus 6.
inline bool DrainTakes(int64_t headPts, int64_t referencePts) {
    return pacing_rules::AheadOf(headPts, referencePts) < pacing_rules::kDrainTolerance;
}

// The last pass of a drain (passes 0 to it); nothing is drained below 1.
inline int32_t DrainLimit(uint32_t frameCount, int32_t stopFile) {
    const auto count = static_cast<int32_t>(frameCount);
    return stopFile == pacing_rules::kDrainAll ? count : count - pacing_rules::kDrainReserve;
}
