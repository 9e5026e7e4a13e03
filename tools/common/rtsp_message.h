// What comes back on an RTSP connection: responses (status line, headers,
// body) and, once media flows over the connection, interleaved packets
// ('$', channel, length, packet). Requests a server sends of its own are
// read and passed over. Sizes are bounded, so a server cannot make the
// reader hold more than a reply may be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr size_t kMaxRtspHeaderBytes = size_t{16} * 1024;
constexpr size_t kMaxRtspBodyBytes = size_t{64} * 1024;

struct RtspResponse {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (any case); empty when there is none.
    std::string Header(const std::string& name) const;
    std::vector<std::string> Headers(const std::string& name) const;
    int CSeq() const;
};

struct InterleavedPacket {
    uint8_t channel = 0;
    std::string bytes;
};

enum class RtspRead { kNeedMore, kResponse, kPacket, kRequest, kBad };

// Reads the first message of buffer. *used: its bytes, which the caller
// drops (also for a request passed over). kBad with a reason for bytes
// that are no RTSP, or for a reply past the bounds.
RtspRead ReadRtspMessage(const std::string& buffer, size_t* used, RtspResponse* response,
                         InterleavedPacket* packet, std::string* error);

// Lower case, for header names and parameters.
std::string LowerCase(std::string text);
// Without the spaces and tabs around it.
std::string Trimmed(const std::string& text);
