#pragma once

#include <cstdint>

#include "hi_voice.h"

// Holds the voice engine's decoder state for one codec id and decodes one
// frame at a time with it. Used on the host's thread only.
class CVoiceDecoder {
public:
    explicit CVoiceDecoder(int32_t id);
    virtual ~CVoiceDecoder() = default;
    CVoiceDecoder(const CVoiceDecoder&) = delete;
    CVoiceDecoder& operator=(const CVoiceDecoder&) = delete;

    void ResetDecoder(int32_t id);
    // Decodes `in` (inLength bytes) into out; *outLength receives the PCM
    // byte count. False, with *outLength 0, when the frame is refused.
    bool Decode(const uint8_t* in, int32_t inLength, uint8_t* out, int32_t* outLength);

    alignas(8) uint8_t stateId36[HI_VOICE_STATE_SIZE_G726];
    alignas(8) uint8_t stateOther[HI_VOICE_STATE_SIZE_OTHER];
    int16_t codecId = 0;
};
