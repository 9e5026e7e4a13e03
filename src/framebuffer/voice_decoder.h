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
    // Inline: it runs for every voice frame.
    bool Decode(const uint8_t* in, int32_t inLength, uint8_t* out, int32_t* outLength) {
        // The engine reads as many bytes as the frame's header announces and
        // is not told the length, so a frame shorter than that never reaches it.
        int16_t sampleCount = 0;
        if (in != nullptr && inLength >= kFrameHeaderBytes &&
            inLength >= kFrameHeaderBytes + 2 * static_cast<int32_t>(in[2]) &&
            HI_VOICE_DecodeFrame(State(), in, reinterpret_cast<int16_t*>(out), &sampleCount) == 0) {
            *outLength = static_cast<int32_t>(sampleCount) * 2;
            return true;
        }
        return Refuse(outLength);
    }

    static constexpr int32_t kFrameHeaderBytes = 4;

    alignas(8) uint8_t stateId36[HI_VOICE_STATE_SIZE_G726];
    alignas(8) uint8_t stateOther[HI_VOICE_STATE_SIZE_OTHER];
    int16_t codecId = 0;

private:
    void* State() { return codecId == HI_VOICE_CODEC_G726_16 ? stateId36 : stateOther; }
    // Says so on the debug output and reports no bytes: false.
    static bool Refuse(int32_t* outLength);
};
