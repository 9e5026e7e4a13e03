#include "back_channel.h"

#include <algorithm>
#include <random>

#include "g711_encoder.h"
#include "hi_voice.h"

namespace {

constexpr uint64_t kPacketSamples = 160;  // 20 ms at 8 kHz
constexpr int kTimeoutMs = 5000;
constexpr uint64_t kAacFrameSamples = 1024;
constexpr int64_t kMsPerSecond = 1000;
// After the last packet's time, before a TEARDOWN: a camera plays what it
// holds, and a server may drop what is still on its way when torn down.
constexpr int64_t kTailMs = 200;
// A G.726-16 frame of the voice engine holds a multiple of 8 samples.
constexpr size_t kG726SampleStep = 8;
constexpr size_t kG726SamplesPerCode = 4;
constexpr size_t kFrameHeaderBytes = 4;

}  // namespace

CBackChannel::CBackChannel(const RtspUrl& url, RtspTransport transport)
    : url_(url), transport_(transport) {}

bool CBackChannel::Open(std::string* error) {
    session_ = std::make_unique<CRtspSession>(url_, transport_, true, kTimeoutMs);
    if (!session_->Open(error))
        return false;
    if (!ChooseBackChannelFormat(session_->talkTrack(), &format_)) {
        const SdpFormat& f = session_->talkTrack().formats.front();
        *error =
            url_.Public() + ": the back channel asks for " +
            (f.encoding.empty() ? "payload type " + std::to_string(f.payloadType) : f.encoding) +
            ", which qvtalk does not encode (PCMU, PCMA, G726-16, AAL2-G726-16, or "
            "MPEG4-GENERIC AAC-hbr of AAC-LC mono at 8 or 16 kHz)";
        return false;
    }
    samplesPerCode_ = IsG726(format_.codec) ? kG726SamplesPerCode : 1;
    std::random_device device;
    sequence_ = uint16_t(device());
    timestamp_ = device();
    ssrc_ = device();
    start_ = std::chrono::steady_clock::now();
    return true;
}

void CBackChannel::AddSpeech(const int16_t* samples, size_t count) {
    if (samplesPerCode_ == 1) {
        const std::vector<uint8_t> codes =
            EncodeG711(samples, count, format_.codec == BackChannelCodec::kPcma);
        AddCodes(codes.data(), codes.size());
        return;
    }
    if (encoder_.empty()) {
        encoder_.assign(HI_VOICE_STATE_SIZE_G726, 0);
        HI_VOICE_EncReset(encoder_.data(), HI_VOICE_CODEC_G726_16);
    }
    uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
    for (size_t at = 0; at < count; at += kPacketSamples) {
        int16_t piece[kPacketSamples] = {};
        const size_t n = std::min<size_t>(kPacketSamples, count - at);
        std::copy(samples + at, samples + at + n, piece);
        const size_t whole = (n + kG726SampleStep - 1) / kG726SampleStep * kG726SampleStep;
        if (HI_VOICE_EncodeFrame(encoder_.data(), piece, frame, int(whole)) != HI_VOICE_OK)
            return;  // cannot happen: whole is a count the encoder takes
        AddCodes(frame + kFrameHeaderBytes, whole / kG726SamplesPerCode);
    }
}

// The marker starts the talk spurt; in RFC 3640 it ends each access unit,
// so every AAC packet has it.
std::vector<uint8_t> CBackChannel::RtpHeader() const {
    const bool marker = packets_ == 0 || format_.codec == BackChannelCodec::kAac;
    return {0x80,
            uint8_t(format_.payloadType | (marker ? 0x80 : 0)),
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
}

bool CBackChannel::SendRtp(const std::vector<uint8_t>& packet, uint64_t samples,
                           std::string* error) {
    if (!session_->Send(packet.data(), packet.size(), error))
        return false;
    ++sequence_;
    timestamp_ += uint32_t(samples);
    samplesSent_ += samples;
    ++packets_;
    return true;
}

bool CBackChannel::SendPacket(size_t codes, std::string* error) {
    std::vector<uint8_t> packet = RtpHeader();
    const size_t header = packet.size();
    packet.insert(packet.end(), pending_.begin() + long(sent_),
                  pending_.begin() + long(sent_ + codes));
    if (format_.codec == BackChannelCodec::kG726Aal2)
        SwapG726CodeOrder(packet.data() + header, codes);
    if (!SendRtp(packet, SamplesOf(codes), error))
        return false;
    sent_ += codes;
    return true;
}

// RFC 3640's AAC-hbr: the AU headers' length in bits (16), one header (the
// unit's size in 13 bits, index 0), the unit.
bool CBackChannel::SendUnit(std::string* error) {
    const std::vector<uint8_t>& unit = units_.front();
    std::vector<uint8_t> packet = RtpHeader();
    const size_t size = unit.size();
    const uint8_t auHeaders[] = {0x00, 0x10, uint8_t(size >> 5), uint8_t((size & 0x1F) << 3)};
    packet.insert(packet.end(), auHeaders, auHeaders + sizeof auHeaders);
    packet.insert(packet.end(), unit.begin(), unit.end());
    if (!SendRtp(packet, kAacFrameSamples, error))
        return false;
    units_.pop_front();
    return true;
}

int64_t CBackChannel::SamplesPerMs() const {
    return format_.clockRate / kMsPerSecond;
}

int64_t CBackChannel::ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
}

bool CBackChannel::Pump(bool last, std::string* error) {
    const int64_t due = ElapsedMs() * SamplesPerMs();
    while (!units_.empty() && int64_t(samplesSent_) <= due) {
        if (!SendUnit(error))
            return false;
    }
    const size_t packetCodes = kPacketSamples / samplesPerCode_;
    // Real time: a packet goes when the sound before it has had its time.
    while (pending() >= packetCodes && int64_t(samplesSent_) <= due) {
        if (!SendPacket(packetCodes, error))
            return false;
    }
    if (last && pending() > 0 && pending() < packetCodes && int64_t(samplesSent_) <= due &&
        !SendPacket(pending(), error))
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
    return pending() == 0 && units_.empty() &&
           int64_t(samplesSent_) <= (ElapsedMs() - kTailMs) * SamplesPerMs();
}

void CBackChannel::Close() {
    if (session_)
        session_->Close();
}
