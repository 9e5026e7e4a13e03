#pragma once

#include <cstdint>

#include "hi_voice.h"

// Holds the voice engine's encoder state for codec id 36 and encodes one
// buffer of PCM into one voice frame. Used by one talk channel: ResetEncoder
// on the host's thread before the device opens, Encode on the wave-input
// callback thread afterwards, never both at once, so it takes no lock.
class CVoiceEncoder {
public:
    static constexpr int32_t kMaxPcmBytes = 20480;

    CVoiceEncoder();
    virtual ~CVoiceEncoder();
    CVoiceEncoder(const CVoiceEncoder&) = delete;
    CVoiceEncoder& operator=(const CVoiceEncoder&) = delete;

    // Points state at stateArea (even when the engine then refuses) and
    // resets the engine's encoder. 0 when the engine accepted, -1 when not.
    int32_t ResetEncoder();
    // Encodes length bytes of 16-bit mono PCM (an odd last byte is ignored)
    // into one frame at out, which must have room for the largest frame;
    // *outLength receives the frame's length, 4 + 2 * its third byte.
    // 0 on success; -1 for a null pointer, no state yet or a length outside
    // 1..20480, leaving *outLength alone; -2 when the engine fails, with
    // *outLength 0.
    int32_t Encode(const int16_t* pcm, int32_t length, uint8_t* out, int32_t* outLength);

    void* state = nullptr;
    alignas(8) uint8_t stateArea[HI_VOICE_STATE_SIZE_G726] = {};
};
