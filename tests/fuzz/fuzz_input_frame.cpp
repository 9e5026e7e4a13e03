// Arbitrary frames, lengths and codec types into one store's InputFrame;
// the rings must stay consistent after every frame. Input: records of a
// control byte (codec type 0..7; bits for a negated length, a null frame,
// an ignoring store and the extension's input, through which types 4 to 7
// are G.711's 16 and 17, L16's 18 and AMR-WB's 33, the last two resampled
// to the store's 8 kHz), a 16-bit length, then that many frame bytes (fewer
// at the end).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "framebuffer/audio_frame_buffer.h"

namespace {

// Small enough that the byte ring wraps and drops frames often.
constexpr int32_t kRingBytes = 64 * 1024;

CAudioFrameBuffer& Store() {
    static CAudioFrameBuffer* store = [] {
        auto* s = new CAudioFrameBuffer();
        s->AlloceBufer(kRingBytes);
        return s;
    }();
    return *store;
}

void Check(CAudioFrameBuffer& store) {
    std::string why;
    if (!store.CheckInvariants(&why)) {
        std::fprintf(stderr, "store invariant broken: %s\n", why.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CAudioFrameBuffer& store = Store();
    size_t at = 0;
    int64_t pts = 0;
    while (at + 3 <= size) {
        uint8_t control = data[at];
        int32_t type = control & 0x07;
        size_t wanted = static_cast<size_t>(data[at + 1] | (data[at + 2] << 8));
        at += 3;
        size_t length = std::min(wanted, size - at);
        // Exactly `length` bytes of its own, so any read past them is caught.
        std::unique_ptr<uint8_t[]> frame(new uint8_t[length == 0 ? 1 : length]);
        std::memcpy(frame.get(), data + at, length);
        at += length;
        int32_t passed =
            (control & 0x80) != 0 ? -static_cast<int32_t>(length) : static_cast<int32_t>(length);
        const uint8_t* pointer = (control & 0x40) != 0 ? nullptr : frame.get();
        store.rateFlag.store((control & 0x20) != 0 && (control & 0x10) != 0 ? 1 : 0);
        const bool extended = (control & 0x08) != 0;
        constexpr int32_t kExtendedTypes[] = {16, 17, 18, 33};
        if (extended && type >= 4) {
            type = kExtendedTypes[type - 4];
        }
        store.InputFrame(
            pointer, passed, type, pts++,
            extended ? CAudioFrameBuffer::CodecSet::kExtended : CAudioFrameBuffer::CodecSet::kCore);
        Check(store);
    }
    return 0;
}
