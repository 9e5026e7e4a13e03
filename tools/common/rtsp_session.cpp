/*
 * Runs one audio session over RTSP, from the server's description to the packets. Open picks the
 * tracks, sets each one up and starts play; after that Next hands out RTP packets of the played
 * track and Send puts packets on the back channel. Over TCP both share the connection held by
 * client_, while over UDP they use sockets of their own and client_ is polled only for its end.
 * Which receivers exist (rtp_, talkRtp_) steers the later calls, so Open has to succeed before
 * Next or Send is used.
 */
#include "rtsp_session.h"

#include <vector>

namespace {

// Channels 0 and 1 belong to the played track, so the back channel's RTP starts at 2.
constexpr int kTalkChannel = 2;
// The system picks each port, so a try is lost when it is odd or when its neighbour is taken.
constexpr int kPortTries = 32;

}  // namespace

// The result points into sdp and is valid only while sdp lives unchanged. With a sendonly track
// followed by a recvonly one, the second is returned; a lone sendonly track is returned as the
// fallback.
const SdpMedia* PlayedAudio(const CSdpDescription& sdp) {
    const SdpMedia* any = nullptr;
    for (const SdpMedia& m : sdp.media()) {
        if (m.kind != "audio")
            continue;
        if (m.direction != "sendonly")
            return &m;
        if (any == nullptr)
            any = &m;
    }
    return any;
}

const SdpMedia* BackChannelAudio(const CSdpDescription& sdp) {
    for (const SdpMedia& m : sdp.media()) {
        if (m.kind == "audio" && m.direction == "sendonly")
            return &m;
    }
    return nullptr;
}

// 65536 bytes hold the largest UDP datagram, so no RTP packet is cut short.
CRtspSession::CRtspSession(const RtspUrl& url, RtspTransport transport, bool backChannel,
                           int timeoutMs)
    : url_(url),
      transport_(transport),
      backChannel_(backChannel),
      client_(new CRtspClient(url, timeoutMs, backChannel)),
      datagram_(65536, '\0') {}

// Reached after Close() and after a failed Open() too, so Teardown can run twice on one client.
CRtspSession::~CRtspSession() {
    client_->Teardown();
}

// The outputs are set only on success. A pair such as 50000 and 50001 is accepted; a first port of
// 50001 is dropped for being odd.
bool CRtspSession::OpenUdpPair(std::unique_ptr<CUdpReceiver>* rtpOut,
                               std::unique_ptr<CUdpReceiver>* rtcpOut, std::string* error) {
    for (int i = 0; i < kPortTries; ++i) {
        auto rtp = std::make_unique<CUdpReceiver>();
        // Port 0 lets the system choose. If even that fails, another try would hardly fare better,
        // so the search ends here.
        if (rtp->Open("0.0.0.0", 0, error) != CUdpReceiver::OpenResult::kOpen)
            return false;
        const int port = rtp->LocalPort();
        if (port <= 0 || port % 2 != 0 || port >= 65535)
            continue;
        auto rtcp = std::make_unique<CUdpReceiver>();
        std::string why;
        // A taken neighbour costs only this try, so its reason goes to a local string and not to
        // the caller.
        if (rtcp->Open("0.0.0.0", port + 1, &why) != CUdpReceiver::OpenResult::kOpen)
            continue;
        *rtpOut = std::move(rtp);
        *rtcpOut = std::move(rtcp);
        return true;
    }
    *error = "no free pair of UDP ports for RTP and RTCP";
    return false;
}

// The back channel on the connection (TCP) or to the port the server names
// (UDP).
bool CRtspSession::SetupTalk(const SdpMedia& talk, std::string* error) {
    if (talk.formats.empty()) {
        *error = url_.Public() + ": the back channel lists no payload type";
        return false;
    }
    if (transport_ == RtspTransport::kTcp)
        return client_->Setup(talk.control, RtspTransport::kTcp, kTalkChannel, 0, error);
    // The pair is opened before SETUP because the request names our port. From here on talkRtp_ is
    // set, which is what makes Send use UDP.
    if (!OpenUdpPair(&talkRtp_, &talkRtcp_, error) ||
        !client_->Setup(talk.control, RtspTransport::kUdp, 0, talkRtp_->LocalPort(), error))
        return false;
    // Read right after this track's SETUP, since the same client may have set up the played track
    // before it.
    talkPort_ = client_->serverPort();
    talkAddress_ = client_->peerAddress();
    if (talkPort_ <= 0 || talkPort_ > 65535) {
        *error =
            url_.Public() + ": SETUP of the back channel over UDP: the reply names no server port";
        return false;
    }
    return true;
}

bool CRtspSession::Open(std::string* error) {
    CSdpDescription sdp;
    if (!client_->Describe(&sdp, error))
        return false;
    const SdpMedia* played = PlayedAudio(sdp);
    const SdpMedia* talk = backChannel_ ? BackChannelAudio(sdp) : nullptr;
    if (played == nullptr && talk == nullptr) {
        *error = url_.Public() + ": the stream has no audio track";
        return false;
    }
    // A back channel that was asked for is required, even when there is a track to play.
    if (backChannel_ && talk == nullptr) {
        *error = url_.Public() + ": the server offers no back channel (no sendonly audio track)";
        return false;
    }
    // Both point into the same list, so equal pointers mean one track: the server has only
    // sendonly audio. It is then used for talking alone, and rtp_ stays null.
    if (played == talk)
        played = nullptr;
    if (played != nullptr && played->formats.empty()) {
        *error = url_.Public() + ": the audio track lists no payload type";
        return false;
    }
    if (played != nullptr && transport_ == RtspTransport::kUdp &&
        !OpenUdpPair(&rtp_, &rtcp_, error))
        return false;
    if (played != nullptr) {
        // Copied because sdp, which played points into, ends with this method.
        track_ = *played;
        if (!client_->Setup(played->control, transport_, 0, rtp_ ? rtp_->LocalPort() : 0, error))
            return false;
    }
    if (talk != nullptr) {
        talkTrack_ = *talk;
        if (!SetupTalk(*talk, error))
            return false;
    }
    return client_->Play(error);
}

CRtspSession::Poll CRtspSession::NextUdp(int waitMs, std::string* packet, std::string* error) {
    // RTCP, and what the server may send to the back channel's ports.
    uint8_t discard[2048];
    // Emptied on each call so that unread datagrams don't pile up; receivers that were not opened
    // are null and skipped.
    for (CUdpReceiver* passed : {rtcp_.get(), talkRtp_.get(), talkRtcp_.get()}) {
        while (passed != nullptr && passed->Receive(discard, sizeof discard) >= 0) {
        }
    }
    // The connection only carries replies to keep-alives now; its end is
    // the end of the session.
    InterleavedPacket interleaved;
    // With a wait of 0 this takes whatever has arrived and never delays the RTP read below.
    for (;;) {
        const CRtspClient::Poll p = client_->Next(0, &interleaved, error);
        if (p == CRtspClient::Poll::kClosed)
            return Poll::kClosed;
        if (p == CRtspClient::Poll::kNothing)
            break;
    }
    if (!rtp_)
        return Poll::kNothing;  // a back channel alone: nothing is played
    auto* bytes = reinterpret_cast<uint8_t*>(&datagram_[0]);
    // A datagram already queued is returned at once; the wait is spent only when there is none.
    long n = rtp_->Receive(bytes, datagram_.size());
    if (n < 0 && rtp_->Wait(waitMs))
        n = rtp_->Receive(bytes, datagram_.size());
    if (n < 0)
        return Poll::kNothing;
    packet->assign(datagram_, 0, size_t(n));
    return Poll::kPacket;
}

CRtspSession::Poll CRtspSession::Next(int waitMs, std::string* packet, std::string* error) {
    if (transport_ == RtspTransport::kUdp)
        return NextUdp(waitMs, packet, error);
    InterleavedPacket interleaved;
    // Only the first read may wait. If waitMs is 100 and a packet of another channel arrives after
    // 60 ms, the next read waits 0 ms, so the call never adds a second full wait.
    for (int budget = waitMs;;) {
        const CRtspClient::Poll p = client_->Next(budget, &interleaved, error);
        if (p == CRtspClient::Poll::kClosed)
            return Poll::kClosed;
        if (p == CRtspClient::Poll::kNothing)
            return Poll::kNothing;
        if (interleaved.channel == 0) {
            *packet = std::move(interleaved.bytes);
            return Poll::kPacket;
        }
        budget = 0;  // RTCP and the back channel's reports: passed over
    }
}

bool CRtspSession::Send(const uint8_t* packet, size_t size, std::string* error) {
    if (talkRtp_)
        return talkRtp_->SendTo(talkAddress_, talkPort_, packet, size, error);
    return client_->SendInterleaved(kTalkChannel, packet, size, error);
}

void CRtspSession::Wait(int ms) {
    // Without rtp_ (TCP, or a back channel alone) the connection is the only thing to wait on.
    if (rtp_) {
        rtp_->Wait(ms);
    } else {
        client_->Wait(ms);
    }
}
