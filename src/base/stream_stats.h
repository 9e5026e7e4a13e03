#pragma once

#include <atomic>
#include <cstdint>

// A decoder handle's counters, each bumped where its event happens: the
// host's input, the store's drops and skips, the device's refill. Every
// counter has one writer at a time (the input thread, or whoever holds the
// store's lock, or the device's thread), so a bump is a relaxed load and
// store, never a locked instruction on the refill; any thread may read.
class CStreamStats {
public:
    // The counters, in the order the extension's statistics list them.
    enum Counter {
        kFramesIn,
        kFramesRefused,
        kFramesUndecodable,
        kFramesPlayed,
        kFramesSkipped,
        kFramesDropped,
        kBuffersSilent,
        kConcealedSamples,  // made up by the device for buffers without a frame
        kFilledSamples,     // made up at input for gaps in the stamps
        kShedSamples,       // shed by stretching the frames played (compression)
        kAddedSamples,      // added by stretching them (expansion)
        kReopens,
        kBuffersStarting,  // silent while a live store collects its start reserve
        kCounterCount
    };

    void Add(Counter counter, uint64_t amount = 1) {
        std::atomic<uint64_t>& value = counters[counter];
        value.store(value.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
    }
    uint64_t Read(Counter counter) const {
        return counters[counter].load(std::memory_order_relaxed);
    }

    // Bytes written to the device and not yet returned. Written by the
    // opener's thread and the device's, so these do add atomically.
    void Queued(int64_t bytes) { queuedBytes.fetch_add(bytes, std::memory_order_relaxed); }
    // Returned on the device's thread only, so the total played is bumped
    // like a counter.
    void Returned(int64_t bytes) {
        queuedBytes.fetch_sub(bytes, std::memory_order_relaxed);
        playedBytes.store(playedBytes.load(std::memory_order_relaxed) + bytes,
                          std::memory_order_relaxed);
    }
    void DeviceClosed() { queuedBytes.store(0, std::memory_order_relaxed); }
    int64_t QueuedBytes() const { return queuedBytes.load(std::memory_order_relaxed); }
    // All the bytes the device has played (returned) since the open: the
    // handle's play-out clock.
    int64_t PlayedBytes() const { return playedBytes.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> counters[kCounterCount] = {};
    std::atomic<int64_t> queuedBytes{0};
    std::atomic<int64_t> playedBytes{0};
};

static_assert(std::atomic<uint64_t>::is_always_lock_free,
              "the device's thread bumps counters that any thread reads, without a lock");
