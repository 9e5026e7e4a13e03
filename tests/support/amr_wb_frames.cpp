/*
 * Wraps the two AMR-WB codec libraries for tests: PCM is cut into 320-sample blocks and encoded to
 * frames, and frames are decoded back to 320 samples each. Each call owns its codec state through
 * a unique_ptr with the library's exit function, so nothing carries over between calls, while
 * frames within one call share state and must stay in order.
 */
#include "amr_wb_frames.h"

#include <cstring>
#include <memory>

#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>

namespace qvtest {

namespace {

constexpr size_t kFrameSamples = 320;
// A TOC byte and the longest payload, and a byte the decoder may read past it.
constexpr size_t kLongestFrame = 62;

}  // namespace

AmrWbFrames EncodeAmrWb(const std::vector<int16_t>& pcm, int mode, bool dtx) {
    std::unique_ptr<void, void (*)(void*)> encoder(E_IF_init(), E_IF_exit);
    AmrWbFrames frames;
    // Only whole blocks are encoded: 700 samples give frames at 0 and 320, and the last 60 are
    // left out.
    for (size_t at = 0; at + kFrameSamples <= pcm.size(); at += kFrameSamples) {
        uint8_t out[kLongestFrame] = {};
        const int bytes = E_IF_encode(encoder.get(), mode, pcm.data() + at, out, dtx ? 1 : 0);
        // A result of zero or less still adds an empty frame, so frame n keeps matching block n.
        frames.emplace_back(out, out + (bytes > 0 ? bytes : 0));
    }
    return frames;
}

std::vector<int16_t> DecodeAmrWbDirectly(const AmrWbFrames& frames) {
    std::unique_ptr<void, void (*)(void*)> decoder(D_IF_init(), D_IF_exit);
    std::vector<int16_t> pcm;
    for (const std::vector<uint8_t>& frame : frames) {
        // Zeroed anew for each frame, so bytes past a short one are zeros and not remains of the
        // frame before.
        uint8_t padded[kLongestFrame] = {};
        std::memcpy(padded, frame.data(), std::min(frame.size(), kLongestFrame));
        int16_t out[kFrameSamples];
        D_IF_decode(decoder.get(), padded, out, 0);
        pcm.insert(pcm.end(), out, out + kFrameSamples);
    }
    return pcm;
}

}  // namespace qvtest
