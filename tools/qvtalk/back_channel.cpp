#include "back_channel.h"

#include <random>

#include "g711_encoder.h"

namespace {

constexpr size_t kPacketSamples = 160;  // 20 ms at 8 kHz
constexpr int kTimeoutMs = 5000;
constexpr int64_t kSamplesPerMs = 8;
// After the last packet's time, before a TEARDOWN: a camera plays what it
// holds, and a server may drop what is still on its way when torn down.
constexpr int64_t kTailMs = 200;

}  // namespace

CBackChannel::CBackChannel(const RtspUrl& url) : url_(url) {}

bool CBackChannel::Open(std::string* error) {
    session_ = std::make_unique<CRtspSession>(url_, RtspTransport::kTcp, true, kTimeoutMs);
    if (!session_->Open(error))
        return false;
    for (const SdpFormat& f : session_->talkTrack().formats) {
        const bool mu = f.encoding == "PCMU" || (f.encoding.empty() && f.payloadType == 0);
        const bool a = f.encoding == "PCMA" || (f.encoding.empty() && f.payloadType == 8);
        if ((!mu && !a) || (f.clockRate != 0 && f.clockRate != 8000))
            continue;
        aLaw_ = a;
        payloadType_ = uint8_t(f.payloadType);
        codec_ = a ? "PCMA/8000" : "PCMU/8000";
        std::random_device device;
        sequence_ = uint16_t(device());
        timestamp_ = device();
        ssrc_ = device();
        start_ = std::chrono::steady_clock::now();
        return true;
    }
    const SdpFormat& f = session_->talkTrack().formats.front();
    *error = url_.Public() + ": the back channel asks for " +
             (f.encoding.empty() ? "payload type " + std::to_string(f.payloadType) : f.encoding) +
             ", which qvtalk does not encode (PCMU, PCMA)";
    return false;
}

bool CBackChannel::SendPacket(size_t count, std::string* error) {
    const std::vector<uint8_t> codes = EncodeG711(pending_.data() + sent_, count, aLaw_);
    std::vector<uint8_t> packet = {0x80,
                                   uint8_t(payloadType_ | (packets_ == 0 ? 0x80 : 0)),
                                   uint8_t(sequence_ >> 8),
                                   uint8_t(sequence_),
                                   uint8_t(timestamp_ >> 24),
                                   uint8_t(timestamp_ >> 16),
                                   uint8_t(timestamp_ >> 8),
                                   uint8_t(timestamp_),
                                   uint8_t(ssrc_ >> 24),
                                   uint8_t(ssrc_ >> 16),
                                   uint8_t(ssrc_ >> 8),
                                   uint8_t(ssrc_)};
    packet.insert(packet.end(), codes.begin(), codes.end());
    if (!session_->Send(packet.data(), packet.size(), error))
        return false;
    ++sequence_;
    timestamp_ += uint32_t(count);
    sent_ += count;
    samplesSent_ += count;
    ++packets_;
    return true;
}

bool CBackChannel::Pump(bool last, std::string* error) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start_)
                             .count();
    // Real time: a packet goes when the sound before it has had its time.
    while (pending() >= kPacketSamples && int64_t(samplesSent_) <= elapsed * kSamplesPerMs) {
        if (!SendPacket(kPacketSamples, error))
            return false;
    }
    if (last && pending() > 0 && pending() < kPacketSamples &&
        int64_t(samplesSent_) <= elapsed * kSamplesPerMs && !SendPacket(pending(), error))
        return false;
    if (sent_ > 0 && sent_ == pending_.size()) {
        pending_.clear();
        sent_ = 0;
    }
    // The forward track, RTCP and the server's replies are read and
    // passed over.
    std::string packet;
    CRtspSession::Poll p;
    while ((p = session_->Next(0, &packet, error)) == CRtspSession::Poll::kPacket) {
    }
    if (p == CRtspSession::Poll::kClosed)
        return false;
    session_->KeepAlive();
    return true;
}

bool CBackChannel::Done() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start_)
                             .count();
    return pending() == 0 && int64_t(samplesSent_) <= (elapsed - kTailMs) * kSamplesPerMs;
}

void CBackChannel::Close() {
    if (session_)
        session_->Close();
}
