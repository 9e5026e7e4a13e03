// Arbitrary frames into the voice engine's decoder, one stream per codec id
// with its state carried from frame to frame. Each frame sits at the end of
// a heap block of exactly 4 + 2*W bytes and each state in a block of the
// adapters' size, so AddressSanitizer catches any read past them; the
// output is checked for samples written beyond the count reported.
//
// Input: a sequence of [control byte][frame bytes]. Control bit 0 picks the
// codec (36 or 3); bit 1 mends the header to 00 01 W 00 so the payload is
// reached; bit 2 resets that stream first. W is cut to the bytes left.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "hi_voice.h"

namespace {

constexpr int16_t kCanary = 0x3C3C;
constexpr size_t kPcmCapacity = HI_VOICE_MAX_PCM_BYTES / 2;
constexpr size_t kHeaderBytes = 4;

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

struct Stream {
    int codecId;
    std::unique_ptr<uint8_t[]> state;
};

// Samples that a frame of W words decodes to.
int ExpectedCount(int codecId, int words) {
    return codecId == HI_VOICE_CODEC_G726_16 ? 8 * words : 4 * words - 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Stream streams[2] = {
        {HI_VOICE_CODEC_G726_16, std::make_unique<uint8_t[]>(HI_VOICE_STATE_SIZE_G726)},
        {HI_VOICE_CODEC_DVI4, std::make_unique<uint8_t[]>(HI_VOICE_STATE_SIZE_OTHER)},
    };
    for (Stream& s : streams) {
        Check(HI_VOICE_DecReset(s.state.get(), s.codecId) == HI_VOICE_OK);
    }
    static const std::vector<int16_t> canary(kPcmCapacity, kCanary);
    static std::vector<int16_t> out = canary;

    size_t at = 0;
    while (at + 1 + kHeaderBytes <= size) {
        uint8_t control = data[at++];
        Stream& stream = streams[control & 1];
        if (control & 4) {
            Check(HI_VOICE_DecReset(stream.state.get(), stream.codecId) == HI_VOICE_OK);
        }
        size_t words = std::min<size_t>(data[at + 2], (size - at - kHeaderBytes) / 2);
        size_t length = kHeaderBytes + 2 * words;
        auto frame = std::make_unique<uint8_t[]>(length);
        std::memcpy(frame.get(), data + at, length);
        frame[2] = static_cast<uint8_t>(words);
        if (control & 2) {
            frame[0] = 0;
            frame[1] = 1;
            frame[3] = 0;
        }
        at += length;

        int16_t count = -1;
        int result = HI_VOICE_DecodeFrame(stream.state.get(), frame.get(), out.data(), &count);
        if (result == HI_VOICE_OK) {
            Check(count == ExpectedCount(stream.codecId, static_cast<int>(words)));
            Check(count >= 0 && static_cast<size_t>(count) <= kPcmCapacity);
        } else {
            Check(count == 0);
        }
        size_t written = static_cast<size_t>(std::max<int>(count, 0));
        Check(std::memcmp(out.data() + written, canary.data(),
                          (kPcmCapacity - written) * sizeof(int16_t)) == 0);
        std::fill(out.begin(), out.begin() + static_cast<long>(written), kCanary);
    }
    return 0;
}
