/*
 * Wraps opencore-amrnb's decoder in a C interface, its state pointer travelling as an integer
 * handle from Init through each frame to Exit.
 */
#include "amr_dec.h"

#include <opencore-amrnb/interf_dec.h>

#include <climits>

namespace {

constexpr int kStorageFormat = 0;

int FrameType(uint8_t toc) {
    // The mask drops toc's top bit, keeping the table index within 0..15: 0x3C gives 7, so 31
    // payload bytes.
    return (toc >> 3) & 0x0F;
}

void* State(AmrHandle handle) {
    return reinterpret_cast<void*>(handle);
}

}  // namespace

extern "C" {

int AMR_CALL AMR_Get_Length(int format, uint8_t toc) {
    if (format != kStorageFormat) {
        // No other format is known: announce a length that no frame has.
        return INT_MAX;
    }
    return kAmrStoragePayloadBytes[FrameType(toc)];
}

int AMR_CALL AMR_Decode_Init(AmrHandle* handle) {
    if (handle == nullptr) {
        return -1;
    }
    void* state = Decoder_Interface_init();
    *handle = reinterpret_cast<AmrHandle>(state);
    // On failure *handle is already 0, which the decode and exit calls refuse.
    return state != nullptr ? 0 : -1;
}

int AMR_CALL AMR_Decode_Frame(AmrHandle handle, const uint8_t* frame, int16_t* out, int format) {
    if (handle == 0 || frame == nullptr || out == nullptr || format != kStorageFormat) {
        return -1;
    }
    // The final 0 is the bad-frame flag: decode as received, without concealment.
    Decoder_Interface_Decode(State(handle), frame, out, 0);
    return 0;
}

int AMR_CALL AMR_Decode_Exit(AmrHandle* handle) {
    // A second exit through the same variable finds 0 and fails instead of freeing twice.
    if (handle == nullptr || *handle == 0) {
        return -1;
    }
    Decoder_Interface_exit(State(*handle));
    *handle = 0;
    return 0;
}

}  // extern "C"
