/*
 * Packs four values into twelve bytes, high byte first: seq 0x1234 gives 0x12, 0x34 after type.
 */
#include "rtp_packet.h"

std::vector<uint8_t> RtpHeader12(uint8_t type, uint16_t seq, uint32_t ts, uint32_t ssrc) {
    std::vector<uint8_t> p = {0x80, type, uint8_t(seq >> 8), uint8_t(seq)};
    for (const uint32_t word : {ts, ssrc}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            p.push_back(uint8_t(word >> shift));
    }
    return p;
}
