#include "framebuffer/voice_decoder.h"

#include "platform/win32.h"

namespace {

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

bool CVoiceDecoder::Refuse(int32_t* outLength) {
    OutputDebugStringA(kDecodeFailedText);
    *outLength = 0;
    return false;
}
