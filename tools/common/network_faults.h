// Simulated network faults between a sender and a receiver, the one model
// that qvplay's bad network and the soak test's sender share: per packet,
// random delay (jitter), loss (single or in bursts), damage (cut short),
// reordering (overtaken by the next) and repeats; per tick of the sender,
// stalls and holds (everything kept back, then delivered at once), gaps
// (packets lost in a row) and time-stamp jumps. Each fault is off unless
// its setting asks for it, and an off fault draws no random number, so a
// seed replays the same faults.
//
// The model decides; the caller moves its packets (it keeps those held or
// kept back, in its own type).
#pragma once

#include <cstdint>
#include <random>

struct NetworkFaultSettings {
    // Per packet.
    int jitterMs = 0;             // each packet is delayed by 0..jitterMs
    double lossPercent = 0.0;     // long-run share of packets lost
    int burst = 1;                // packets lost in a row per loss event
    uint64_t damageOneIn = 0;     // chance 1 in N that a packet is cut short (0: never)
    uint64_t reorderOneIn = 0;    // ... that a packet is overtaken by the next
    uint64_t duplicateOneIn = 0;  // ... that a packet arrives twice
    // Per tick: an event starts with a chance of 1 in oneIn and lasts a
    // random length from least to most (ticks for holds, packets for gaps).
    struct Event {
        uint64_t oneIn = 0;
        uint64_t least = 0;
        uint64_t most = 0;
    };
    Event stall;             // a long hold: the sender stood still
    Event hold;              // a short one: a burst
    Event gap;               // packets lost in a row
    uint64_t jumpOneIn = 0;  // the time stamps jump to a random value below jumpRange
    uint64_t jumpRange = 0;
    uint32_t seed = 1;
};

class CNetworkFaults {
public:
    // With random numbers of its own, from settings.seed.
    explicit CNetworkFaults(const NetworkFaultSettings& settings);
    // Drawing from the caller's random numbers (a test that replays one seed).
    CNetworkFaults(const NetworkFaultSettings& settings, std::mt19937_64& random);
    CNetworkFaults(const CNetworkFaults&) = delete;
    CNetworkFaults& operator=(const CNetworkFaults&) = delete;

    // What starts with a sender's tick: at most one of a stall, a hold or a
    // gap, and perhaps a jump of the time stamps.
    struct TickStart {
        bool stall = false;
        bool hold = false;
        bool gap = false;
        bool jump = false;
        uint64_t jumpTo = 0;
    };
    TickStart StartTick();
    // The end of a tick: true when the held packets go out now.
    bool EndTick();

    enum class Way { kLost, kHeld, kPass };
    struct Fate {
        Way way = Way::kPass;
        int64_t releaseMs = 0;  // when it reaches the receiver (kPass)
        int64_t cutTo = -1;     // damaged: the bytes that arrive; -1 whole
        bool keepBack = false;  // keep it back: it comes after the next packet
        bool thenKept = false;  // after this one, the packet kept back arrives
        bool twice = false;     // it arrives again right after
    };
    // The fate of the next packet, `length` bytes, sent at arrivalMs.
    Fate Decide(uint64_t length, int64_t arrivalMs);

    // Loss and jitter only, for a path that neither reorders nor repeats:
    // false when the packet is lost, else true with its release time.
    // Delayed packets keep their order, as one network path does.
    bool Pass(int64_t arrivalMs, int64_t* releaseMs);

    uint64_t lost() const { return lost_; }
    bool active() const {
        return settings_.jitterMs > 0 || settings_.lossPercent > 0 || settings_.damageOneIn > 0 ||
               settings_.reorderOneIn > 0 || settings_.duplicateOneIn > 0 ||
               settings_.stall.oneIn > 0 || settings_.hold.oneIn > 0 || settings_.gap.oneIn > 0;
    }

private:
    bool Chance(uint64_t oneIn);
    uint64_t Between(uint64_t low, uint64_t high);

    NetworkFaultSettings settings_;
    std::mt19937_64 own_;
    std::mt19937_64& random_;
    double startChance_ = 0;  // chance that a loss event starts at a packet
    int lossLeft_ = 0;
    uint64_t stallLeft_ = 0;
    uint64_t holdLeft_ = 0;
    uint64_t gapLeft_ = 0;
    bool keptBack_ = false;
    int64_t lastRelease_ = INT64_MIN;
    uint64_t lost_ = 0;
};
