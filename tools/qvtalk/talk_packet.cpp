/*
 * Checks a talk packet from the outside in, with earlier tests bounding later reads, and copies
 * nothing.
 */
#include "talk_packet.h"

#include <cstring>

bool ParseTalkPacket(const uint8_t* p, size_t n, TalkPacketView* out, std::string* error) {
    if (n < 8 || std::memcmp(p, "03wb", 4) != 0) {
        *error = "no \"03wb\" tag";
        return false;
    }
    const size_t first = size_t(p[4] | p[5] << 8);
    const size_t second = size_t(p[6] | p[7] << 8);
    if (first != second) {
        *error = "the two lengths differ";
        return false;
    }
    // Rounds up to a multiple of 8: length 10 gives 16, so n must be 24.
    const size_t padded = (first + 7) & ~size_t(7);
    if (first < 4 || 8 + padded != n) {
        *error =
            "length " + std::to_string(first) + " does not fit a packet of " + std::to_string(n);
        return false;
    }
    // The minimum of 4 above guarantees this byte exists; 3 here means length 10.
    if (4 + 2 * size_t(p[8 + 2]) != first) {
        *error = "the frame's header disagrees with the packet's length";
        return false;
    }
    // Points into the caller's buffer, which must outlive the view.
    out->frame = p + 8;
    out->frameLength = first;
    return true;
}
