// Turns RTP packets into frames for the decoder handle: AMR in the
// octet-aligned mode of RFC 4867, G.726-16 and DVI4 as RFC 3551 gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media_frame.h"

enum class RtpPayload { kAuto, kAmr, kG726, kDvi4 };

// Parses "amr", "g726" or "dvi4"; false for anything else.
bool ParseRtpPayloadName(const std::string& name, RtpPayload* out);

class CRtpDepacketizer {
public:
    explicit CRtpDepacketizer(RtpPayload payload) : payload_(payload) {}

    // Appends the packet's frames to *frames. Returns false, with a reason,
    // for a packet that is not RTP or whose payload does not parse; the
    // frames of a bad packet are dropped whole.
    bool Push(const uint8_t* packet, size_t length, std::vector<MediaFrame>* frames,
              std::string* error);

    uint64_t packets() const { return packets_; }
    uint64_t gaps() const { return gaps_; }  // packets missing by sequence number
    uint64_t duplicates() const { return duplicates_; }
    uint8_t payloadType() const { return payloadType_; }

private:
    bool PushAmr(const uint8_t* p, size_t n, int64_t pts, std::vector<MediaFrame>* frames,
                 std::string* error);
    void PushG726(const uint8_t* p, size_t n, int64_t pts, std::vector<MediaFrame>* frames);
    void PushDvi4(const uint8_t* p, size_t n, int64_t pts, std::vector<MediaFrame>* frames);

    RtpPayload payload_;
    bool started_ = false;
    uint16_t lastSeq_ = 0;
    uint32_t firstTimestamp_ = 0;
    uint8_t payloadType_ = 0;
    uint64_t packets_ = 0;
    uint64_t gaps_ = 0;
    uint64_t duplicates_ = 0;
    std::vector<uint8_t> g726Carry_;  // an odd byte waiting for its pair
};
