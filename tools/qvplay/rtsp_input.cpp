/*
 * Chooses a playable format from the session's audio track and runs its packets through one
 * receiver to the player. Start opens the session and creates the receiver, so it has to succeed
 * before Pump. Each Pump then reopens a lost session when its time has come, reads packets, checks
 * for silence, and releases and hands over frames. The session is replaced on a reconnect while
 * the receiver stays, so counts and time stamps carry on. retryAtMs_ tells the two states apart:
 * negative while connected, else the time of the next attempt.
 */
#include "rtsp_input.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "rtp_input.h"

namespace {

constexpr int kTimeoutMs = 5000;
constexpr int kFirstBackoffMs = 1000;
constexpr int kLongestBackoffMs = 8000;
constexpr int kPacketsPerPass = 50;

}  // namespace

bool PayloadOfSdpFormat(const SdpFormat& f, RtpPayload* payload, AacTrack* aac, std::string* why) {
    const struct {
        const char* encoding;
        int staticType;
        int clockRate;
        RtpPayload payload;
    } kKnown[] = {
        {"PCMU", 0, 8000, RtpPayload::kPcmu},     {"PCMA", 8, 8000, RtpPayload::kPcma},
        {"DVI4", 5, 8000, RtpPayload::kDvi4},     {"AMR", -1, 8000, RtpPayload::kAmr},
        {"G726-16", -1, 8000, RtpPayload::kG726},
    };
    std::string encoding = f.encoding;
    // A format without a name takes that of its static type, cut at the slash to match the table:
    // "DVI4/8000" becomes "DVI4".
    if (encoding.empty() && f.payloadType < 96) {
        const char* name = StaticPayloadTypeName(uint8_t(f.payloadType));
        encoding = name != nullptr ? name : "";
        encoding = encoding.substr(0, encoding.find('/'));
    }
    for (const auto& k : kKnown) {
        const bool named = encoding == k.encoding;
        if (!named && !(f.encoding.empty() && f.payloadType == k.staticType))
            continue;
        // A clock rate of 0 means none was given, and passes.
        if (f.clockRate != 0 && f.clockRate != k.clockRate) {
            *why = encoding + " at " + std::to_string(f.clockRate) + " Hz (qvplay plays it at " +
                   std::to_string(k.clockRate) + " Hz only)";
            return false;
        }
        // A missing octet-align is refused as well, since RFC 4867 makes bandwidth-efficient the
        // default.
        if (k.payload == RtpPayload::kAmr) {
            const auto octet = f.parameters.find("octet-align");
            if (octet == f.parameters.end() || octet->second != "1") {
                *why = "AMR in the bandwidth-efficient mode (qvplay plays octet-align=1)";
                return false;
            }
        }
        *payload = k.payload;
        return true;
    }
    if (encoding == "MPEG4-GENERIC") {
        if (!AacTrackOfSdpFormat(f, aac, why))
            return false;
        *payload = RtpPayload::kAac;
        return true;
    }
    *why = (encoding.empty() ? "payload type " + std::to_string(f.payloadType) : encoding) +
           ", which the library does not decode";
    return false;
}

// options_ is kept as a reference, so the caller's Options must outlive this object. Any transport
// other than "udp" means TCP.
CRtspInput::CRtspInput(const RtspUrl& url, const Options& o)
    : url_(url),
      options_(o),
      transport_(o.transport == "udp" ? RtspTransport::kUdp : RtspTransport::kTcp),
      idleMs_(o.idleSeconds * 1000.0) {}

// The first playable format in the track's order wins; if there is none, the error gives the
// reason of the last one refused. On the first call receiver_ is still null, and Start sets it up
// afterwards.
bool CRtspInput::Open(std::string* error) {
    session_ = std::make_unique<CRtspSession>(url_, transport_, false, kTimeoutMs);
    if (!session_->Open(error))
        return false;
    const SdpMedia& track = session_->track();
    std::string why;
    for (const SdpFormat& f : track.formats) {
        RtpPayload payload;
        if (PayloadOfSdpFormat(f, &payload, &aac_, &why)) {
            // The receiver's depacketizer was built for payload_, so a reconnect can't switch to
            // another codec.
            if (receiver_ && payload != payload_) {
                *error = url_.Public() + ": the stream changed its codec";
                return false;
            }
            payload_ = payload;
            // The AAC config may differ after a reconnect, so the receiver gets it anew.
            if (receiver_ && payload_ == RtpPayload::kAac)
                receiver_->SetAac(aac_.config, aac_.layout, aac_.clockRate);
            address_ = session_->address();
            description_ =
                (f.encoding.empty() ? std::string(StaticPayloadTypeName(uint8_t(f.payloadType)))
                                    : f.encoding + "/" + std::to_string(f.clockRate)) +
                (transport_ == RtspTransport::kTcp ? " over TCP" : " over UDP");
            return true;
        }
    }
    *error = url_.Public() + ": the audio track is " + why;
    return false;
}

bool CRtspInput::Start(std::string* error) {
    if (!Open(error))
        return false;
    receiver_ = std::make_unique<CRtpReceiver>(payload_, options_.reorderMs);
    if (payload_ == RtpPayload::kAac)
        receiver_->SetAac(aac_.config, aac_.layout, aac_.clockRate);
    return true;
}

void CRtspInput::Say(const std::string& message) {
    if (message != lastSaid_)
        std::fprintf(stderr, "\nqvplay: %s\n", message.c_str());
    lastSaid_ = message;
}

// Flushes the receiver at once, so the held packets' frames play before the break; they wait in
// frames_ for the caller's Hand. Then it either ends the input or sets the time of the next
// attempt.
void CRtspInput::Lost(int64_t nowMs, const std::string& why) {
    session_.reset();
    std::string error;
    receiver_->Flush(nowMs, &frames_, &error);
    if (!options_.reconnect) {
        // A server that ends the session at the end of its stream ends ours.
        finished_ = true;
        error_ = why;
        return;
    }
    // A loss at 10000 ms sets the retry for 11000; if that fails at 11000, the wait doubles to
    // 2000 and the next is at 13000. From 8000 ms on it no longer grows.
    backoffMs_ = backoffMs_ == 0 ? kFirstBackoffMs : std::min(backoffMs_ * 2, kLongestBackoffMs);
    retryAtMs_ = nowMs + backoffMs_;
    Say(why + "; asking again in " + std::to_string(backoffMs_ / 1000) + " s");
}

void CRtspInput::Pump(int64_t nowMs, CPlayer& player) {
    if (retryAtMs_ >= 0) {
        // Nothing is left to release during the wait: Lost flushed the receiver, and that pass
        // handed the frames over.
        if (nowMs < retryAtMs_)
            return;
        std::string error;
        if (!Open(&error)) {
            Lost(nowMs, error);
            Hand(nowMs, player);
            return;
        }
        retryAtMs_ = -1;
        ++reconnects_;
        // Both clocks start afresh, or the time spent disconnected would count as silence and end
        // the stream.
        lastPacketMs_ = nowMs;
        openedAtMs_ = nowMs;
        packetSinceOpen_ = false;
        Say("the stream is back (" + description_ + ")");
    }
    // Start has no clock, so the first pass stands in for the time of opening.
    if (openedAtMs_ < 0)
        openedAtMs_ = nowMs;
    for (int i = 0; i < kPacketsPerPass && session_; ++i) {
        std::string error;
        const CRtspSession::Poll p = session_->Next(0, &packet_, &error);
        if (p == CRtspSession::Poll::kClosed) {
            Lost(nowMs, error);
            break;
        }
        if (p == CRtspSession::Poll::kNothing)
            break;
        lastPacketMs_ = nowMs;
        packetSinceOpen_ = true;
        // Only a packet resets the wait, not a successful Open; a server that answers but sends
        // nothing is asked less and less often.
        backoffMs_ = 0;
        if (!receiver_->Push(reinterpret_cast<const uint8_t*>(packet_.data()), packet_.size(),
                             nowMs, &error))
            Say(error);
    }
    // PLAY was answered, but nothing comes: over UDP, most likely a
    // firewall or a NAT on the way.
    if (session_ && !packetSinceOpen_ && nowMs - openedAtMs_ > kTimeoutMs) {
        const std::string why =
            url_.Public() + ": no RTP came within " + std::to_string(kTimeoutMs / 1000) + " s" +
            (transport_ == RtspTransport::kUdp ? " (a firewall on the way? --transport=tcp passes)"
                                               : "");
        // With reconnect, a silent session counts as a lost one and is opened again after the
        // wait.
        if (options_.reconnect) {
            Lost(nowMs, why);
        } else {
            failed_ = true;
            error_ = why;
        }
    }
    // Lost may have dropped the session earlier in this pass.
    if (session_)
        session_->KeepAlive();
    std::string error;
    receiver_->Release(nowMs, &frames_, &error);
    // A stream that stops sending has ended (a camera seldom does; a
    // served file does at its end): what was held goes out.
    if (session_ && lastPacketMs_ >= 0 && double(nowMs - lastPacketMs_) > idleMs_ && !finished_) {
        finished_ = true;
        receiver_->Flush(nowMs, &frames_, &error);
        session_->Close();
    }
    if (!error.empty())
        Say(error);
    // Also reached after a loss in this pass, so the flushed frames and events get to the player.
    Hand(nowMs, player);
}

void CRtspInput::Hand(int64_t nowMs, CPlayer& player) {
    HandToPlayer(&frames_, receiver_.get(), nowMs, player);
}

// Between sessions there is nothing to wait on, so it sleeps to keep the run loop from spinning.
void CRtspInput::Wait(int ms) {
    if (session_ && retryAtMs_ < 0) {
        session_->Wait(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
