// One RTSP session as the tools use it: DESCRIBE, the audio track chosen,
// SETUP over TCP interleaved (channels 0-1) or UDP (a port pair of our
// own), PLAY; then RTP packets in, keep-alives, and TEARDOWN at the end.
// With the back channel, its sendonly track is set up as well
// (interleaved channels 2-3, or a second UDP port pair) and Send() talks
// on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rtsp_client.h"
#include "udp_receiver.h"

class CRtspSession {
public:
    CRtspSession(const RtspUrl& url, RtspTransport transport, bool backChannel, int timeoutMs);
    ~CRtspSession();
    CRtspSession(const CRtspSession&) = delete;
    CRtspSession& operator=(const CRtspSession&) = delete;

    bool Open(std::string* error);
    // The track played, and (with the back channel) the one talked to.
    const SdpMedia& track() const { return track_; }
    const SdpMedia& talkTrack() const { return talkTrack_; }

    enum class Poll { kPacket, kNothing, kClosed };
    // The next RTP packet of the played track, waiting up to waitMs.
    Poll Next(int waitMs, std::string* packet, std::string* error);
    // Waits up to ms for something to read.
    void Wait(int ms);
    // One RTP packet on the back channel.
    bool Send(const uint8_t* packet, size_t size, std::string* error);
    void KeepAlive() { client_->KeepAlive(); }
    void Close() { client_->Teardown(); }
    // Where the stream is, after redirects (without credentials).
    std::string address() const { return client_->address(); }

private:
    // An even RTP port with the next one free for RTCP, as RFC 3550 asks.
    static bool OpenUdpPair(std::unique_ptr<CUdpReceiver>* rtp, std::unique_ptr<CUdpReceiver>* rtcp,
                            std::string* error);
    bool SetupTalk(const SdpMedia& talk, std::string* error);
    Poll NextUdp(int waitMs, std::string* packet, std::string* error);

    RtspUrl url_;
    RtspTransport transport_;
    bool backChannel_;
    std::unique_ptr<CRtspClient> client_;
    std::unique_ptr<CUdpReceiver> rtp_;
    std::unique_ptr<CUdpReceiver> rtcp_;
    // The back channel over UDP: our pair, and where the server takes it.
    std::unique_ptr<CUdpReceiver> talkRtp_;
    std::unique_ptr<CUdpReceiver> talkRtcp_;
    std::string talkAddress_;
    int talkPort_ = 0;
    SdpMedia track_;
    SdpMedia talkTrack_;
    std::string datagram_;
};

// The audio media to play: the first that is not a back channel (or, with
// only those, the first); null when there is none.
const SdpMedia* PlayedAudio(const CSdpDescription& sdp);
// The back channel's media (audio marked sendonly); null when none.
const SdpMedia* BackChannelAudio(const CSdpDescription& sdp);
