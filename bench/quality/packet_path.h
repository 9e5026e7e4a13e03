// The sender's side of the quality bench: a stream's frames as RTP
// packets, each given its fate once by the shared network-fault model (and
// a scheduled stall), then sent over loopback to every listener at the
// time it reaches them, so all listeners get the very same packets.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "media_frame.h"
#include "network_faults.h"
#include "rtp_depacketizer.h"

namespace qvquality {

struct Condition {
    const char* name;
    NetworkFaultSettings faults;
    int stallAtMs = -1;  // the sender stands still from here ...
    int stallMs = 0;     // ... for this long, then sends its backlog at once
};

// The network conditions of the bench, each with its own seed.
std::vector<Condition> Conditions();

struct Packet {
    int64_t releaseMs = 0;  // after the sender's start
    std::vector<uint8_t> bytes;
};

// The RTP payload type the bench sends the codec with.
uint8_t PayloadType(RtpPayload payload);

// One packet per frame, sent frame by frame at the frames' pace; the lost
// ones are left out.
std::vector<Packet> Packets(const std::vector<MediaFrame>& frames, RtpPayload payload,
                            const Condition& condition);

// Sends each packet to 127.0.0.1 at every port, at start + releaseMs.
// False when the socket could not be had.
bool Send(const std::vector<Packet>& packets, const std::vector<int>& ports,
          std::chrono::steady_clock::time_point start);

}  // namespace qvquality
