// MD5 as RFC 1321 gives it, for the Digest authentication that RTSP
// servers ask for (RFC 2617): not for anything that needs a strong hash.
#pragma once

#include <string>

// The 32 lower-case hex digits of the digest of `data`.
std::string Md5Hex(const std::string& data);
