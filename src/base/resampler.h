#pragma once

#include <cstdint>
#include <memory>

struct SpeexResamplerState_;

// Converts 16-bit mono PCM from one rate to another with speexdsp's
// resampler. The filter's history is kept from call to call, so a stream
// converted frame by frame plays as if converted whole; it adds a fixed
// delay (DelaySamples). Without speexdsp in the build nothing converts:
// Built() is false and SetRates fails.
//
// One thread at a time; SetRates allocates, Process does not.
class CResampler {
public:
    // speexdsp's scale of 0 to 10; what this quality costs and leaves is
    // measured in bench/resampler_bench.
    static constexpr int kQuality = 5;

    CResampler();
    ~CResampler();
    CResampler(const CResampler&) = delete;
    CResampler& operator=(const CResampler&) = delete;

    // Whether this build converts at all.
    static bool Built();

    // Converts from `from` Hz to `to` Hz from now on. Rates that are the
    // ones set keep the history; others start over. False (nothing set)
    // for a rate below 1 or without the memory.
    bool SetRates(int32_t from, int32_t to);
    int32_t From() const { return from_; }
    int32_t To() const { return to_; }

    // The most samples Process writes for `count` samples in.
    int32_t MostOutput(int32_t count) const;
    // Converts all `count` samples at `in` into `out`, which has room for
    // `room` samples (MostOutput(count) is always enough): the samples
    // written, or -1 when no rates are set or room is short (nothing
    // consumed then).
    int32_t Process(const int16_t* in, int32_t count, int16_t* out, int32_t room);
    // Forgets the history: the next sample starts a new stream.
    void Reset();
    // The delay the conversion adds, in samples at the `to` rate; 0 when no
    // rates are set.
    int32_t DelaySamples() const;

private:
    struct Destroy {
        void operator()(SpeexResamplerState_* state) const;
    };

    std::unique_ptr<SpeexResamplerState_, Destroy> state_;
    int32_t from_ = 0;
    int32_t to_ = 0;
};
