/*
 * Draws the faults from one random sequence and remembers in counters what is still running. A
 * sender calls StartTick(), then Decide() for each packet, then EndTick(); stalls and holds count
 * down in ticks, gaps and loss bursts in packets. The order of the draws is part of the behaviour:
 * moving or adding one changes what a seed replays.
 */
#include "network_faults.h"

#include <algorithm>

namespace {

double StartChance(const NetworkFaultSettings& s) {
    const double share = std::clamp(s.lossPercent / 100.0, 0.0, 1.0);
    // Events of b packets starting with chance p among the packets not lost
    // lose the share p*b / (p*b + 1 - p) of all packets; solved for p.
    const double b = std::max(1, s.burst);
    // For 10 % loss in bursts of 4 this is 0.1 / (4 - 0.3), about 0.027 per packet outside a
    // burst.
    return share >= 1.0 ? 1.0 : share / (b - share * (b - 1.0));
}

}  // namespace

CNetworkFaults::CNetworkFaults(const NetworkFaultSettings& settings)
    : settings_(settings), own_(settings.seed), random_(own_) {
    settings_.burst = std::max(1, settings_.burst);
    startChance_ = StartChance(settings_);
}

// The generator is held by reference, so it must outlive this object.
CNetworkFaults::CNetworkFaults(const NetworkFaultSettings& settings, std::mt19937_64& random)
    : settings_(settings), random_(random) {
    settings_.burst = std::max(1, settings_.burst);
    startChance_ = StartChance(settings_);
}

bool CNetworkFaults::Chance(uint64_t oneIn) {
    return oneIn > 0 && random_() % oneIn == 0;
}

uint64_t CNetworkFaults::Between(uint64_t low, uint64_t high) {
    // Both ends are included: 3 to 5 takes a remainder modulo 3. high must not be below low.
    return low + random_() % (high - low + 1);
}

CNetworkFaults::TickStart CNetworkFaults::StartTick() {
    TickStart start;
    // No draw is made while packets are held, so neither a new event nor a jump can start then.
    if (stallLeft_ > 0 || holdLeft_ > 0)
        return start;
    const NetworkFaultSettings& s = settings_;
    if (Chance(s.stall.oneIn)) {
        start.stall = true;
        stallLeft_ = Between(s.stall.least, s.stall.most);
    } else if (Chance(s.hold.oneIn)) {
        start.hold = true;
        holdLeft_ = Between(s.hold.least, s.hold.most);
    } else if (gapLeft_ == 0 && Chance(s.gap.oneIn)) {
        start.gap = true;
        gapLeft_ = Between(s.gap.least, s.gap.most);
    }
    if (s.jumpRange > 0 && Chance(s.jumpOneIn)) {
        start.jump = true;
        start.jumpTo = random_() % s.jumpRange;
    }
    return start;
}

bool CNetworkFaults::EndTick() {
    bool release = false;
    // The tick in which a stall began counts too: a length of 1 is released at the end of that
    // same tick.
    if (stallLeft_ > 0 && --stallLeft_ == 0)
        release = true;
    if (holdLeft_ > 0 && --holdLeft_ == 0)
        release = true;
    return release;
}

CNetworkFaults::Fate CNetworkFaults::Decide(uint64_t length, int64_t arrivalMs) {
    Fate fate;
    if (gapLeft_ > 0) {
        --gapLeft_;
        fate.way = Way::kLost;
        return fate;
    }
    if (stallLeft_ > 0 || holdLeft_ > 0) {
        fate.way = Way::kHeld;
        return fate;
    }
    // Tested in this order, a running burst draws no number and cannot start another.
    if (lossLeft_ == 0 && startChance_ > 0 &&
        std::uniform_real_distribution<double>(0.0, 1.0)(random_) < startChance_) {
        lossLeft_ = settings_.burst;
    }
    if (lossLeft_ > 0) {
        --lossLeft_;
        ++lost_;
        fate.way = Way::kLost;
        return fate;
    }
    if (length > 0 && Chance(settings_.damageOneIn))
        fate.cutTo = int64_t(random_() % length);
    int64_t delay = 0;
    if (settings_.jitterMs > 0)
        delay = std::uniform_int_distribution<int64_t>(0, settings_.jitterMs)(random_);
    // The running maximum keeps packets in order: after one released at 130, a packet arriving at
    // 110 with a delay of 5 also leaves at 130, not 115.
    lastRelease_ = std::max(lastRelease_, arrivalMs + delay);
    fate.releaseMs = lastRelease_;
    if (keptBack_) {
        // The packet kept back comes after the one that overtook it.
        keptBack_ = false;
        // Returning here means that one packet at most is kept back at a time, and the one
        // overtaking it is never repeated.
        fate.thenKept = true;
        return fate;
    }
    if (Chance(settings_.reorderOneIn)) {
        keptBack_ = true;
        fate.keepBack = true;
        return fate;
    }
    fate.twice = Chance(settings_.duplicateOneIn);
    return fate;
}

bool CNetworkFaults::Pass(int64_t arrivalMs, int64_t* releaseMs) {
    // Length 0 rules out damage, so no number is drawn for it.
    const Fate fate = Decide(0, arrivalMs);
    if (fate.way != Way::kPass)
        return false;
    *releaseMs = fate.releaseMs;
    return true;
}
