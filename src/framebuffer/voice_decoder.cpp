#include "framebuffer/voice_decoder.h"

#include "platform/win32.h"

namespace {

constexpr int32_t kFrameHeaderBytes = 4;
constexpr char kDecodeFailedText[] = "1Not decoder!!!!\n";

}  // namespace

CVoiceDecoder::CVoiceDecoder(int32_t id) {
    ResetDecoder(id);
}

void CVoiceDecoder::ResetDecoder(int32_t id) {
    codecId = static_cast<int16_t>(id);
    if (id == HI_VOICE_CODEC_G726_16) {
        HI_VOICE_DecReset(stateId36, HI_VOICE_CODEC_G726_16);
    } else {
        HI_VOICE_DecReset(stateOther, id);
    }
}

bool CVoiceDecoder::Decode(const uint8_t* in, int32_t inLength, uint8_t* out, int32_t* outLength) {
    // The engine reads as many bytes as the frame's header announces and is
    // not told the length, so a frame shorter than that never reaches it.
    bool whole = in != nullptr && inLength >= kFrameHeaderBytes &&
                 inLength >= kFrameHeaderBytes + 2 * static_cast<int32_t>(in[2]);
    int16_t sampleCount = 0;
    if (whole) {
        void* state =
            codecId == HI_VOICE_CODEC_G726_16 ? static_cast<void*>(stateId36) : stateOther;
        if (HI_VOICE_DecodeFrame(state, in, reinterpret_cast<int16_t*>(out), &sampleCount) == 0) {
            *outLength = static_cast<int32_t>(sampleCount) * 2;
            return true;
        }
    }
    OutputDebugStringA(kDecodeFailedText);
    *outLength = 0;
    return false;
}
