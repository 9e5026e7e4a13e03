/*
 * Turns a stream's frames into RTP packets with a release time each and plays them out over
 * loopback UDP. Packets settles everything in advance, moving the frames of a stall to its end and
 * asking the fault model whether and when each packet arrives. Send then only follows the list
 * against a shared start time, so the outcome does not depend on who listens.
 */
#include "packet_path.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "rtp_packet.h"

namespace qvquality {
namespace {

constexpr uint32_t kSsrc = 0x51564232;
constexpr int kStallAtMs = 6000;
constexpr int kStallMs = 1000;

NetworkFaultSettings Loss(double percent, uint32_t seed) {
    NetworkFaultSettings s;
    s.lossPercent = percent;
    s.burst = 3;
    s.seed = seed;
    return s;
}

std::vector<uint8_t> Payload(const MediaFrame& frame, RtpPayload payload) {
    switch (payload) {
        case RtpPayload::kAmr: {
            // Octet-aligned: no mode request, then the storage format's
            // table of contents and speech bits as they are.
            std::vector<uint8_t> p = {0xF0};
            p.insert(p.end(), frame.bytes.begin(), frame.bytes.end());
            return p;
        }
        case RtpPayload::kG726:
        case RtpPayload::kDvi4:
            // The voice engine's frame without its 4-byte header.
            return std::vector<uint8_t>(frame.bytes.begin() + 4, frame.bytes.end());
        default:
            return frame.bytes;
    }
}

}  // namespace

std::vector<Condition> Conditions() {
    NetworkFaultSettings jitter;
    jitter.jitterMs = 60;
    jitter.seed = 23004;
    NetworkFaultSettings lossJitter = Loss(12.5, 23005);
    lossJitter.jitterMs = 60;
    NetworkFaultSettings clean;
    return {
        {"clean", clean},
        {"5% loss", Loss(5.0, 23001)},
        {"12.5% loss", Loss(12.5, 23002)},
        {"60 ms jitter", jitter},
        {"1 s stall", clean, kStallAtMs, kStallMs},
        {"12.5% loss + 60 ms jitter", lossJitter},
        {"all at once", lossJitter, kStallAtMs, kStallMs},
    };
}

uint8_t PayloadType(RtpPayload payload) {
    // Types 0, 5 and 8 are fixed by the RTP audio profile; 96 and 97 are from the dynamic range,
    // so a receiver has to be told what they carry.
    switch (payload) {
        case RtpPayload::kPcmu:
            return 0;
        case RtpPayload::kPcma:
            return 8;
        case RtpPayload::kDvi4:
            return 5;
        case RtpPayload::kG726:
            return 97;
        default:
            return 96;
    }
}

std::vector<Packet> Packets(const std::vector<MediaFrame>& frames, RtpPayload payload,
                            const Condition& condition) {
    CNetworkFaults faults(condition.faults);
    std::vector<Packet> packets;
    int64_t sentMs = 0;
    uint16_t seq = 0;
    // With a stall at 6000 for 1000 ms, a frame due at 6020 arrives at 7000, while one due at 7000
    // is already past the stall and keeps its time. A stallAtMs of -1 turns this off.
    const int64_t stallEnd = condition.stallAtMs + condition.stallMs;
    for (const MediaFrame& frame : frames) {
        int64_t arrival = sentMs;
        if (condition.stallAtMs >= 0 && sentMs >= condition.stallAtMs && sentMs < stallEnd) {
            arrival = stallEnd;
        }
        Packet p;
        // The sequence number moves on before the packet's fate is known, so a lost one leaves a
        // gap the receivers can see. The timestamp follows the time of sending, not of arrival, so
        // stall and jitter do not alter the media clock.
        p.bytes = RtpHeader12(PayloadType(payload), seq++, uint32_t(sentMs * kSamplesPerMs), kSsrc);
        const std::vector<uint8_t> body = Payload(frame, payload);
        p.bytes.insert(p.bytes.end(), body.begin(), body.end());
        if (faults.Pass(arrival, &p.releaseMs)) {
            packets.push_back(std::move(p));
        }
        sentMs += frame.durationMs;
    }
    return packets;
}

bool Send(const std::vector<Packet>& packets, const std::vector<int>& ports,
          std::chrono::steady_clock::time_point start) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const Packet& p : packets) {
        // Waiting for absolute times keeps the cost of sending from adding up. The list's order is
        // kept: a packet whose release time has already passed goes out straight after the one
        // before it.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(p.releaseMs));
        for (const int port : ports) {
            to.sin_port = htons(uint16_t(port));
            // The result is not looked at, so a datagram that fails to go out does not hold up the
            // others.
            sendto(fd, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
        }
    }
    close(fd);
    return true;
}

}  // namespace qvquality
