#pragma once

#include <cstdint>
#include <memory>

// What a talk channel does to the microphone's sound before encoding: an
// echo canceller fed with the sound played at the same instants, then a
// preprocessor for noise, gain and the echo the canceller leaves. Works on
// 20 ms blocks of 8 kHz samples. One thread at a time (the device's).
class CVoiceCleaner {
public:
    static constexpr int32_t kRate = 8000;
    static constexpr int32_t kBlock = 160;
    // The echo the canceller models (128 ms): the room's response plus what
    // the alignment by the device's queue leaves uncertain. Longer tails
    // converge slower: on the simulated path 2048 cancelled 2.5 dB less.
    static constexpr int32_t kTailSamples = 1024;

    // How far noise suppression lowers steady noise (the preprocessor's own
    // default).
    static constexpr int32_t kNoiseFloorDb = -15;

    static constexpr uint32_t kEchoCancel = 0x1;
    static constexpr uint32_t kNoiseSuppress = 0x2;
    static constexpr uint32_t kAutoGain = 0x4;

    // Whether this build has the sound processing (speexdsp).
    static bool Built();
    // A cleaner doing what flags ask; null when flags is 0, the processing
    // is not built or memory could not be had.
    static std::unique_ptr<CVoiceCleaner> Create(uint32_t flags);

    ~CVoiceCleaner();
    CVoiceCleaner(const CVoiceCleaner&) = delete;
    CVoiceCleaner& operator=(const CVoiceCleaner&) = delete;

    bool CancelsEcho() const { return (flags & kEchoCancel) != 0; }
    // Cleans count samples of mic in place, count a multiple of kBlock.
    // The cleaned sound lags the recorded one by kBlock samples.
    // played holds what played during the same samples (read only when the
    // echo is cancelled).
    void Process(int16_t* mic, const int16_t* played, int32_t count);

private:
    explicit CVoiceCleaner(uint32_t wanted);
    bool Ready() const;

    uint32_t flags;
    struct State;
    std::unique_ptr<State> state;
};
