// Both (or all) sides of a ratio in one process, interleaved: each round
// runs every side once over the same items, in an order that rotates from
// round to round, and times each side's pass whole. A ratio is formed per
// round from passes that ran next to each other, so the machine's drift
// and the cache state are shared; the median and quartiles of those
// per-round ratios are what a run reports.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace qvbench {

struct Side {
    std::string name;
    std::function<void()> run;                // one timed pass over the items
    std::function<void()> prepare = nullptr;  // untimed, before each pass
};

// Nanoseconds per item of every pass: [side][round].
using Passes = std::vector<std::vector<double>>;

inline int Rounds(int fallback) {
    const char* value = std::getenv("QV_RATIO_ROUNDS");
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

inline Passes Interleave(std::vector<Side>& sides, int rounds, int items, int warmup = 5) {
    using Clock = std::chrono::steady_clock;
    const size_t n = sides.size();
    Passes passes(n);
    for (int r = -warmup; r < rounds; ++r) {
        for (size_t k = 0; k < n; ++k) {
            Side& side = sides[(static_cast<size_t>(r + warmup) + k) % n];
            if (side.prepare) {
                side.prepare();
            }
            const auto start = Clock::now();
            side.run();
            const auto stop = Clock::now();
            if (r >= 0) {
                passes[&side - sides.data()].push_back(
                    std::chrono::duration<double, std::nano>(stop - start).count() / items);
            }
        }
    }
    return passes;
}

inline double Quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const size_t low = static_cast<size_t>(at);
    const size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

// One line of JSON per measure: the per-round ratio of side a to side b
// (median, quartiles, extremes), both sides' median ns per item, and the
// target it is held to ("<=" or "<" and a limit; no limit: none).
inline void Report(const std::string& measure, const Passes& passes, size_t a, size_t b,
                   const char* op = nullptr, double limit = 0) {
    std::vector<double> ratio;
    for (size_t r = 0; r < passes[a].size(); ++r) {
        ratio.push_back(passes[a][r] / passes[b][r]);
    }
    std::printf(
        "{\"measure\": \"%s\", \"kind\": \"ratio\", \"median\": %.4f, \"p25\": %.4f, \"p75\": "
        "%.4f, \"min\": %.4f, \"max\": %.4f, \"rounds\": %zu, \"a_ns\": %.1f, \"b_ns\": %.1f, "
        "\"op\": \"%s\", \"limit\": %g}\n",
        measure.c_str(), Quantile(ratio, 0.5), Quantile(ratio, 0.25), Quantile(ratio, 0.75),
        Quantile(ratio, 0), Quantile(ratio, 1), ratio.size(), Quantile(passes[a], 0.5),
        Quantile(passes[b], 0.5), op != nullptr ? op : "", limit);
    std::fflush(stdout);
}

// The same for an absolute time per item of one side.
inline void ReportTime(const std::string& measure, const std::vector<double>& ns,
                       const char* op = nullptr, double limit = 0) {
    std::printf(
        "{\"measure\": \"%s\", \"kind\": \"ns\", \"median\": %.1f, \"p25\": %.1f, \"p75\": %.1f, "
        "\"min\": %.1f, \"max\": %.1f, \"rounds\": %zu, \"op\": \"%s\", \"limit\": %g}\n",
        measure.c_str(), Quantile(ns, 0.5), Quantile(ns, 0.25), Quantile(ns, 0.75), Quantile(ns, 0),
        Quantile(ns, 1), ns.size(), op != nullptr ? op : "", limit);
    std::fflush(stdout);
}

}  // namespace qvbench
