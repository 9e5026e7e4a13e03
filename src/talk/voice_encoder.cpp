/*
 * Wraps the voice engine's encoder: ResetEncoder must run before Encode, which refuses while state
 * is null.
 */
#include "talk/voice_encoder.h"

CVoiceEncoder::CVoiceEncoder() = default;

CVoiceEncoder::~CVoiceEncoder() {
    state = nullptr;
}

int32_t CVoiceEncoder::ResetEncoder() {
    state = stateArea;
    return HI_VOICE_EncReset(stateArea, HI_VOICE_CODEC_G726_16) == 0 ? 0 : -1;
}

int32_t CVoiceEncoder::Encode(const int16_t* pcm, int32_t length, uint8_t* out,
                              int32_t* outLength) {
    if (pcm == nullptr || out == nullptr || outLength == nullptr) {
        return -1;
    }
    if (state == nullptr) {
        return -1;
    }
    if (length < 1 || length > kMaxPcmBytes) {
        return -1;
    }
    // The engine counts samples, so 640 bytes go in as 320; on success the third output byte gives
    // the length, 40 meaning 84 bytes.
    if (HI_VOICE_EncodeFrame(state, pcm, out, length / 2) != 0) {
        *outLength = 0;
        return -2;
    }
    *outLength = 4 + 2 * static_cast<int32_t>(out[2]);
    return 0;
}
