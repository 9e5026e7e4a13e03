// Arbitrary AMR frames that pass the length check, decoded with one state
// carried across inputs, as a stream would.
#include <cstdint>
#include <cstdlib>

#include "amr_dec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static AmrHandle handle = [] {
        AmrHandle h = 0;
        if (AMR_Decode_Init(&h) != 0) {
            std::abort();
        }
        return h;
    }();
    if (size < 1 || AMR_Get_Length(0, data[0]) > static_cast<int>(size) - 1) {
        return 0;
    }
    int16_t out[160];
    if (AMR_Decode_Frame(handle, data, out, 0) != 0) {
        std::abort();  // a frame that passed the check must decode
    }
    return 0;
}
