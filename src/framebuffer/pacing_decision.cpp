// The play-out rules: live pacing by fill level, file-mode pacing by the
// host's reference clock. Pure: the store applies what they decide.
#include "framebuffer/pacing_decision.h"

namespace {

constexpr uint32_t kSurplusMargin = 60;
constexpr int32_t kSurplusSkip = 60;
constexpr uint32_t kUnderrunWatchThreshold = 20;
constexpr uint32_t kUnderrunLevel = 10;
constexpr int32_t kUnderrunRunLimit = 500;
constexpr uint32_t kOverrunLevel = 20;
constexpr int32_t kOverrunRunLimit = 1000;
constexpr uint64_t kEarlyTolerance = 30;
constexpr int64_t kCatchUpSeconds = 10;
constexpr int32_t kDrainReserve = 20;
constexpr uint64_t kDrainTolerance = 6;
constexpr int32_t kDrainAll = 2;
constexpr int32_t kLiveMode = 1;
// Signed division: whole seconds truncate toward zero, below 0 too.
constexpr int64_t kMsPerSecond = 1000;

// How far `pts` lies ahead of `reference`, 0 when it does not. Unsigned, so
// that stamps far apart compare without overflow.
uint64_t AheadOf(int64_t pts, int64_t reference) {
    if (pts <= reference) {
        return 0;
    }
    return static_cast<uint64_t>(pts) - static_cast<uint64_t>(reference);
}

PacingDecision Live(const PacingSnapshot& store) {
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
    if (count > threshold + kSurplusMargin) {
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
        decision.skip += signedExcess > 0 ? signedExcess : 0;
        decision.overrunRun = 0;
    }
    return decision;
}

PacingDecision File(const PacingSnapshot& store) {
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

}  // namespace

PacingDecision DecidePacing(const PacingSnapshot& store) {
    return store.mode == kLiveMode ? Live(store) : File(store);
}

bool CatchUpDrops(int64_t headPts, int64_t referencePts) {
    // The head's second minus ten: every frame up to ten seconds past the
    // reference's second goes.
    return headPts / kMsPerSecond - kCatchUpSeconds < referencePts / kMsPerSecond;
}

bool DrainTakes(int64_t headPts, int64_t referencePts) {
    return AheadOf(headPts, referencePts) < kDrainTolerance;
}

int32_t DrainLimit(uint32_t frameCount, int32_t stopFile) {
    const auto count = static_cast<int32_t>(frameCount);
    return stopFile == kDrainAll ? count : count - kDrainReserve;
}
