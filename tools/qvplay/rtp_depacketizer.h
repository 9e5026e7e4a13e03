// Turns RTP packets into frames for the decoder handle: AMR in the
// octet-aligned mode of RFC 4867, G.726-16, DVI4 and G.711 (PCMU, PCMA) as
// RFC 3551 gives them, and AAC in RFC 3640's mpeg4-generic, each access
// unit behind an ADTS header made from the stream's config.
// Which packets, in which order, is the receiver's business (rtp_receiver.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aac_config.h"
#include "media_frame.h"

enum class RtpPayload { kAuto, kAmr, kG726, kDvi4, kPcmu, kPcma, kAac };

// How mpeg4-generic lays out its AU headers (the fmtp's sizeLength,
// indexLength, indexDeltaLength); AAC-hbr's by default.
struct AacRtpLayout {
    int sizeLength = 13;
    int indexLength = 3;
    int indexDeltaLength = 3;
};

// Parses "amr", "g726", "dvi4", "pcmu", "pcma" or "aac"; false for anything else.
bool ParseRtpPayloadName(const std::string& name, RtpPayload* out);

// The encoding RFC 3551 assigns a static payload type ("PCMU", "DVI4/8000",
// ...); null for the dynamic types 96..127 and for unassigned ones.
const char* StaticPayloadTypeName(uint8_t type);

struct RtpHeader {
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    bool marker = false;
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

    // The stream is AAC with this config, its AU headers laid out so, on an
    // RTP clock of clockRate Hz (0: the config's rate).
    void SetAac(const AacConfig& config, const AacRtpLayout& layout, int clockRate);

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
    bool PushAac(const RtpHeader& h, const uint8_t* p, size_t n, int64_t ticks,
                 std::vector<MediaFrame>* frames, std::string* error);
    // Whether the packet carries the next piece of the access unit being
    // put together; adds it, and the whole unit once it is there.
    bool ContinuesFragment(const RtpHeader& h, size_t unitBytes, const uint8_t* data, size_t length,
                           int64_t ticks, std::vector<MediaFrame>* frames, std::string* error);
    void AddAacUnit(const uint8_t* unit, size_t length, int64_t ticks,
                    std::vector<MediaFrame>* frames);

    RtpPayload payload_;
    bool started_ = false;
    uint32_t highestTimestamp_ = 0;  // the latest in stream order
    int64_t highestTicks_ = 0;       // its ticks since the stream's first packet
    int64_t basePts_ = kFirstPts;
    int64_t endPts_ = kFirstPts;
    std::vector<uint8_t> g726Carry_;  // an odd byte waiting for its pair
    int clockRate_ = kSamplesPerMs * 1000;
    AacConfig aac_;
    AacRtpLayout aacLayout_;
    // An access unit that came in fragments, so far.
    std::vector<uint8_t> fragment_;
    size_t fragmentBytes_ = 0;  // the whole unit's
    uint32_t fragmentTimestamp_ = 0;
    uint16_t fragmentSequence_ = 0;  // of its last piece
};
