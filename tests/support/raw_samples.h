// Raw 16-bit sound for the tools' tests: files of samples, a WAV file's
// data, noise every piece of which is its own, and how many pieces of a
// reference a recording holds exactly and in order.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qvtest {

using RawBytes = std::vector<uint8_t>;
using RawSamples = std::vector<int16_t>;

inline RawBytes ReadRawFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return RawBytes(std::istreambuf_iterator<char>(in), {});
}

// Little-endian samples from byte `from` on.
inline RawSamples SamplesOf(const RawBytes& bytes, size_t from = 0) {
    RawSamples samples;
    for (size_t i = from; i + 1 < bytes.size(); i += 2)
        samples.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
    return samples;
}

inline void WriteRawSamples(const std::string& path, const RawSamples& samples) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               std::streamsize(samples.size() * sizeof(int16_t)));
}

// Noise far from zero: every piece is its own, and no sample decodes to the
// silence a device plays between frames.
inline RawSamples FarNoise(size_t count, uint32_t seed) {
    RawSamples samples;
    uint32_t state = seed;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        const int magnitude = 2000 + int((state >> 8) % 10000);
        samples.push_back(int16_t((state >> 30) & 1 ? magnitude : -magnitude));
    }
    return samples;
}

// The samples of a WAV file's data chunk; empty without one.
inline RawSamples WavDataSamples(const std::string& path) {
    const RawBytes file = ReadRawFile(path);
    for (size_t pos = 12; pos + 8 <= file.size();) {
        const uint32_t size = file[pos + 4] | file[pos + 5] << 8 | file[pos + 6] << 16 |
                              uint32_t(file[pos + 7]) << 24;
        if (std::string(file.begin() + long(pos), file.begin() + long(pos + 4)) == "data")
            return SamplesOf(RawBytes(file.begin() + long(pos + 8), file.end()));
        pos += 8 + size + (size & 1);
    }
    return {};
}

// Where [begin, end) first sounds in `played` from `from` on: every sample
// equal, or within one step for at most `offByOne` of them.
inline RawSamples::const_iterator FindPiece(RawSamples::const_iterator from,
                                            const RawSamples& played,
                                            RawSamples::const_iterator begin,
                                            RawSamples::const_iterator end, size_t offByOne) {
    if (offByOne == 0)
        return std::search(from, played.end(), begin, end);
    const auto near = [](int16_t a, int16_t b) { return std::abs(int(a) - int(b)) <= 1; };
    for (auto match = std::search(from, played.end(), begin, end, near); match != played.end();
         match = std::search(match + 1, played.end(), begin, end, near)) {
        size_t stepped = 0;
        for (auto r = begin, p = match; r != end && stepped <= offByOne; ++r, ++p)
            stepped += *r != *p;
        if (stepped <= offByOne)
            return match;
    }
    return played.end();
}

// How many pieces of the reference the recording holds, in order, each
// exactly (or but `offByOne` of its samples a step apart); silence or a
// repeated buffer between them is passed over.
inline size_t PiecesInOrder(const RawSamples& reference, const RawSamples& played,
                            size_t pieceSamples, size_t offByOne = 0) {
    size_t found = 0;
    size_t at = 0;
    for (size_t piece = 0; piece * pieceSamples < reference.size(); ++piece) {
        const auto begin = reference.begin() + long(piece * pieceSamples);
        const auto end =
            reference.begin() + long(std::min(reference.size(), (piece + 1) * pieceSamples));
        const auto match = FindPiece(played.begin() + long(at), played, begin, end, offByOne);
        if (match == played.end())
            continue;
        ++found;
        at = size_t(match - played.begin()) + size_t(end - begin);
    }
    return found;
}

}  // namespace qvtest
