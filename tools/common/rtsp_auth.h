// Authentication from the user and password of the URL: Digest (RFC 2617
// and RFC 7616's MD5, with or without qop=auth) when the server offers it,
// Basic only when that is all it offers. The password stays in here: what
// leaves is the Authorization header, and messages name the realm only.
#pragma once

#include <string>
#include <vector>

class CRtspAuth {
public:
    CRtspAuth(std::string user, std::string password);

    bool HaveCredentials() const { return !user_.empty(); }
    // The WWW-Authenticate headers of a 401. False with a reason when none
    // of them is a scheme this client speaks.
    bool Challenge(const std::vector<std::string>& headers, std::string* error);
    bool Challenged() const { return scheme_ != Scheme::kNone; }
    bool IsBasic() const { return scheme_ == Scheme::kBasic; }
    const std::string& realm() const { return realm_; }

    // The Authorization header's value for a request; empty before a
    // challenge. cnonce: the client's nonce (random unless a test sets it).
    std::string Header(const std::string& method, const std::string& uri);
    void SetClientNonce(const std::string& cnonce) { cnonce_ = cnonce; }

private:
    enum class Scheme { kNone, kBasic, kDigest };
    Scheme scheme_ = Scheme::kNone;
    std::string user_;
    std::string password_;
    std::string realm_;
    std::string nonce_;
    std::string opaque_;
    std::string algorithm_;
    bool qopAuth_ = false;
    bool sessionHash_ = false;  // MD5-sess
    unsigned nonceCount_ = 0;
    std::string cnonce_;
};

// name=value pairs of a challenge after its scheme (values unquoted).
std::vector<std::pair<std::string, std::string>> AuthParameters(const std::string& text);
// RFC 4648 base64.
std::string Base64(const std::string& bytes);
