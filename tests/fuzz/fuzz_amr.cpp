// Arbitrary AMR frames that pass the length check, decoded with one state
// carried across inputs, as a stream would.
//
// The fuzzing preset links opencore-amrnb built with the same coverage and
// AddressSanitizer (scripts/setup.d/fuzz.sh). The frame's bytes
// (exactly the toc and the length it announces) still end where an
// inaccessible page begins, and so do the 160 output samples, so a read
// past the frame or a write past the samples faults at once even over a
// decoder built without the sanitizer.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "amr_dec.h"

namespace {

// One usable page followed by an inaccessible one.
uint8_t* GuardedPage(size_t page) {
    void* p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED || mprotect(static_cast<uint8_t*>(p) + page, page, PROT_NONE) != 0) {
        std::abort();
    }
    return static_cast<uint8_t*>(p);
}

struct Guarded {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    uint8_t* in = GuardedPage(page);
    int16_t* out = reinterpret_cast<int16_t*>(GuardedPage(page) + page - 160 * sizeof(int16_t));
    AmrHandle handle = 0;
};

Guarded& Pages() {
    static Guarded* guarded = [] {
        auto* g = new Guarded;
        if (AMR_Decode_Init(&g->handle) != 0) {
            std::abort();
        }
        return g;
    }();
    return *guarded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    int payload = AMR_Get_Length(0, data[0]);
    if (payload < 0 || payload > static_cast<int>(size) - 1) {
        return 0;
    }
    Guarded& g = Pages();
    size_t length = 1 + static_cast<size_t>(payload);
    uint8_t* frame = g.in + g.page - length;
    std::memcpy(frame, data, length);
    if (AMR_Decode_Frame(g.handle, frame, g.out, 0) != 0) {
        std::abort();  // a frame that passed the check must decode
    }
    return 0;
}
