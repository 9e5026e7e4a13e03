/*
 * Pads the message to whole 64-byte blocks, folds them in order into a state of four words and
 * prints that state as hex. Md5Hex owns the state and the padding, while Block does the mixing
 * with the sine table, which is built once on first use.
 */
#include "md5.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t kShifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(2^32 * |sin(i + 1)|), as the RFC's table T.
struct SineTable {
    uint32_t k[64];
    SineTable() {
        for (int i = 0; i < 64; ++i)
            k[i] = uint32_t(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
    }
};

uint32_t RotateLeft(uint32_t x, uint32_t n) {
    // n must lie in 1 to 31, since a shift by 32 is undefined; kShifts holds 4 to 23.
    return (x << n) | (x >> (32 - n));
}

void Block(const uint8_t* p, uint32_t state[4], const uint32_t k[64]) {
    uint32_t m[16];
    for (size_t i = 0; i < 16; ++i) {
        const uint8_t* w = p + i * 4;
        // Built byte by byte, low byte first, so neither the host's byte order nor the alignment
        // of p matters.
        m[i] = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f = 0;
        uint32_t g = 0;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each later round reads the 16 words in another order: here i = 16 takes word 1 and i
            // = 17 takes word 6.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + RotateLeft(a + f + k[i] + m[g], kShifts[i]);
        a = next;
    }
    // Adding to the old state, modulo 2^32, chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

std::string Md5Hex(const std::string& data) {
    static const SineTable table;
    uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    std::vector<uint8_t> message(data.begin(), data.end());
    const uint64_t bits = uint64_t(data.size()) * 8;
    message.push_back(0x80);
    // Leaves 8 bytes for the bit length. A 55-byte message still fits one block; a 56-byte one
    // needs two.
    while (message.size() % 64 != 56)
        message.push_back(0);
    for (int i = 0; i < 8; ++i)
        message.push_back(uint8_t(bits >> (8 * i)));
    for (size_t at = 0; at < message.size(); at += 64)
        Block(message.data() + at, state, table.k);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint32_t word : state) {
        // Low byte first again: the word 0x67452301 prints as 01234567.
        for (int i = 0; i < 4; ++i) {
            const uint8_t byte = uint8_t(word >> (8 * i));
            hex += kHex[byte >> 4];
            hex += kHex[byte & 15];
        }
    }
    return hex;
}
