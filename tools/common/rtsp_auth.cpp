#include "rtsp_auth.h"

#include <cstdio>
#include <random>
#include <sstream>
#include <utility>

#include "md5.h"
#include "rtsp_message.h"

namespace {

std::string RandomNonce() {
    std::random_device device;
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", device(), device());
    return text;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> AuthParameters(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == ',' || text[at] == '\t'))
            ++at;
        const size_t equals = text.find('=', at);
        if (equals == std::string::npos)
            break;
        const std::string name = LowerCase(Trimmed(text.substr(at, equals - at)));
        at = equals + 1;
        while (at < text.size() && text[at] == ' ')
            ++at;
        std::string value;
        if (at < text.size() && text[at] == '"') {
            ++at;
            while (at < text.size() && text[at] != '"') {
                if (text[at] == '\\' && at + 1 < text.size())
                    ++at;
                value += text[at++];
            }
            ++at;
        } else {
            const size_t end = text.find(',', at);
            value =
                Trimmed(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? text.size() : end;
        }
        out.emplace_back(name, value);
    }
    return out;
}

std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (n > 1)
            v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (n > 2)
            v |= uint8_t(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[v & 63] : '=';
    }
    return out;
}

CRtspAuth::CRtspAuth(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {}

bool CRtspAuth::Challenge(const std::vector<std::string>& headers, std::string* error) {
    bool basic = false;
    std::string basicRealm;
    for (const std::string& header : headers) {
        const size_t space = header.find(' ');
        const std::string scheme = LowerCase(header.substr(0, space));
        const auto parameters =
            AuthParameters(space == std::string::npos ? "" : header.substr(space + 1));
        auto get = [&](const char* name) {
            for (const auto& p : parameters) {
                if (p.first == name)
                    return p.second;
            }
            return std::string();
        };
        if (scheme == "digest") {
            const std::string algorithm = LowerCase(get("algorithm"));
            if (!algorithm.empty() && algorithm != "md5" && algorithm != "md5-sess")
                continue;  // SHA-256 and the rest: perhaps another header offers MD5
            scheme_ = Scheme::kDigest;
            realm_ = get("realm");
            nonce_ = get("nonce");
            opaque_ = get("opaque");
            algorithm_ = get("algorithm");
            sessionHash_ = algorithm == "md5-sess";
            qopAuth_ = false;
            std::stringstream qops(get("qop"));
            std::string qop;
            while (std::getline(qops, qop, ','))
                qopAuth_ = qopAuth_ || LowerCase(Trimmed(qop)) == "auth";
            nonceCount_ = 0;
            if (cnonce_.empty())
                cnonce_ = RandomNonce();
            return true;
        }
        if (scheme == "basic") {
            basic = true;
            basicRealm = get("realm");
        }
    }
    if (basic) {
        scheme_ = Scheme::kBasic;
        realm_ = basicRealm;
        return true;
    }
    *error = "the server asks for an authentication this client does not speak";
    return false;
}

std::string CRtspAuth::Header(const std::string& method, const std::string& uri) {
    if (scheme_ == Scheme::kBasic)
        return "Basic " + Base64(user_ + ":" + password_);
    if (scheme_ != Scheme::kDigest)
        return "";
    std::string ha1 = Md5Hex(user_ + ":" + realm_ + ":" + password_);
    if (sessionHash_)
        ha1 = Md5Hex(ha1 + ":" + nonce_ + ":" + cnonce_);
    const std::string ha2 = Md5Hex(method + ":" + uri);
    std::string header = "Digest username=\"" + user_ + "\", realm=\"" + realm_ + "\", nonce=\"" +
                         nonce_ + "\", uri=\"" + uri + "\"";
    if (qopAuth_) {
        char count[9];
        std::snprintf(count, sizeof count, "%08x", ++nonceCount_);
        const std::string response =
            Md5Hex(ha1 + ":" + nonce_ + ":" + count + ":" + cnonce_ + ":auth:" + ha2);
        header += ", response=\"" + response + "\", qop=auth, nc=" + count + ", cnonce=\"" +
                  cnonce_ + "\"";
    } else {
        header += ", response=\"" + Md5Hex(ha1 + ":" + nonce_ + ":" + ha2) + "\"";
    }
    if (!algorithm_.empty())
        header += ", algorithm=" + algorithm_;
    if (!opaque_.empty())
        header += ", opaque=\"" + opaque_ + "\"";
    return header;
}
