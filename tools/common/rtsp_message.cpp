#include "rtsp_message.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

bool ParseStatusLine(const std::string& line, RtspResponse* r, std::string* error) {
    // RTSP/1.0 200 OK
    const size_t space = line.find(' ');
    if (space == std::string::npos || line.compare(0, 5, "RTSP/") != 0) {
        *error = "the server's reply is not RTSP";
        return false;
    }
    int status = 0;
    size_t at = space + 1;
    size_t digits = 0;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])) && digits < 3) {
        status = status * 10 + (line[at] - '0');
        ++at;
        ++digits;
    }
    if (digits != 3 || (at < line.size() && line[at] != ' ')) {
        *error = "the server's reply has no status code";
        return false;
    }
    r->status = status;
    r->reason = at < line.size() ? Trimmed(line.substr(at + 1)) : "";
    return true;
}

bool LooksLikeRequest(const std::string& line) {
    const size_t space = line.find(' ');
    if (space == std::string::npos || space == 0)
        return false;
    for (size_t i = 0; i < space; ++i) {
        if (!std::isupper(static_cast<unsigned char>(line[i])) && line[i] != '_')
            return false;
    }
    return line.size() >= 8 && line.compare(line.size() - 8, 8, "RTSP/1.0") == 0;
}

}  // namespace

std::string LowerCase(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

std::string RtspResponse::Header(const std::string& name) const {
    const std::string lower = LowerCase(name);
    for (const auto& h : headers) {
        if (LowerCase(h.first) == lower)
            return h.second;
    }
    return "";
}

std::vector<std::string> RtspResponse::Headers(const std::string& name) const {
    const std::string lower = LowerCase(name);
    std::vector<std::string> found;
    for (const auto& h : headers) {
        if (LowerCase(h.first) == lower)
            found.push_back(h.second);
    }
    return found;
}

int RtspResponse::CSeq() const {
    const std::string value = Header("CSeq");
    if (value.empty() || value.size() > 9 || !std::all_of(value.begin(), value.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return -1;
    return std::atoi(value.c_str());
}

namespace {

// One "$" frame of interleaved RTP or RTCP.
RtspRead ReadInterleaved(const std::string& buffer, size_t* used, InterleavedPacket* packet) {
    if (buffer.size() < 4)
        return RtspRead::kNeedMore;
    const size_t length = size_t(uint8_t(buffer[2])) << 8 | uint8_t(buffer[3]);
    if (buffer.size() < 4 + length)
        return RtspRead::kNeedMore;
    packet->channel = uint8_t(buffer[1]);
    packet->bytes.assign(buffer, 4, length);
    *used = 4 + length;
    return RtspRead::kPacket;
}

// Where the head ends (the blank line, CRLF or bare LF), npos while it has
// not come; *breakBytes is the blank line's length.
size_t HeadEnd(const std::string& buffer, size_t* breakBytes) {
    size_t end = buffer.find("\r\n\r\n");
    *breakBytes = 4;
    const size_t bare = buffer.find("\n\n");
    if (bare != std::string::npos && (end == std::string::npos || bare < end)) {
        end = bare;
        *breakBytes = 2;
    }
    return end;
}

std::string HeadTooLong() {
    return "the server's reply has more than " + std::to_string(kMaxRtspHeaderBytes / 1024) +
           " KiB of headers";
}

// A head still coming: too long already, or not the start of a message.
RtspRead IncompleteHead(const std::string& buffer, std::string* error) {
    if (buffer.size() > kMaxRtspHeaderBytes) {
        *error = HeadTooLong();
        return RtspRead::kBad;
    }
    // A reply starts with its status line: no need to wait for the end of
    // something that cannot be one.
    const size_t lineEnd = buffer.find('\n');
    if (lineEnd == std::string::npos)
        return RtspRead::kNeedMore;
    std::string line = buffer.substr(0, lineEnd);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.compare(0, 5, "RTSP/") != 0 && !LooksLikeRequest(line)) {
        *error = "the server's reply is not RTSP";
        return RtspRead::kBad;
    }
    return RtspRead::kNeedMore;
}

std::vector<std::string> HeadLines(const std::string& buffer, size_t end) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < end) {
        size_t next = buffer.find('\n', at);
        if (next == std::string::npos || next > end)
            next = end;
        std::string line = buffer.substr(at, next - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        at = next + 1;
    }
    return lines;
}

bool ParseHeaders(const std::vector<std::string>& lines, RtspResponse* response,
                  std::string* error) {
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t colon = lines[i].find(':');
        if (colon == std::string::npos || colon == 0) {
            *error = "the server's reply has a header line without a name";
            return false;
        }
        response->headers.emplace_back(Trimmed(lines[i].substr(0, colon)),
                                       Trimmed(lines[i].substr(colon + 1)));
    }
    return true;
}

bool AllDigits(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The body's length from Content-Length (0 without one); false on a bad or
// too large one.
bool BodyLength(const RtspResponse& response, size_t* length, std::string* error) {
    *length = 0;
    const std::string contentLength = response.Header("Content-Length");
    if (!contentLength.empty()) {
        if (contentLength.size() > 9 || !AllDigits(contentLength)) {
            *error = "the server's reply has a bad Content-Length";
            return false;
        }
        *length = size_t(std::atol(contentLength.c_str()));
    }
    if (*length > kMaxRtspBodyBytes) {
        *error = "the server's reply carries " + std::to_string(*length) +
                 " bytes, more than the " + std::to_string(kMaxRtspBodyBytes / 1024) +
                 " KiB a description may be";
        return false;
    }
    return true;
}

}  // namespace

RtspRead ReadRtspMessage(const std::string& buffer, size_t* used, RtspResponse* response,
                         InterleavedPacket* packet, std::string* error) {
    *used = 0;
    if (buffer.empty())
        return RtspRead::kNeedMore;
    if (buffer[0] == '$')
        return ReadInterleaved(buffer, used, packet);
    size_t breakBytes = 0;
    const size_t end = HeadEnd(buffer, &breakBytes);
    if (end == std::string::npos)
        return IncompleteHead(buffer, error);
    if (end > kMaxRtspHeaderBytes) {
        *error = HeadTooLong();
        return RtspRead::kBad;
    }
    *response = RtspResponse();
    const std::vector<std::string> lines = HeadLines(buffer, end);
    const bool request = !lines.empty() && LooksLikeRequest(lines[0]);
    if (!request && (lines.empty() || !ParseStatusLine(lines[0], response, error))) {
        if (lines.empty())
            *error = "the server's reply is not RTSP";
        return RtspRead::kBad;
    }
    size_t length = 0;
    if (!ParseHeaders(lines, response, error) || !BodyLength(*response, &length, error))
        return RtspRead::kBad;
    const size_t bodyStart = end + breakBytes;
    if (buffer.size() < bodyStart + length)
        return RtspRead::kNeedMore;
    response->body.assign(buffer, bodyStart, length);
    *used = bodyStart + length;
    return request ? RtspRead::kRequest : RtspRead::kResponse;
}
