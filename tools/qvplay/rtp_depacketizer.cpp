/*
 * Turns RTP packets into frames for the decoder, stamped in milliseconds. Push reads the header,
 * settles the codec if it is still open, extends the 32-bit time stamp to a running tick count and
 * hands the payload to the splitter for that codec, which appends to the caller's list. Some state
 * lives from packet to packet: the highest time stamp, an odd G.726 byte and an unfinished AAC
 * unit, so packets should come in sequence order. Rebase drops that state when a stream starts
 * anew, and AAC needs SetAac before its first packet.
 */
#include "rtp_depacketizer.h"

#include <algorithm>

namespace {

// Static payload types of RFC 3551 that are found by themselves.
constexpr uint8_t kPcmuStaticType = 0;
constexpr uint8_t kDvi4StaticType = 5;  // DVI4 at 8000 Hz
constexpr uint8_t kPcmaStaticType = 8;
constexpr size_t kG726ChunkBytes = 80;  // 320 samples: one output buffer
constexpr size_t kRtpHeaderBytes = 12;
constexpr size_t kMaxVoicePayload = 510;

}  // namespace

// Names must match exactly, in lower case. An unknown name leaves *out untouched.
bool ParseRtpPayloadName(const std::string& name, RtpPayload* out) {
    if (name == "amr") {
        *out = RtpPayload::kAmr;
    } else if (name == "g726" || name == "g726-16") {
        *out = RtpPayload::kG726;
    } else if (name == "dvi4") {
        *out = RtpPayload::kDvi4;
    } else if (name == "pcmu") {
        *out = RtpPayload::kPcmu;
    } else if (name == "pcma") {
        *out = RtpPayload::kPcma;
    } else if (name == "aac") {
        *out = RtpPayload::kAac;
    } else {
        return false;
    }
    return true;
}

// Null for types past the table and for its gaps, such as 27; Understands then asks for --codec
// instead of naming a codec it cannot play.
const char* StaticPayloadTypeName(uint8_t type) {
    static const char* const kNames[35] = {
        "PCMU",  "reserved", "reserved",   "GSM",        "G723",  "DVI4/8000", "DVI4/16000",
        "LPC",   "PCMA",     "G722",       "L16/2",      "L16/1", "QCELP",     "CN",
        "MPA",   "G728",     "DVI4/11025", "DVI4/22050", "G729",  nullptr,     nullptr,
        nullptr, nullptr,    nullptr,      nullptr,      "CelB",  "JPEG",      nullptr,
        "nv",    nullptr,    nullptr,      "H261",       "MPV",   "MP2T",      "H263"};
    return type < 35 ? kNames[type] : nullptr;
}

// Writes *out only on success. The payload bounds it gives are offsets into the packet, and they
// may be equal: an empty payload passes.
bool ParseRtpHeader(const uint8_t* p, size_t n, RtpHeader* out, std::string* error) {
    if (n < kRtpHeaderBytes || (p[0] >> 6) != 2) {
        *error = "not an RTP packet";
        return false;
    }
    // The low four bits count contributing sources of 4 bytes each, so two of them make the header
    // 20 bytes long. Nothing is read there before the length is checked, below or in the extension
    // branch.
    size_t header = kRtpHeaderBytes + 4 * size_t(p[0] & 0x0F);
    if (p[0] & 0x10) {  // header extension: 4 bytes, then its length in words
        if (n < header + 4) {
            *error = "RTP header extension cut short";
            return false;
        }
        // The length leaves out the extension's own first 4 bytes: a value of 2 adds 12 in all.
        header += 4 + 4 * size_t(p[header + 2] << 8 | p[header + 3]);
    }
    size_t end = n;
    // The last byte says how many bytes of padding there are, itself included. The minimum keeps a
    // count larger than the packet from wrapping end around; end becomes 0 and the next check
    // refuses the packet.
    if (p[0] & 0x20)
        end -= std::min<size_t>(end, p[n - 1]);  // padding
    if (header > end) {
        *error = "RTP packet shorter than its header";
        return false;
    }
    out->payloadType = p[1] & 0x7F;
    out->marker = (p[1] & 0x80) != 0;
    out->sequence = uint16_t(p[2] << 8 | p[3]);
    out->timestamp = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
    out->ssrc = uint32_t(p[8]) << 24 | uint32_t(p[9]) << 16 | uint32_t(p[10]) << 8 | p[11];
    out->payloadBegin = header;
    out->payloadEnd = end;
    return true;
}

// Once payload_ is set, every payload type passes and is read as that codec. Only while it is
// kAuto does the type decide, and the first one known fixes the choice for the packets after it.
bool CRtpDepacketizer::Understands(uint8_t type, std::string* error) {
    if (payload_ != RtpPayload::kAuto)
        return true;
    const struct {
        uint8_t type;
        RtpPayload payload;
    } kFound[] = {{kPcmuStaticType, RtpPayload::kPcmu},
                  {kDvi4StaticType, RtpPayload::kDvi4},
                  {kPcmaStaticType, RtpPayload::kPcma}};
    for (const auto& found : kFound) {
        if (type == found.type) {
            payload_ = found.payload;
            return true;
        }
    }
    if (const char* name = StaticPayloadTypeName(type)) {
        *error = "RTP payload type " + std::to_string(type) + " is " + name +
                 " (RFC 3551), which qvplay does not play: it plays amr, g726, dvi4, pcmu and "
                 "pcma";
    } else {
        *error = "RTP payload type " + std::to_string(type) +
                 " is dynamic: name its codec with --codec amr|g726|dvi4|pcmu|pcma";
    }
    return false;
}

// Fixing payload_ here is what lets AAC through, since no static type leads to it. A clock rate of
// zero or less stands for not given, and the sample rate takes its place.
void CRtpDepacketizer::SetAac(const AacConfig& config, const AacRtpLayout& layout, int clockRate) {
    payload_ = RtpPayload::kAac;
    aac_ = config;
    aacLayout_ = layout;
    clockRate_ = clockRate > 0 ? clockRate : config.sampleRate;
}

// The next packet will get nextPts whatever its own time stamp says. The held bytes belong to the
// stream before and would otherwise be joined to the new one's first data.
void CRtpDepacketizer::Rebase(int64_t nextPts) {
    started_ = false;
    basePts_ = nextPts;
    g726Carry_.clear();
    fragment_.clear();
}

bool CRtpDepacketizer::Push(const uint8_t* p, size_t n, std::vector<MediaFrame>* frames,
                            std::string* error) {
    RtpHeader h;
    if (!ParseRtpHeader(p, n, &h, error) || !Understands(h.payloadType, error))
        return false;
    // The first packet is tick 0, so its time is basePts_.
    if (!started_) {
        started_ = true;
        highestTimestamp_ = h.timestamp;
        highestTicks_ = 0;
    }
    // The 32-bit clock extended by its wraps, as sequence numbers are: the
    // signed distance from the highest time stamp seen, so a stream runs on
    // past 2^31 and 2^32 ticks and a late packet falls back in its place.
    const int64_t ticks = highestTicks_ + int32_t(h.timestamp - highestTimestamp_);
    // From 0xFFFFFF00 to 0x40 the signed distance is 320 ticks forward, across the wrap. A packet
    // 160 ticks late gets a lower count but does not move the highest one back.
    if (ticks > highestTicks_) {
        highestTicks_ = ticks;
        highestTimestamp_ = h.timestamp;
    }
    // Worked out from the whole tick count, not added up packet by packet, so rounding cannot
    // build up. At 8000 Hz, 320 ticks are 40 ms.
    const int64_t pts = basePts_ + ticks * 1000 / clockRate_;
    // The list may already hold frames; only those added by this packet are to move endPts_, which
    // takes the latest end so that a late packet cannot pull it back.
    const size_t before = frames->size();
    bool ok = true;
    switch (payload_) {
        case RtpPayload::kAmr:
            ok = PushAmr(p + h.payloadBegin, h.payloadEnd - h.payloadBegin, pts, frames, error);
            break;
        case RtpPayload::kG726:
            PushG726(p + h.payloadBegin, h.payloadEnd - h.payloadBegin, pts, frames);
            break;
        case RtpPayload::kAac:
            // AAC gets ticks, not milliseconds: it places each unit in ticks first and converts
            // last.
            ok =
                PushAac(h, p + h.payloadBegin, h.payloadEnd - h.payloadBegin, ticks, frames, error);
            break;
        case RtpPayload::kPcmu:
        case RtpPayload::kPcma:
            PushG711(p + h.payloadBegin, h.payloadEnd - h.payloadBegin, pts, frames);
            break;
        // DVI4 ends up here; kAuto cannot, as Understands has replaced it by now.
        default:
            PushDvi4(p + h.payloadBegin, h.payloadEnd - h.payloadBegin, pts, frames);
            break;
    }
    for (size_t i = before; i < frames->size(); ++i)
        endPts_ = std::max(endPts_, (*frames)[i].pts + (*frames)[i].durationMs);
    return ok;
}

bool CRtpDepacketizer::PushAmr(const uint8_t* p, size_t n, int64_t pts,
                               std::vector<MediaFrame>* frames, std::string* error) {
    // CMR byte, then one TOC byte per frame (F bit set while more follow), then the frames.
    size_t tocEnd = 1;
    // Stops at the first entry with its F bit clear, which is the last one. Running into the end
    // of the payload means that entry is missing.
    while (tocEnd < n && (p[tocEnd] & 0x80))
        ++tocEnd;
    if (tocEnd >= n) {
        *error = "AMR payload without a complete table of contents";
        return false;
    }
    ++tocEnd;
    // Frames are gathered aside first, so a payload that turns out too short adds none at all.
    std::vector<MediaFrame> parsed;
    size_t data = tocEnd;
    for (size_t i = 1; i < tocEnd; ++i) {
        // An entry of 0xBC has F set and type 7; masked with 0x7C below, it is stored as 0x3C.
        const int type = (p[i] >> 3) & 0x0F;
        const size_t size = size_t(kAmrStoragePayloadBytes[type]);
        if (data + size > n) {
            *error = "AMR payload shorter than its table of contents";
            return false;
        }
        MediaFrame f;
        f.bytes.push_back(uint8_t(p[i] & 0x7C));  // the storage format's TOC: F and padding clear
        f.bytes.insert(f.bytes.end(), p + data, p + data + size);
        f.codecType = kCodecAmr;
        // Entries count from 1, after the CMR byte: the third frame starts two frame lengths after
        // the packet's time.
        f.pts = pts + int64_t(i - 1) * kAmrFrameMs;
        f.durationMs = kAmrFrameMs;
        data += size;
        // NO_DATA frames go in too: the decoder turns them into the
        // stream's silence, and they keep its time.
        parsed.push_back(std::move(f));
    }
    frames->insert(frames->end(), parsed.begin(), parsed.end());
    return true;
}

void CRtpDepacketizer::PushG726(const uint8_t* p, size_t n, int64_t pts,
                                std::vector<MediaFrame>* frames) {
    // A voice-engine frame carries an even number of bytes; an odd byte waits for the next packet.
    std::vector<uint8_t> bytes(g726Carry_);
    bytes.insert(bytes.end(), p, p + n);
    pts -= int64_t(g726Carry_.size()) * 4 / kSamplesPerMs;
    g726Carry_.clear();
    // With nothing carried, 161 bytes send out 160 and hold one; another 161 then make 162, and
    // nothing is left over.
    if (bytes.size() & 1) {
        g726Carry_.push_back(bytes.back());
        bytes.pop_back();
    }
    // Four samples a byte: 200 bytes become chunks of 80, 80 and 40, or 320, 320 and 160 samples.
    // The last stays even because both the total and the chunk size are.
    for (size_t pos = 0; pos < bytes.size(); pos += kG726ChunkBytes) {
        const size_t len = std::min(kG726ChunkBytes, bytes.size() - pos);
        frames->push_back(VoiceFrame(bytes.data() + pos, len, kCodecG726, pts, int32_t(len * 4)));
        pts += int64_t(len) * 4 / kSamplesPerMs;
    }
}

void CRtpDepacketizer::PushDvi4(const uint8_t* p, size_t n, int64_t pts,
                                std::vector<MediaFrame>* frames) {
    if (n < 4)
        return;  // no block header: nothing to decode
    // A voice-engine frame holds at most 510 payload bytes (1012 samples); the rest is cut.
    n = std::min(n, kMaxVoicePayload);
    // The 4 header bytes are not counted as sound and each byte after them holds two samples, so
    // 164 bytes make 320.
    frames->push_back(VoiceFrame(p, n, kCodecDvi4, pts, int32_t((n - 4) * 2)));
}

void CRtpDepacketizer::PushG711(const uint8_t* p, size_t n, int64_t pts,
                                std::vector<MediaFrame>* frames) {
    // One code a sample: a long packet becomes 20 ms frames, each stamped by its first sample.
    const int32_t codec = payload_ == RtpPayload::kPcmu ? kCodecPcmu : kCodecPcma;
    for (size_t pos = 0; pos < n; pos += kG711FrameBytes) {
        // A last piece shorter than a full frame goes out as it is, with its own shorter duration.
        const size_t len = std::min(kG711FrameBytes, n - pos);
        MediaFrame f;
        f.bytes.assign(p + pos, p + pos + len);
        f.codecType = codec;
        f.pts = pts + int64_t(pos) / kSamplesPerMs;
        f.durationMs = int32_t(len) / kSamplesPerMs;
        frames->push_back(std::move(f));
    }
}

namespace {

// Bits of the AU-header section, most significant first.
class CHeaderBits {
public:
    // The bytes are not copied and must outlive the reader. The caller makes sure that p holds all
    // the bits promised.
    CHeaderBits(const uint8_t* p, size_t bits) : p_(p), bits_(bits) {}
    // Checks for all n bits before taking the first, so a failed read moves nothing and leaves
    // *out alone. Reading 0 bits succeeds with the value 0, which suits a layout without index
    // fields.
    bool Read(int n, size_t* out) {
        if (n < 0 || at_ + size_t(n) > bits_)
            return false;
        size_t value = 0;
        for (int i = 0; i < n; ++i, ++at_)
            value = value << 1 | ((p_[at_ / 8] >> (7 - at_ % 8)) & 1);
        *out = value;
        return true;
    }
    bool AtEnd() const { return at_ >= bits_; }

private:
    const uint8_t* p_;
    size_t bits_;
    size_t at_ = 0;
};

struct AccessUnit {
    size_t bytes;
    size_t index;  // in frames from the packet's time stamp
};

}  // namespace

bool CRtpDepacketizer::PushAac(const RtpHeader& h, const uint8_t* p, size_t n, int64_t ticks,
                               std::vector<MediaFrame>* frames, std::string* error) {
    // Without a config there is neither a frame header to build nor a sample rate to divide by.
    if (aac_.sampleRate == 0) {
        *error =
            "AAC over RTP needs the stream's config (--aac-config=HEX, as the SDP's fmtp "
            "gives it)";
        return false;
    }
    if (n < 2) {
        *error = "AAC payload without its AU-headers-length";
        return false;
    }
    const size_t headerBits = size_t(p[0]) << 8 | p[1];
    // The length is given in bits and the headers are padded to a whole byte: 20 bits take up 3
    // bytes.
    const size_t headerBytes = (headerBits + 7) / 8;
    if (2 + headerBytes > n) {
        *error = "AAC payload shorter than its AU headers";
        return false;
    }
    // One header a unit: its size, then its index (the first) or the
    // distance less one from the unit before.
    CHeaderBits bits(p + 2, headerBits);
    std::vector<AccessUnit> units;
    while (!bits.AtEnd()) {
        size_t size = 0;
        size_t index = 0;
        // The first header carries an index and the later ones a distance; the two fields can
        // differ in width.
        const int indexBits = units.empty() ? aacLayout_.indexLength : aacLayout_.indexDeltaLength;
        if (!bits.Read(aacLayout_.sizeLength, &size) || !bits.Read(indexBits, &index)) {
            *error = "AAC AU headers that end inside a header";
            return false;
        }
        // The first unit sits at the packet's time stamp whatever its index says. Later distances
        // of 0 and 2 put the units at 0, 1 and 4, leaving room for the two between.
        units.push_back({size, units.empty() ? 0 : units.back().index + index + 1});
    }
    if (units.empty()) {
        *error = "AAC payload without AU headers";
        return false;
    }
    const uint8_t* data = p + 2 + headerBytes;
    const size_t left = n - 2 - headerBytes;
    // Fragments travel one to a packet, so only a lone unit can carry on the one held. If it does,
    // the packet is used up and the error text alone tells how it went.
    if (units.size() == 1 &&
        ContinuesFragment(h, units[0].bytes, data, left, ticks, frames, error)) {
        return error->empty();
    }
    // A packet that does not carry on the held unit ends it. That is remembered for the message,
    // while the packet's own units still play.
    const bool hadFragment = !fragment_.empty();
    fragment_.clear();
    if (units.size() == 1 && units[0].bytes > left && left > 0) {
        // The first piece of a unit longer than a packet.
        fragment_.assign(data, data + left);
        fragmentBytes_ = units[0].bytes;
        fragmentTimestamp_ = h.timestamp;
        fragmentSequence_ = h.sequence;
        // The marker says the unit ends in this packet, yet its size says more must follow. The
        // two cannot both hold, so the piece is dropped.
        if (h.marker) {
            fragment_.clear();
            *error = "an AAC access unit longer than its packet";
            return false;
        }
        return true;
    }
    size_t at = 0;
    // All sizes are checked before any unit is handed out, so a bad packet adds no frames.
    for (const AccessUnit& unit : units) {
        if (unit.bytes == 0 || at + unit.bytes > left) {
            *error = "AAC payload shorter than its AU headers";
            return false;
        }
        at += unit.bytes;
    }
    at = 0;
    // One frame's length on the RTP clock, which need not run at the sample rate: at twice that
    // rate a frame spans 2 * kFrameSamples ticks.
    const int64_t unitTicks = int64_t(AacConfig::kFrameSamples) * clockRate_ / aac_.sampleRate;
    for (const AccessUnit& unit : units) {
        AddAacUnit(data + at, unit.bytes, ticks + int64_t(unit.index) * unitTicks, frames);
        at += unit.bytes;
    }
    // The result stays true because this packet's units went out; the text only reports the unit
    // lost before it.
    if (hadFragment) {
        *error = "an AAC access unit lost a fragment";
    }
    return true;
}

bool CRtpDepacketizer::ContinuesFragment(const RtpHeader& h, size_t unitBytes, const uint8_t* data,
                                         size_t length, int64_t ticks,
                                         std::vector<MediaFrame>* frames, std::string* error) {
    // Each piece repeats the time stamp and full size of its unit and must follow the last one
    // directly. The cast lets sequence 65535 be followed by 0. False leaves the held piece
    // untouched, for PushAac to treat the packet as a new start.
    if (fragment_.empty() || h.timestamp != fragmentTimestamp_ || unitBytes != fragmentBytes_ ||
        h.sequence != uint16_t(fragmentSequence_ + 1)) {
        return false;
    }
    // PushAac takes an empty text for success, so words left from an earlier packet must go first.
    error->clear();
    fragmentSequence_ = h.sequence;
    // With 900 of 1000 bytes held, a piece of 200 cannot belong to the unit, and all of it is
    // given up.
    if (fragment_.size() + length > fragmentBytes_) {
        fragment_.clear();
        *error = "AAC fragments longer than their access unit";
        return true;
    }
    fragment_.insert(fragment_.end(), data, data + length);
    // The byte count, not the marker, tells that the unit is complete. It is cleared only after
    // AddAacUnit, which reads straight from it. Short of that and without a marker, the pieces
    // stay held for the next packet.
    if (fragment_.size() == fragmentBytes_) {
        AddAacUnit(fragment_.data(), fragment_.size(), ticks, frames);
        fragment_.clear();
    } else if (h.marker) {
        fragment_.clear();
        *error = "an AAC access unit whose last fragment came short";
    }
    return true;
}

// Takes one whole unit. One that Frame turns down is left out without an error text.
void CRtpDepacketizer::AddAacUnit(const uint8_t* unit, size_t length, int64_t ticks,
                                  std::vector<MediaFrame>* frames) {
    MediaFrame f;
    if (!aac_.Frame(unit, length, &f.bytes))
        return;  // longer than ADTS can say: no AAC-LC frame of 8 to 48 kHz is
    f.codecType = kCodecAac;
    f.pts = basePts_ + ticks * 1000 / clockRate_;
    // Rounded down to whole milliseconds. The time stamps come from ticks, so this loss does not
    // add up over a stream.
    f.durationMs = AacConfig::kFrameSamples * 1000 / aac_.sampleRate;
    f.sampleRate = aac_.OutputRate();
    frames->push_back(std::move(f));
}
