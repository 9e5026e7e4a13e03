// A camera's audio over RTSP as the run loop's input: the session's RTP
// packets go through the same receiver as --rtp's (sequence validation,
// reorder window) to the player. With --reconnect a lost server is asked
// again, waiting longer each time (1, 2, 4, up to 8 s), and the stream
// plays on as a restart of its sequence.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "player.h"
#include "aac_track.h"
#include "rtp_receiver.h"
#include "rtsp_session.h"

// The depacketizer's payload for an SDP format (and for AAC, *aac); false
// with what it is when qvplay does not play it.
bool PayloadOfSdpFormat(const SdpFormat& format, RtpPayload* payload, AacTrack* aac,
                        std::string* why);

class CRtspInput {
public:
    CRtspInput(const RtspUrl& url, const Options& o);

    // Connects and starts the stream; false with the reason.
    bool Start(std::string* error);

    void Pump(int64_t nowMs, CPlayer& player);
    bool Finished(int64_t) const { return finished_; }
    bool Failed() const { return failed_; }
    void Wait(int ms);

    const RtpCounts& counts() const { return receiver_->counts(); }
    // The rate of the track's sound (Start first).
    int sampleRate() const {
        return payload_ == RtpPayload::kAac ? aac_.config.OutputRate() : 8000;
    }
    // "PCMU/8000 over TCP" for the summary.
    const std::string& description() const { return description_; }
    uint64_t reconnects() const { return reconnects_; }
    // The stream's address after redirects, without credentials.
    const std::string& address() const { return address_; }
    // Why the stream ended early (the server went away without
    // --reconnect); empty when it ended by itself.
    const std::string& error() const { return error_; }

private:
    bool Open(std::string* error);
    void Lost(int64_t nowMs, const std::string& why);
    void Say(const std::string& message);
    void Hand(int64_t nowMs, CPlayer& player);

    RtspUrl url_;
    const Options& options_;
    RtspTransport transport_;
    std::unique_ptr<CRtspSession> session_;
    std::unique_ptr<CRtpReceiver> receiver_;
    RtpPayload payload_ = RtpPayload::kAuto;
    AacTrack aac_;
    std::string description_;
    std::string address_;
    double idleMs_;
    int64_t lastPacketMs_ = -1;
    int64_t openedAtMs_ = -1;  // when the session's PLAY was answered
    bool packetSinceOpen_ = false;
    int64_t retryAtMs_ = -1;  // when to ask the server again; -1: connected
    int backoffMs_ = 0;
    uint64_t reconnects_ = 0;
    bool finished_ = false;
    bool failed_ = false;
    std::string packet_;
    std::vector<MediaFrame> frames_;
    std::string error_;
    std::string lastSaid_;
};
