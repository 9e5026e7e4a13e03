/*
 * Turns the text of a session description into a list of media with their formats. Parse goes
 * through the lines once: an m= line adds a media entry, and the a= lines after it fill in that
 * entry, so the order of the lines carries meaning. Formats come from the m= line first, and
 * rtpmap and fmtp only add to formats already listed there. Numbers are range-checked and the
 * lists are capped, because the text comes from the server.
 */
#include "sdp_description.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "rtsp_message.h"

namespace {

constexpr size_t kMaxMedia = 64;
constexpr size_t kMaxFormats = 128;

// At most 9 digits are taken, so the value always fits an int. *out is left alone on failure,
// which lets callers keep their defaults.
bool ParseInt(const std::string& text, int low, int high, int* out) {
    if (text.empty() || text.size() > 9)
        return false;
    int value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high)
        return false;
    *out = value;
    return true;
}

std::string UpperCase(std::string text) {
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The pointer is valid only until m->formats grows.
SdpFormat* FormatOf(SdpMedia* m, int payloadType) {
    for (SdpFormat& f : m->formats) {
        if (f.payloadType == payloadType)
            return &f;
    }
    return nullptr;
}

// "96 AMR/8000/1"
void ParseRtpMap(const std::string& value, SdpMedia* m) {
    const size_t space = value.find(' ');
    int type = 0;
    if (space == std::string::npos || !ParseInt(value.substr(0, space), 0, 127, &type))
        return;
    SdpFormat* f = FormatOf(m, type);
    // An rtpmap for a payload type the m= line did not list is ignored.
    if (f == nullptr)
        return;
    // "96 mpeg4-generic/44100/2" gives the encoding MPEG4-GENERIC, the clock rate 44100 and 2
    // channels.
    const std::string spec = Trimmed(value.substr(space + 1));
    const size_t slash = spec.find('/');
    f->encoding = UpperCase(spec.substr(0, slash));
    if (slash == std::string::npos)
        return;
    const std::string rest = spec.substr(slash + 1);
    const size_t second = rest.find('/');
    // The result is not checked: a rate out of range leaves clockRate at 0, and likewise channels
    // stays at 1.
    ParseInt(rest.substr(0, second), 1, 1000000, &f->clockRate);
    if (second != std::string::npos)
        ParseInt(rest.substr(second + 1), 1, 255, &f->channels);
}

// "96 octet-align=1; mode-set=7"
void ParseFmtp(const std::string& value, SdpMedia* m) {
    const size_t space = value.find(' ');
    int type = 0;
    if (space == std::string::npos || !ParseInt(value.substr(0, space), 0, 127, &type))
        return;
    SdpFormat* f = FormatOf(m, type);
    if (f == nullptr)
        return;
    std::stringstream list(value.substr(space + 1));
    std::string item;
    while (std::getline(list, item, ';')) {
        // Only the first = divides, so a value that itself ends in = signs, as base64 does, is
        // kept whole. A bare name is stored with an empty value.
        const size_t equals = item.find('=');
        const std::string name = LowerCase(Trimmed(item.substr(0, equals)));
        if (name.empty())
            continue;
        f->parameters[name] = equals == std::string::npos ? "" : Trimmed(item.substr(equals + 1));
    }
}

// In "audio 0 RTP/AVP 0 96" the formats are 0 and 96. The port must be present, but its value is
// not used.
bool ParseMediaLine(const std::string& value, SdpMedia* m, std::string* error) {
    std::stringstream words(value);
    std::string port;
    words >> m->kind >> port >> m->protocol;
    if (m->kind.empty() || port.empty() || m->protocol.empty()) {
        *error = "the description has a media line without its port or protocol";
        return false;
    }
    std::string format;
    while (words >> format) {
        int type = 0;
        // Only RTP/AVP's numbers are payload types.
        if (!ParseInt(format, 0, 127, &type))
            continue;
        if (m->formats.size() >= kMaxFormats) {
            *error = "the description lists more than " + std::to_string(kMaxFormats) +
                     " formats for one media";
            return false;
        }
        SdpFormat f;
        f.payloadType = type;
        m->formats.push_back(f);
    }
    return true;
}

// "name:value" or a bare name, of the last media (null: the session's).
void ParseAttribute(const std::string& value, SdpMedia* m, std::string* sessionControl) {
    // Cut at the first colon only, so a control URL keeps the colons of its own.
    const size_t colon = value.find(':');
    const std::string name = value.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : Trimmed(value.substr(colon + 1));
    if (name == "control") {
        (m != nullptr ? m->control : *sessionControl) = rest;
        return;
    }
    // Of the attributes before the first m= line, only control is kept.
    if (m == nullptr)
        return;
    if (name == "rtpmap")
        ParseRtpMap(rest, m);
    else if (name == "fmtp")
        ParseFmtp(rest, m);
    else if (name == "sendonly" || name == "recvonly" || name == "sendrecv" || name == "inactive")
        m->direction = name;
}

}  // namespace

// Clearing the list first lets one object parse again, but ends pointers taken from media()
// earlier. After a failure the media read so far remain.
bool CSdpDescription::Parse(const std::string& text, std::string* error) {
    media_.clear();
    control_.clear();
    std::stringstream lines(text);
    std::string line;
    bool sawVersion = false;
    while (std::getline(lines, line)) {
        // Lines may end in CR LF; getline removes only the LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() < 2 || line[1] != '=')
            continue;
        const char type = line[0];
        const std::string value = line.substr(2);
        if (type == 'v') {
            sawVersion = true;
        } else if (type == 'm') {
            if (media_.size() >= kMaxMedia) {
                *error = "the description has more than " + std::to_string(kMaxMedia) + " media";
                return false;
            }
            SdpMedia m;
            if (!ParseMediaLine(value, &m, error))
                return false;
            media_.push_back(m);
        } else if (type == 'a') {
            // The pointer to the last media is taken anew for each line, because adding a media
            // may move the list.
            ParseAttribute(value, media_.empty() ? nullptr : &media_.back(), &control_);
        }
    }
    // Checked only after all lines are read, so v= need not come first.
    if (!sawVersion) {
        *error = "the server's description is not SDP (no v= line)";
        return false;
    }
    return true;
}

// "1210" gives the bytes 0x12 and 0x10. An empty string gives true and no bytes.
bool ParseHexBytes(const std::string& hex, std::vector<uint8_t>* out) {
    out->clear();
    if (hex.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        // Both characters are tested because strtoul alone would also take a space or a sign, as
        // in "+1".
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1])))
            return false;
        out->push_back(uint8_t(std::strtoul(pair.c_str(), &end, 16)));
    }
    return true;
}
