/*
 * Wraps one mono speexdsp state, or, without QV_HAVE_SPEEXDSP, stubs that refuse every conversion.
 * SetRates must succeed before Process converts anything; the rates it stores also size the output
 * through MostOutput, which Process checks before it touches the stream.
 */
#include "base/resampler.h"

#ifdef QV_HAVE_SPEEXDSP
#include <speex/speex_resampler.h>
#endif

CResampler::CResampler() = default;
CResampler::~CResampler() = default;

#ifdef QV_HAVE_SPEEXDSP

namespace {
constexpr spx_uint32_t kMono = 1;
}  // namespace

void CResampler::Destroy::operator()(SpeexResamplerState_* state) const {
    speex_resampler_destroy(state);
}

bool CResampler::Built() {
    return true;
}

bool CResampler::SetRates(int32_t from, int32_t to) {
    if (from < 1 || to < 1) {
        return false;
    }
    if (state_ && from == from_ && to == to_) {
        return true;
    }
    int error = RESAMPLER_ERR_SUCCESS;
    state_.reset(speex_resampler_init(kMono, static_cast<spx_uint32_t>(from),
                                      static_cast<spx_uint32_t>(to), kQuality, &error));
    if (!state_ || error != RESAMPLER_ERR_SUCCESS) {
        // A failed change also drops the earlier converter, so Process returns -1 until SetRates
        // succeeds again.
        state_.reset();
        from_ = to_ = 0;
        return false;
    }
    from_ = from;
    to_ = to;
    return true;
}

// Rounds the share up, then adds one: 100 samples from 44100 to 8000 Hz are 18.14, rounded to 19,
// so 20. The product is taken in 64 bits because count times rate can overflow 32.
int32_t CResampler::MostOutput(int32_t count) const {
    if (from_ < 1 || count < 1) {
        return 0;
    }
    // One more than the exact share: the filter's phase may carry a sample.
    return static_cast<int32_t>((int64_t{count} * to_ + from_ - 1) / from_) + 1;
}

int32_t CResampler::Process(const int16_t* in, int32_t count, int16_t* out, int32_t room) {
    if (!state_ || count < 0 || room < MostOutput(count)) {
        return -1;
    }
    // Both counts are in-out: speexdsp reads them as limits and overwrites them with the samples
    // consumed and produced.
    auto taken = static_cast<spx_uint32_t>(count);
    auto written = static_cast<spx_uint32_t>(room);
    if (speex_resampler_process_int(state_.get(), 0, in, &taken, out, &written) !=
        RESAMPLER_ERR_SUCCESS) {
        return -1;
    }
    return static_cast<int32_t>(written);
}

void CResampler::Reset() {
    if (state_) {
        speex_resampler_reset_mem(state_.get());
    }
}

int32_t CResampler::DelaySamples() const {
    return state_ ? speex_resampler_get_output_latency(state_.get()) : 0;
}

#else  // without speexdsp: nothing converts

void CResampler::Destroy::operator()(SpeexResamplerState_* /*state*/) const {}

bool CResampler::Built() {
    return false;
}

bool CResampler::SetRates(int32_t /*from*/, int32_t /*to*/) {
    return false;
}

int32_t CResampler::MostOutput(int32_t /*count*/) const {
    return 0;
}

int32_t CResampler::Process(const int16_t* /*in*/, int32_t /*count*/, int16_t* /*out*/,
                            int32_t /*room*/) {
    return -1;
}

void CResampler::Reset() {}

int32_t CResampler::DelaySamples() const {
    return 0;
}

#endif
