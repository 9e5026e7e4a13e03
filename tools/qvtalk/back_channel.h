// The ONVIF back channel of an RTSP server: qvtalk's sound as RTP packets
// of 20 ms in the codec the server's sendonly track asks for (PCMU or
// PCMA), sent on the RTSP connection at the pace they were spoken.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtsp_session.h"

class CBackChannel {
public:
    explicit CBackChannel(const RtspUrl& url);

    // Connects and sets the channel up; false with the reason.
    bool Open(std::string* error);
    // "PCMU/8000" for the summary.
    const std::string& codec() const { return codec_; }

    // Sound to send (8 kHz); whole packets go out when their time comes.
    void Add(const int16_t* samples, size_t count) {
        pending_.insert(pending_.end(), samples, samples + count);
    }
    // Sends the packets whose time has come; false with the reason when
    // the connection fails. last: also a short final packet.
    bool Pump(bool last, std::string* error);
    // Samples added and not yet sent.
    size_t pending() const { return pending_.size() - sent_; }
    // All sent, and the last packet's sound has had its time: the server
    // has had it whole before a TEARDOWN.
    bool Done() const;
    void Close();

    uint64_t packets() const { return packets_; }
    uint64_t samplesSent() const { return samplesSent_; }

private:
    bool SendPacket(size_t count, std::string* error);

    RtspUrl url_;
    std::unique_ptr<CRtspSession> session_;
    std::string codec_;
    bool aLaw_ = false;
    uint8_t payloadType_ = 0;
    uint16_t sequence_ = 0;
    uint32_t timestamp_ = 0;
    uint32_t ssrc_ = 0;
    std::vector<int16_t> pending_;
    size_t sent_ = 0;  // of pending_
    uint64_t packets_ = 0;
    uint64_t samplesSent_ = 0;
    std::chrono::steady_clock::time_point start_;
};
