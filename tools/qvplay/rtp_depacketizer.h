// Turns RTP packets into frames for the decoder handle: AMR in the
// octet-aligned mode of RFC 4867, G.726-16, DVI4 and G.711 (PCMU, PCMA) as
// RFC 3551 gives them.
// Which packets, in which order, is the receiver's business (rtp_receiver.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media_frame.h"

enum class RtpPayload { kAuto, kAmr, kG726, kDvi4, kPcmu, kPcma };

// Parses "amr", "g726", "dvi4", "pcmu" or "pcma"; false for anything else.
bool ParseRtpPayloadName(const std::string& name, RtpPayload* out);

// The encoding RFC 3551 assigns a static payload type ("PCMU", "DVI4/8000",
// ...); null for the dynamic types 96..127 and for unassigned ones.
const char* StaticPayloadTypeName(uint8_t type);

struct RtpHeader {
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    size_t payloadBegin = 0;  // offsets into the packet
    size_t payloadEnd = 0;
};

// Checks the fixed header, CSRCs, extension and padding; false with a reason.
bool ParseRtpHeader(const uint8_t* packet, size_t length, RtpHeader* out, std::string* error);

class CRtpDepacketizer {
public:
    explicit CRtpDepacketizer(RtpPayload payload) : payload_(payload) {}

    // Appends the packet's frames to *frames. Returns false, with a reason,
    // for a packet that is not RTP or whose payload does not parse; the
    // frames of a bad packet are dropped whole.
    bool Push(const uint8_t* packet, size_t length, std::vector<MediaFrame>* frames,
              std::string* error);

    // The payload is named (by --codec, or by a static payload type seen).
    bool Known() const { return payload_ != RtpPayload::kAuto; }
    // Would a packet of this type be understood? False with the reason.
    bool Understands(uint8_t payloadType, std::string* error);

    // The next packet starts a new stream (a restart, a new source): its
    // first frame's time stamp is nextPts.
    void Rebase(int64_t nextPts);
    // The time stamp after the last frame given out.
    int64_t endPts() const { return endPts_; }

private:
    bool PushAmr(const uint8_t* p, size_t n, int64_t pts, std::vector<MediaFrame>* frames,
                 std::string* error);
    void PushG726(const uint8_t* p, size_t n, int64_t pts, std::vector<MediaFrame>* frames);
    void PushDvi4(const uint8_t* p, size_t n, int64_t pts, std::vector<MediaFrame>* frames);
    void PushG711(const uint8_t* p, size_t n, int64_t pts, std::vector<MediaFrame>* frames);

    RtpPayload payload_;
    bool started_ = false;
    uint32_t highestTimestamp_ = 0;  // the latest in stream order
    int64_t highestTicks_ = 0;       // its ticks since the stream's first packet
    int64_t basePts_ = kFirstPts;
    int64_t endPts_ = kFirstPts;
    std::vector<uint8_t> g726Carry_;  // an odd byte waiting for its pair
};
