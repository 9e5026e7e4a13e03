// A library built without AAC (QV_AAC=OFF): the codec is never available,
// so its decoder and encoder are never made.
#include "aac/aac_decoder.h"
#include "aac/aac_encoder.h"

bool CAacDecoder::Available() {
    return false;
}

const char* CAacDecoder::Unavailable() {
    return "AAC: this library is built without it (QV_AAC=OFF)";
}

std::unique_ptr<CAacDecoder> CAacDecoder::Create() {
    return nullptr;
}

CAacDecoder::~CAacDecoder() = default;

int32_t CAacDecoder::Decode(const uint8_t*, int32_t, int16_t*, int32_t, int32_t*) {
    return -1;
}

bool CAacEncoder::Available() {
    return false;
}

std::unique_ptr<CAacEncoder> CAacEncoder::Create(int32_t, int32_t) {
    return nullptr;
}

CAacEncoder::~CAacEncoder() = default;

bool CAacEncoder::Encode(const int16_t*) {
    return false;
}

int32_t CAacEncoder::NextFrame(uint8_t*) {
    return 0;
}
