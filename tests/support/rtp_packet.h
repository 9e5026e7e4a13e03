// The fixed RTP header (RFC 3550 section 5.1) that the tools' tests build
// their packets on: version 2, no padding, extension or CSRCs.
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint8_t> RtpHeader12(uint8_t type, uint16_t seq, uint32_t ts, uint32_t ssrc);
