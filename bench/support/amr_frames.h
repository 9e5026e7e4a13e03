// Frames for the benchmarks that decode AMR.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "amr_dec.h"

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

// The frames of an AMR file in storage format ("#!AMR\n", then each frame's
// toc and payload), or none when it cannot be read whole.
inline std::vector<std::vector<uint8_t>> AmrFileFrames(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    const std::string magic = "#!AMR\n";
    std::vector<std::vector<uint8_t>> frames;
    if (bytes.size() < magic.size() || !std::equal(magic.begin(), magic.end(), bytes.begin())) {
        return frames;
    }
    for (size_t at = magic.size(); at < bytes.size();) {
        const size_t size = 1u + size_t(kAmrStoragePayloadBytes[(bytes[at] >> 3) & 15]);
        if (at + size > bytes.size()) {
            return {};
        }
        frames.emplace_back(bytes.begin() + static_cast<long>(at),
                            bytes.begin() + static_cast<long>(at + size));
        at += size;
    }
    return frames;
}

// Where handle `index` of `count` starts in a sequence of `frames`: spread
// evenly, so that in any tick no two handles decode the same frame while
// there are more frames than handles.
inline size_t StreamOffset(size_t index, size_t count, size_t frames) {
    return count == 0 || frames == 0 ? 0 : index * frames / count % frames;
}

}  // namespace qvbench
