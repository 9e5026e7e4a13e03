#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "base/critical_section.h"
#include "base/thread_annotations.h"
#include "platform/win32.h"
#include "qvaudio_ext.h"

// What a decoder handle does to each buffer on its way to the device: its
// own gain, a level meter over the last 100 ms, and the host's PCM tap.
// Owned by the handle, so all three outlive a re-open of the device.
//
// Threads: Process runs on the device's thread; SetGain, SetTap and LevelDb
// on any. The gain and the level cross without a lock. The tap is swapped
// under tapLock, which Process holds across the host's call, so once a
// SetTap has returned the old tap is not running; a SetTap from inside the
// tap (on the device's thread) swaps without waiting for itself.
class CPlayoutHooks {
public:
    static constexpr int32_t kUnityGain = 100;
    static constexpr int32_t kMaxGain = 400;
    // 100 ms of 8 kHz samples; of 16 kHz ones.
    static constexpr int32_t kLevelWindow = 800;
    static constexpr int32_t kMaxLevelWindow = 1600;
    static constexpr double kSilenceDb = -120.0;

    CPlayoutHooks();
    ~CPlayoutHooks();
    CPlayoutHooks(const CPlayoutHooks&) = delete;
    CPlayoutHooks& operator=(const CPlayoutHooks&) = delete;

    // The rate of the buffers: the level spans 100 ms of it (8000 until
    // set, at most 16000). Set before the first buffer. False (the rate
    // unchanged) when the room for a longer window was not had.
    bool SetRate(int32_t rate);

    // False, changing nothing, outside 0..400.
    bool SetGain(int32_t percent);
    int32_t Gain() const { return gain.load(std::memory_order_relaxed); }
    void SetTap(QVX_PcmCallback callback, QVUSER user) QV_EXCLUDES(tapLock);

    // One buffer of `length` bytes of 16-bit samples going to the device.
    // fresh: just taken from the store, so the gain applies (a buffer that
    // is played again already had it); pts is its frame's, 0 for none.
    void Process(uint8_t* pcm, uint32_t length, bool fresh, int64_t pts) QV_EXCLUDES(tapLock);

    // RMS of the last 100 ms processed, in dBFS; kSilenceDb for none.
    double LevelDb() const;

private:
    void ApplyGain(int16_t* samples, int32_t count, int32_t percent);
    void Measure(const int16_t* samples, int32_t count);
    void CallTap(const uint8_t* pcm, uint32_t length, int64_t pts) QV_EXCLUDES(tapLock);
    void StoreTap(QVX_PcmCallback callback, QVUSER user) QV_REQUIRES(tapLock);

    std::atomic<int32_t> gain{kUnityGain};

    // Guards tap and tapUser.
    CCriticalSection tapLock;
    std::atomic<bool> tapSet{false};
    std::atomic<std::thread::id> tapThread{};
    QVX_PcmCallback tap QV_GUARDED_BY(tapLock) = nullptr;
    QVUSER tapUser QV_GUARDED_BY(tapLock) = 0;

    // The meter: device thread only, but for the published mean square
    // (sixteenths of a squared sample; -1 before the first sample).
    static constexpr int32_t kWindowsPerSecond = 10;
    int32_t windowLength = kLevelWindow;
    // 8 kHz's window inline; a longer one is allocated, so that every
    // handle does not carry room that only 16 kHz ones use.
    int16_t narrowWindow[kLevelWindow] = {};
    std::unique_ptr<int16_t[]> wideWindow;
    int16_t* window = narrowWindow;
    int32_t windowAt = 0;
    int32_t windowFill = 0;
    int64_t sumSquares = 0;
    std::atomic<int64_t> meanSquare16{-1};
};
