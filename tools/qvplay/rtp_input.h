// RTP from a UDP socket as the run loop's input. Each pass takes at most a
// bounded number of datagrams, so a flood cannot keep the loop from its
// clock and its signals; frames go to the player as they leave the reorder
// window.
#pragma once

#include <string>
#include <vector>

#include "player.h"
#include "rtp_receiver.h"
#include "udp_receiver.h"

// Hands the frames taken so far to the player, and marks the receiver's
// events (losses, late and reordered packets, restarts) on its timeline.
void HandToPlayer(std::vector<MediaFrame>* frames, CRtpReceiver* receiver, int64_t nowMs,
                  CPlayer& player);

class CRtpInput {
public:
    CRtpInput(CUdpReceiver* udp, RtpPayload payload, const Options& o);

    void SetAac(const AacConfig& config, const AacRtpLayout& layout, int clockRate) {
        receiver_.SetAac(config, layout, clockRate);
    }

    void Pump(int64_t nowMs, CPlayer& player);
    // No datagram for --idle seconds after the first; what was held went out.
    bool Finished(int64_t) const { return finished_; }
    bool Failed() const { return false; }
    void Wait(int ms) const { udp_->Wait(ms); }

    const RtpCounts& counts() const { return receiver_.counts(); }
    uint8_t payloadType() const { return receiver_.payloadType(); }

private:
    void Hand(int64_t nowMs, CPlayer& player);
    void Say(const std::string& error);

    CUdpReceiver* udp_;
    CRtpReceiver receiver_;
    double idleMs_;
    int64_t lastDatagramMs_ = -1;
    bool finished_ = false;
    std::vector<uint8_t> datagram_;
    std::vector<MediaFrame> frames_;
    std::string lastError_;
};
