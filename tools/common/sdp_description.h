// A session description (RFC 4566) as an RTSP server's DESCRIBE gives
// it: the media sections with their payload types, rtpmap and fmtp
// attributes, control URLs and directions. Only what playing and talking
// need is kept; lines not understood are passed over.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct SdpFormat {
    int payloadType = -1;
    std::string encoding;  // as rtpmap names it (upper case); empty: static
    int clockRate = 0;
    int channels = 1;
    std::map<std::string, std::string> parameters;  // fmtp's, names in lower case
};

struct SdpMedia {
    std::string kind;  // "audio", "video", ...
    std::string protocol;
    std::vector<SdpFormat> formats;  // in the m= line's order
    std::string control;
    // "sendrecv", "sendonly", "recvonly" or "inactive". A back channel
    // (the track the client sends on) is marked sendonly.
    std::string direction = "sendrecv";
};

class CSdpDescription {
public:
    // False with a reason for text that is no session description.
    bool Parse(const std::string& text, std::string* error);

    const std::vector<SdpMedia>& media() const { return media_; }
    const std::string& control() const { return control_; }

private:
    std::vector<SdpMedia> media_;
    std::string control_;  // the session's a=control
};

// The bytes of an fmtp value in hex (mpeg4-generic's config); false when
// it is not hex.
bool ParseHexBytes(const std::string& hex, std::vector<uint8_t>* out);
