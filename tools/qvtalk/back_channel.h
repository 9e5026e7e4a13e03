// The ONVIF back channel of an RTSP server: qvtalk's sound as RTP packets
// of 20 ms in the codec the server's sendonly track asks for (PCMU, PCMA
// or G.726-16 in either bit order), sent on the RTSP connection or over UDP
// at the pace they were spoken.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "back_channel_format.h"
#include "rtsp_session.h"

class CBackChannel {
public:
    // transport: the packets go on the RTSP connection (TCP) or to the
    // server's UDP port.
    CBackChannel(const RtspUrl& url, RtspTransport transport);

    // Connects and sets the channel up; false with the reason.
    bool Open(std::string* error);
    const BackChannelFormat& format() const { return format_; }
    // Sound in samples of count bytes of codes (G.711, G.726).
    uint64_t SamplesOf(size_t codes) const { return codes * samplesPerCode_; }

    // Codes to send, in the track's codec (G.726 in the voice engine's
    // order, whichever the track asks for); whole packets go out when their
    // time comes.
    void AddCodes(const uint8_t* codes, size_t count) {
        pending_.insert(pending_.end(), codes, codes + count);
    }
    // One AAC access unit (1024 samples at the track's rate), sent in a
    // packet of its own when its time comes.
    void AddUnit(const uint8_t* unit, size_t length) { units_.emplace_back(unit, unit + length); }
    // Speech (8 kHz) encoded here, all of it: a G.726 tail is filled with
    // silence to a whole code byte pair (at most 7 samples).
    void AddSpeech(const int16_t* samples, size_t count);
    // Sends the packets whose time has come; false with the reason when
    // the connection fails. last: also a short final packet.
    bool Pump(bool last, std::string* error);
    // Code bytes added and not yet sent.
    size_t pending() const { return pending_.size() - sent_; }
    // All sent, and the last packet's sound has had its time: the server
    // has had it whole before a TEARDOWN.
    bool Done() const;
    void Close();

    uint64_t packets() const { return packets_; }
    uint64_t samplesSent() const { return samplesSent_; }

private:
    std::vector<uint8_t> RtpHeader() const;
    bool SendRtp(const std::vector<uint8_t>& packet, uint64_t samples, std::string* error);
    bool SendPacket(size_t codes, std::string* error);
    bool SendUnit(std::string* error);
    int64_t SamplesPerMs() const;
    int64_t ElapsedMs() const;

    RtspUrl url_;
    RtspTransport transport_;
    std::unique_ptr<CRtspSession> session_;
    BackChannelFormat format_;
    size_t samplesPerCode_ = 1;
    std::vector<uint8_t> encoder_;  // the G.726 encoder's state
    uint16_t sequence_ = 0;
    uint32_t timestamp_ = 0;
    uint32_t ssrc_ = 0;
    std::vector<uint8_t> pending_;
    size_t sent_ = 0;  // of pending_
    std::deque<std::vector<uint8_t>> units_;
    uint64_t packets_ = 0;
    uint64_t samplesSent_ = 0;
    std::chrono::steady_clock::time_point start_;
};
