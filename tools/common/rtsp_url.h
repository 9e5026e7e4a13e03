// An rtsp:// URL as a camera's address: host, port, path and the user and
// password it may carry. The credentials are kept apart so that no message
// has to print them.
#pragma once

#include <string>

struct RtspUrl {
    std::string host;  // without the brackets of an IPv6 address
    int port = 554;
    std::string path = "/";  // with its query, as the server wants it back
    std::string user;
    std::string password;

    // rtsp://host:port/path: what requests name and messages may print.
    std::string Public() const;
};

// Parses rtsp://[user[:password]@]host[:port][/path]; the user and the
// password are percent-decoded. False with a reason (which never holds
// the password).
bool ParseRtspUrl(const std::string& text, RtspUrl* out, std::string* error);

// A Location or control URL: absolute (rtsp://...) as it is, else taken
// relative to base (a URL without credentials) as RFC 2326's C.1.1 does.
std::string ResolveRtspUrl(const std::string& base, const std::string& reference);
