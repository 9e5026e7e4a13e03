// Frames for the benchmarks that decode AMR.
#pragma once

#include <cstdint>
#include <vector>

namespace qvbench {

// 12.2 kbit/s AMR frames: a toc for mode 7 and 31 payload bytes. The
// decoder's work does not depend on what the payload says.
inline std::vector<std::vector<uint8_t>> AmrFrames(size_t count) {
    std::vector<std::vector<uint8_t>> frames(count, std::vector<uint8_t>(32));
    uint32_t x = 12345;
    for (auto& frame : frames) {
        frame[0] = 0x3C;
        for (size_t i = 1; i < frame.size(); ++i) {
            x = x * 1103515245u + 12345u;
            frame[i] = static_cast<uint8_t>(x >> 24);
        }
    }
    return frames;
}

}  // namespace qvbench
