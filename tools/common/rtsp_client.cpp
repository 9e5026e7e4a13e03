#include "rtsp_client.h"

#include <chrono>
#include <cstdlib>
#include <cstdio>

namespace {

constexpr int kMaxRedirects = 5;
constexpr size_t kMaxQueuedPackets = 4096;
constexpr int kTeardownWaitMs = 500;
constexpr const char kBackChannelTag[] = "www.onvif.org/ver20/backchannel";
constexpr const char kUserAgent[] = "qvaudio-tools";

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string ChallengeRealm(const RtspResponse& reply) {
    for (const std::string& header : reply.Headers("WWW-Authenticate")) {
        const size_t space = header.find(' ');
        if (space == std::string::npos)
            continue;
        for (const auto& p : AuthParameters(header.substr(space + 1))) {
            if (p.first == "realm")
                return p.second;
        }
    }
    return "";
}

bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307;
}

}  // namespace

CRtspClient::CRtspClient(const RtspUrl& url, int timeoutMs, bool backChannel)
    : url_(url),
      base_(url.Public()),
      timeoutMs_(timeoutMs),
      backChannel_(backChannel),
      auth_(url.user, url.password) {}

CRtspClient::~CRtspClient() {
    Teardown();
}

bool CRtspClient::Connect(std::string* error) {
    input_.clear();
    if (connection_.Connect(url_.host, url_.port, timeoutMs_, error))
        return true;
    *error = url_.Public() + ": " + *error;
    return false;
}

bool CRtspClient::Send(const std::string& method, const std::string& uri, const std::string& extra,
                       int* cseq, std::string* error) {
    *cseq = ++cseq_;
    std::string request = method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(*cseq) +
                          "\r\nUser-Agent: " + kUserAgent + "\r\n";
    if (!session_.empty())
        request += "Session: " + session_ + "\r\n";
    if (auth_.Challenged())
        request += "Authorization: " + auth_.Header(method, uri) + "\r\n";
    if (backChannel_ && (method == "DESCRIBE" || method == "SETUP" || method == "PLAY"))
        request += std::string("Require: ") + kBackChannelTag + "\r\n";
    request += extra + "\r\n";
    if (connection_.Send(request, timeoutMs_, error))
        return true;
    *error = url_.Public() + ": " + method + ": " + *error;
    return false;
}

bool CRtspClient::Read(int waitMs, std::string* error) {
    if (!connection_.Wait(waitMs))
        return true;
    if (connection_.Receive(&input_, error) < 0) {
        connection_.Close();
        return false;
    }
    return true;
}

bool CRtspClient::Await(int cseq, RtspResponse* reply, std::string* error) {
    const int64_t deadline = NowMs() + timeoutMs_;
    for (;;) {
        size_t used = 0;
        InterleavedPacket packet;
        std::string why;
        const RtspRead read = ReadRtspMessage(input_, &used, reply, &packet, &why);
        if (read == RtspRead::kBad) {
            *error = url_.Public() + ": " + why;
            connection_.Close();
            return false;
        }
        input_.erase(0, used);
        if (read == RtspRead::kPacket && packets_.size() < kMaxQueuedPackets)
            packets_.push_back(std::move(packet));
        if (read == RtspRead::kResponse && reply->CSeq() == cseq)
            return true;
        if (read != RtspRead::kNeedMore)
            continue;
        const int64_t left = deadline - NowMs();
        if (left <= 0) {
            *error = url_.Public() + ": no answer within " + std::to_string(timeoutMs_) + " ms";
            return false;
        }
        if (!Read(int(left), &why)) {
            *error = url_.Public() + ": " + why;
            return false;
        }
    }
}

std::string CRtspClient::Refusal(const std::string& method, const RtspResponse& reply) const {
    if (reply.status >= 200 && reply.status < 300)
        return "";
    const std::string where = url_.Public() + ": " + method + ": ";
    const std::string code = std::to_string(reply.status) + " " + reply.reason;
    switch (reply.status) {
        case 401: {
            const std::string realm = "(realm \"" + ChallengeRealm(reply) + "\")";
            if (!auth_.HaveCredentials()) {
                return where + "the server wants a user name and password " + realm +
                       ": rtsp://USER:PASSWORD@host/path gives them";
            }
            return where + "the server refused the user name and password " + realm;
        }
        case 404:
            return where + "the server has no stream at " + url_.path + " (" + code + ")";
        case 454:
            return where + "the server does not know the session any more (" + code + ")";
        case 461:
            return where + "the server does not offer that transport (" + code +
                   "); the other --transport may work";
        default:
            return where + "the server refused (" + code + ")";
    }
}

bool CRtspClient::Request(const std::string& method, const std::string& uri,
                          const std::string& extra, RtspResponse* reply, std::string* error) {
    int cseq = 0;
    if (!Send(method, uri, extra, &cseq, error) || !Await(cseq, reply, error))
        return false;
    // One challenge is answered (again when the server calls its nonce
    // stale); a second refusal of the same credentials is final, so a
    // server that always says 401 cannot keep us asking.
    if (reply->status == 401 && auth_.HaveCredentials()) {
        const bool stale =
            LowerCase(reply->Header("WWW-Authenticate")).find("stale=true") != std::string::npos;
        if (!auth_.Challenged() || stale) {
            std::string why;
            if (!auth_.Challenge(reply->Headers("WWW-Authenticate"), &why)) {
                *error = url_.Public() + ": " + method + ": " + why;
                return false;
            }
            if (auth_.IsBasic() && !warnedBasic_) {
                warnedBasic_ = true;
                std::fprintf(stderr,
                             "%s: the server asks for Basic authentication: the password "
                             "crosses the network readable by anyone on the way\n",
                             url_.Public().c_str());
            }
            if (!Send(method, uri, extra, &cseq, error) || !Await(cseq, reply, error))
                return false;
        }
    }
    *error = IsRedirect(reply->status) ? "" : Refusal(method, *reply);
    return error->empty();
}

bool CRtspClient::Describe(CSdpDescription* sdp, std::string* error) {
    for (int redirects = 0;; ++redirects) {
        if (!Connect(error))
            return false;
        RtspResponse reply;
        if (!Request("OPTIONS", url_.Public(), "", &reply, error))
            return false;
        getParameter_ = reply.Header("Public").find("GET_PARAMETER") != std::string::npos;
        if (!Request("DESCRIBE", url_.Public(), "Accept: application/sdp\r\n", &reply, error))
            return false;
        if (IsRedirect(reply.status)) {
            const std::string location = reply.Header("Location");
            RtspUrl next;
            std::string why;
            if (redirects >= kMaxRedirects || location.empty() ||
                !ParseRtspUrl(ResolveRtspUrl(url_.Public(), location), &next, &why)) {
                *error = url_.Public() + ": DESCRIBE: a redirect that cannot be followed (" +
                         std::to_string(reply.status) + ")";
                return false;
            }
            // The credentials go only where they were given for.
            if (next.host == url_.host && next.user.empty()) {
                next.user = url_.user;
                next.password = url_.password;
            }
            url_ = next;
            auth_ = CRtspAuth(url_.user, url_.password);
            connection_.Close();
            continue;
        }
        if (reply.status >= 300) {
            *error = Refusal("DESCRIBE", reply);
            return false;
        }
        const std::string contentBase = reply.Header("Content-Base");
        base_ = contentBase.empty() ? url_.Public() : contentBase;
        std::string why;
        if (!sdp->Parse(reply.body, &why)) {
            *error = url_.Public() + ": " + why;
            return false;
        }
        const std::string control = sdp->control();
        if (!control.empty() && control != "*")
            base_ = ResolveRtspUrl(base_, control);
        return true;
    }
}

bool CRtspClient::Setup(const std::string& control, RtspTransport transport, int channel,
                        int clientPort, std::string* error) {
    const std::string uri = ResolveRtspUrl(base_, control);
    std::string header =
        transport == RtspTransport::kTcp
            ? "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(channel) + "-" +
                  std::to_string(channel + 1)
            : "Transport: RTP/AVP;unicast;client_port=" + std::to_string(clientPort) + "-" +
                  std::to_string(clientPort + 1);
    RtspResponse reply;
    if (!Request("SETUP", uri, header + "\r\n", &reply, error))
        return false;
    const std::string session = reply.Header("Session");
    const size_t semicolon = session.find(';');
    if (session_.empty())
        session_ = Trimmed(session.substr(0, semicolon));
    const size_t timeout = session.find("timeout=");
    if (timeout != std::string::npos) {
        const int seconds = std::atoi(session.c_str() + timeout + 8);
        if (seconds > 0)
            sessionTimeout_ = seconds;
    }
    if (session_.empty()) {
        *error = url_.Public() + ": SETUP: the server's reply names no session";
        return false;
    }
    const std::string replyTransport = reply.Header("Transport");
    const size_t port = replyTransport.find("server_port=");
    serverPort_ = port == std::string::npos ? 0 : std::atoi(replyTransport.c_str() + port + 12);
    return true;
}

bool CRtspClient::Play(std::string* error) {
    RtspResponse reply;
    // The back channel's PLAY goes without Range: servers refuse one there.
    const std::string range = backChannel_ ? "" : "Range: npt=0.000-\r\n";
    if (!Request("PLAY", base_, range, &reply, error))
        return false;
    playing_ = true;
    lastKeepAliveMs_ = NowMs();
    return true;
}

void CRtspClient::KeepAlive() {
    const int64_t nowMs = NowMs();
    if (!playing_ || nowMs - lastKeepAliveMs_ < int64_t(sessionTimeout_) * 1000 / 2)
        return;
    lastKeepAliveMs_ = nowMs;
    int cseq = 0;
    std::string error;
    // Its reply is read by Next() and passed over.
    Send(getParameter_ ? "GET_PARAMETER" : "OPTIONS", base_, "", &cseq, &error);
}

void CRtspClient::Teardown() {
    if (!connection_.IsOpen() || session_.empty())
        return;
    int cseq = 0;
    std::string error;
    if (Send("TEARDOWN", base_, "", &cseq, &error)) {
        const int saved = timeoutMs_;
        timeoutMs_ = kTeardownWaitMs;
        RtspResponse reply;
        Await(cseq, &reply, &error);
        timeoutMs_ = saved;
    }
    session_.clear();
    playing_ = false;
    connection_.Close();
}

CRtspClient::Poll CRtspClient::Next(int waitMs, InterleavedPacket* packet, std::string* error) {
    bool waited = false;
    for (;;) {
        if (!packets_.empty()) {
            *packet = std::move(packets_.front());
            packets_.pop_front();
            return Poll::kPacket;
        }
        size_t used = 0;
        RtspResponse reply;
        std::string why;
        const RtspRead read = ReadRtspMessage(input_, &used, &reply, packet, &why);
        if (read == RtspRead::kBad) {
            *error = url_.Public() + ": " + why;
            connection_.Close();
            return Poll::kClosed;
        }
        input_.erase(0, used);
        if (read == RtspRead::kPacket)
            return Poll::kPacket;
        if (read != RtspRead::kNeedMore)
            continue;
        if (!connection_.IsOpen()) {
            *error = url_.Public() + ": the connection is closed";
            return Poll::kClosed;
        }
        if (waited && !connection_.Wait(0))
            return Poll::kNothing;
        if (!Read(waited ? 0 : waitMs, &why)) {
            *error = url_.Public() + ": " + why;
            return Poll::kClosed;
        }
        waited = true;
    }
}

bool CRtspClient::SendInterleaved(uint8_t channel, const uint8_t* data, size_t size,
                                  std::string* error) {
    if (size > 65535) {
        *error = "a packet too large for the interleaved channel";
        return false;
    }
    std::string frame = {'$', char(channel), char(size >> 8), char(size & 0xFF)};
    frame.append(reinterpret_cast<const char*>(data), size);
    if (connection_.Send(frame, timeoutMs_, error))
        return true;
    *error = url_.Public() + ": " + *error;
    return false;
}

void CRtspClient::Wait(int ms) const {
    if (packets_.empty() && input_.empty())
        connection_.Wait(ms);
}
