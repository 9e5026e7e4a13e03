#include "network_faults.h"

#include <algorithm>

CNetworkFaults::CNetworkFaults(const NetworkFaultSettings& settings)
    : settings_(settings), random_(settings.seed) {
    settings_.burst = std::max(1, settings_.burst);
    const double share = std::clamp(settings_.lossPercent / 100.0, 0.0, 1.0);
    // Events of b packets starting with chance p among the packets not lost
    // lose the share p*b / (p*b + 1 - p) of all packets; solved for p.
    const double b = settings_.burst;
    startChance_ = share >= 1.0 ? 1.0 : share / (b - share * (b - 1.0));
}

bool CNetworkFaults::Pass(int64_t arrivalMs, int64_t* releaseMs) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    if (lossLeft_ == 0 && startChance_ > 0 && unit(random_) < startChance_) {
        lossLeft_ = settings_.burst;
    }
    if (lossLeft_ > 0) {
        --lossLeft_;
        ++lost_;
        return false;
    }
    int64_t delay = 0;
    if (settings_.jitterMs > 0) {
        delay = std::uniform_int_distribution<int64_t>(0, settings_.jitterMs)(random_);
    }
    lastRelease_ = std::max(lastRelease_, arrivalMs + delay);
    *releaseMs = lastRelease_;
    return true;
}
