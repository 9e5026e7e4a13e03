/*
 * Cleans microphone sound in place with speexdsp, or, built without it, offers stubs whose Create
 * gives null. The constructor cannot report failure, so it returns early and leaves the
 * preprocessor null, which Ready detects and Create turns into null. Process relies on that and
 * checks no pointers.
 */
#include "talk/voice_cleaner.h"

#include <new>

#include "talk/echo_aligner.h"
#include "talk/low_end_keeper.h"

#ifdef QV_HAVE_SPEEXDSP
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#endif

#ifdef QV_HAVE_SPEEXDSP
struct CVoiceCleaner::State {
    SpeexEchoState* echo = nullptr;
    SpeexPreprocessState* preprocess = nullptr;
    CLowEndKeeper keeper;
    CEchoAligner aligner;
    int16_t aligned[kBlock] = {};
    int16_t cleaned[kBlock] = {};

    ~State() {
        // The preprocessor may hold a pointer to the echo state, so it goes first; either is null
        // after a set-up that stopped early.
        if (preprocess != nullptr) {
            speex_preprocess_state_destroy(preprocess);
        }
        if (echo != nullptr) {
            speex_echo_state_destroy(echo);
        }
    }
};

bool CVoiceCleaner::Built() {
    return true;
}

CVoiceCleaner::CVoiceCleaner(uint32_t wanted) : flags(wanted), state(new (std::nothrow) State) {
    if (!state) {
        return;
    }
    if (CancelsEcho()) {
        state->echo = speex_echo_state_init(kBlock, kTailSamples);
        // When only Reserve fails, echo is set, but the preprocessor is still null, so Ready says
        // false.
        if (state->echo == nullptr || !state->aligner.Reserve()) {
            return;
        }
        int rate = kRate;
        speex_echo_ctl(state->echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    }
    state->preprocess = speex_preprocess_state_init(kBlock, kRate);
    if (state->preprocess == nullptr) {
        return;
    }
    // The preprocessor's spectral gain also takes out the echo the linear
    // filter leaves (it took echo cancel alone from 21.6 to 31 dB); without
    // noise suppression asked for, its floor for noise is 0 dB, so noise
    // passes as it came.
    const bool suppresses = (flags & kNoiseSuppress) != 0;
    int spectral = suppresses || CancelsEcho() ? 1 : 0;
    int noiseFloorDb = suppresses ? kNoiseFloorDb : 0;
    int gain = (flags & kAutoGain) != 0 ? 1 : 0;
    speex_preprocess_ctl(state->preprocess, SPEEX_PREPROCESS_SET_DENOISE, &spectral);
    speex_preprocess_ctl(state->preprocess, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noiseFloorDb);
    speex_preprocess_ctl(state->preprocess, SPEEX_PREPROCESS_SET_AGC, &gain);
    // With this link the preprocessor estimates the echo left by the canceller; without it, it
    // would treat noise alone.
    if (CancelsEcho()) {
        speex_preprocess_ctl(state->preprocess, SPEEX_PREPROCESS_SET_ECHO_STATE, state->echo);
    }
}

bool CVoiceCleaner::Ready() const {
    return state && state->preprocess != nullptr && (!CancelsEcho() || state->echo != nullptr);
}

void CVoiceCleaner::Process(int16_t* mic, const int16_t* played, int32_t count) {
    // 320 samples take two rounds, at 0 and 160; a rest shorter than a block would stay uncleaned.
    for (int32_t at = 0; at + kBlock <= count; at += kBlock) {
        if (CancelsEcho()) {
            // The aligner sees the sound as recorded, before the keeper changes it.
            if (state->aligner.Align(mic + at, played + at, state->aligned, kBlock)) {
                // What the filter learnt was for the echo's old place.
                speex_echo_state_reset(state->echo);
            }
            for (int32_t i = 0; i < kBlock; ++i) {
                mic[at + i] = state->keeper.Run(mic[at + i]);
            }
            speex_echo_cancellation(state->echo, mic + at, state->aligned, state->cleaned);
            for (int32_t i = 0; i < kBlock; ++i) {
                mic[at + i] = state->cleaned[i];
            }
        }
        // Runs after the canceller, whose state for this same block it reads.
        speex_preprocess_run(state->preprocess, mic + at);
    }
}
#else
// Empty but complete, as the unique_ptr's destructor needs.
struct CVoiceCleaner::State {};

bool CVoiceCleaner::Built() {
    return false;
}

CVoiceCleaner::CVoiceCleaner(uint32_t wanted) : flags(wanted) {}

bool CVoiceCleaner::Ready() const {
    return false;
}

void CVoiceCleaner::Process(int16_t*, const int16_t*, int32_t) {}
#endif

// Defaulted here and not in the header, where State is incomplete.
CVoiceCleaner::~CVoiceCleaner() = default;

std::unique_ptr<CVoiceCleaner> CVoiceCleaner::Create(uint32_t flags) {
    if (flags == 0 || !Built()) {
        return nullptr;
    }
    // The constructor is private, which rules out make_unique; nothrow turns a lack of memory into
    // null.
    std::unique_ptr<CVoiceCleaner> cleaner(new (std::nothrow) CVoiceCleaner(flags));
    if (!cleaner || !cleaner->Ready()) {
        return nullptr;
    }
    return cleaner;
}
