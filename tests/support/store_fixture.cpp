/*
 * Builds stores and repeatable frames for the store tests: the same length and seed give the same
 * bytes, so a test can rebuild a frame to compare instead of keeping it.
 */
#include "store_fixture.h"

namespace qvtest {

std::vector<uint8_t> FramePattern(int32_t length, uint32_t seed) {
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

void PutPattern(CAudioFrameBuffer& store, int32_t length, uint32_t seed, int64_t pts) {
    std::vector<uint8_t> bytes = FramePattern(length, seed);
    store.inputPts.store(pts);
    store.PutFrame(bytes.data(), length);
}

std::unique_ptr<CAudioFrameBuffer> MakeStore(int32_t capacity) {
    auto store = std::make_unique<CAudioFrameBuffer>();
    store->AlloceBufer(capacity);
    return store;
}

std::string InvariantFailure(CAudioFrameBuffer& store) {
    std::string why;
    return store.CheckInvariants(&why) ? std::string() : why;
}

}  // namespace qvtest
