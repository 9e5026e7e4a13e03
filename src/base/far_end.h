#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// What the library plays, for the talk channels that cancel its echo: the
// sum of every decoder handle's sound, placed on one sample clock (8 kHz
// ticks of the steady clock) at the instant the device will play it. The
// play-out side places each buffer at now plus the sound queued ahead of it
// in its device; the talk side reads a recorded buffer's instants, now
// minus its length. The canceller's tail covers what this leaves uncertain.
//
// Threads: any; one lock guards the ring. Played does nothing (and takes
// no lock) while no channel listens.
class CFarEnd {
public:
    static constexpr int32_t kRate = 8000;
    // 4 s of sound: far more than any device queue.
    static constexpr int32_t kRingSamples = 4 * kRate;

    static CFarEnd& Instance();
    // The sample clock now (the system's performance counter).
    static int64_t Now();

    // A talk channel starts or stops listening. The ring exists while any does.
    bool Listen();
    void Unlisten();
    bool Listening() const { return listeners.load(std::memory_order_acquire) > 0; }

    // count samples that will play from instant `at` on, added to what
    // other handles play there.
    void Played(int64_t at, const int16_t* pcm, int32_t count);
    // The sound played during [at, at + count), clipped to 16 bits; silence
    // where nothing played or the ring no longer holds it.
    void Take(int64_t at, int16_t* out, int32_t count);

private:
    struct Ring;

    std::atomic<int32_t> listeners{0};
    std::mutex mutex;  // guards ring
    std::unique_ptr<Ring> ring;
};
