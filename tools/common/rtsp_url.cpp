#include "rtsp_url.h"

#include <cctype>

namespace {

// Kept in lower case because StartsWithScheme lowers only the text it compares. sizeof counts the
// closing zero, hence the "- 1" where the length is meant.
constexpr const char kScheme[] = "rtsp://";

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    const char lower = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower >= 'a' && lower <= 'f')
        return lower - 'a' + 10;
    return -1;
}

// "a%40b" becomes "a@b", as 4 * 16 + 0 is 64. On a bad escape *out holds the part decoded so far.
bool PercentDecode(const std::string& in, std::string* out) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            *out += in[i];
            continue;
        }
        if (i + 2 >= in.size())
            return false;
        const int high = HexValue(in[i + 1]);
        const int low = HexValue(in[i + 2]);
        if (high < 0 || low < 0)
            return false;
        *out += char(high * 16 + low);
        // Skips the two digits; the loop's own step skips the percent sign.
        i += 2;
    }
    return true;
}

bool StartsWithScheme(const std::string& text) {
    if (text.size() < sizeof kScheme - 1)
        return false;
    for (size_t i = 0; i + 1 < sizeof kScheme; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i])
            return false;
    }
    return true;
}

}  // namespace

std::string RtspUrl::Public() const {
    // The host is stored without brackets, so a colon in it marks IPv6; the brackets go back on to
    // keep the port apart.
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(kScheme) + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) +
           path;
}

bool ParseRtspUrl(const std::string& text, RtspUrl* out, std::string* error) {
    *out = RtspUrl();
    if (!StartsWithScheme(text)) {
        *error = "an RTSP address starts with rtsp://";
        return false;
    }
    const std::string rest = text.substr(sizeof kScheme - 1);
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    if (slash != std::string::npos)
        out->path = rest.substr(slash);
    // The last @ ends the credentials, so "user:p@ss@cam" gives the host "cam" and the password
    // "p@ss". A slash in a password must be written %2F, since the path was already cut at the
    // first one.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string credentials = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const size_t colon = credentials.find(':');
        if (!PercentDecode(credentials.substr(0, colon), &out->user) ||
            (colon != std::string::npos &&
             !PercentDecode(credentials.substr(colon + 1), &out->password))) {
            *error = "the user or password in the address has a bad %-escape";
            return false;
        }
    }
    std::string port;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            *error = "the address's IPv6 host has no closing ]";
            return false;
        }
        // For "[::1]:8554" the bracket closes at 4: the host is the 3 characters from 1, the port
        // starts at 6.
        out->host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                *error = "the address has something after its host: " + authority;
                return false;
            }
            port = authority.substr(close + 2);
        }
    } else {
        const size_t colon = authority.find(':');
        out->host = authority.substr(0, colon);
        if (colon != std::string::npos)
            port = authority.substr(colon + 1);
    }
    if (out->host.empty()) {
        *error = "the address names no host";
        return false;
    }
    // An empty port, as in "cam:", keeps the default.
    if (!port.empty()) {
        int value = 0;
        for (char c : port) {
            // Checking the value before each new digit keeps a long number from overflowing the
            // int.
            if (!std::isdigit(static_cast<unsigned char>(c)) || value > 65535) {
                value = -1;
                break;
            }
            value = value * 10 + (c - '0');
        }
        if (value <= 0 || value > 65535) {
            *error = "the address's port is not a number from 1 to 65535: " + port;
            return false;
        }
        out->port = value;
    }
    return true;
}

std::string ResolveRtspUrl(const std::string& base, const std::string& reference) {
    if (reference.empty() || reference == "*")
        return base;
    if (StartsWithScheme(reference))
        return reference;
    const size_t pathStart = base.find('/', sizeof kScheme - 1);
    if (reference[0] == '/')
        return (pathStart == std::string::npos ? base : base.substr(0, pathStart)) + reference;
    if (!base.empty() && base.back() == '/')
        return base + reference;
    return base + "/" + reference;
}
