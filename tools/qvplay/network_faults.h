// Simulated network faults between a source and the decoder handle: random
// delay (jitter) and loss, single or in bursts, from a seed that replays them.
#pragma once

#include <cstdint>
#include <random>

struct NetworkFaultSettings {
    int jitterMs = 0;          // each packet is delayed by 0..jitterMs
    double lossPercent = 0.0;  // long-run share of packets lost
    int burst = 1;             // packets lost in a row per loss event
    uint32_t seed = 1;
};

class CNetworkFaults {
public:
    explicit CNetworkFaults(const NetworkFaultSettings& settings);

    // Decides the fate of a packet that arrives at arrivalMs: false when it is
    // lost, otherwise true with the time it reaches the decoder. Delayed
    // packets keep their order, as one network path does.
    bool Pass(int64_t arrivalMs, int64_t* releaseMs);

    uint64_t lost() const { return lost_; }
    bool active() const { return settings_.jitterMs > 0 || settings_.lossPercent > 0; }

private:
    NetworkFaultSettings settings_;
    std::mt19937 random_;
    double startChance_ = 0;  // chance that a loss event starts at a packet
    int lossLeft_ = 0;
    int64_t lastRelease_ = INT64_MIN;
    uint64_t lost_ = 0;
};
