// An RTSP 1.0 client (RFC 2326), the part cameras use: OPTIONS, DESCRIBE
// (following redirects), SETUP over TCP interleaved or UDP, PLAY,
// keep-alive within the session's timeout, TEARDOWN; Basic and Digest
// authentication from the URL's user and password; the ONVIF back channel
// by its Require tag. Every wait is bounded by the timeout. Messages name
// the URL without its credentials.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "rtsp_auth.h"
#include "rtsp_message.h"
#include "rtsp_url.h"
#include "sdp_description.h"
#include "tcp_connection.h"

enum class RtspTransport { kTcp, kUdp };

class CRtspClient {
public:
    // backChannel: ask for the ONVIF back channel (its tag goes with
    // DESCRIBE, SETUP and PLAY).
    CRtspClient(const RtspUrl& url, int timeoutMs, bool backChannel);
    ~CRtspClient();
    CRtspClient(const CRtspClient&) = delete;
    CRtspClient& operator=(const CRtspClient&) = delete;

    // Connects, asks OPTIONS and DESCRIBE; the description and the URL its
    // controls are relative to. False with a reason.
    bool Describe(CSdpDescription* sdp, std::string* error);
    // SETUP of one media by its control. TCP: interleaved on channel and
    // channel + 1. UDP: clientPort and clientPort + 1 (RTP, RTCP).
    bool Setup(const std::string& control, RtspTransport transport, int channel, int clientPort,
               std::string* error);
    bool Play(std::string* error);
    // A keep-alive when half the session's timeout has gone by.
    void KeepAlive();
    // TEARDOWN of the session, waiting a short while for its answer.
    void Teardown();

    enum class Poll { kPacket, kNothing, kClosed };
    // The next interleaved packet, waiting up to waitMs for one. Replies
    // to keep-alives are read and passed over. kClosed with a reason when
    // the connection ends or the server sends what is no RTSP.
    Poll Next(int waitMs, InterleavedPacket* packet, std::string* error);
    // Waits up to ms for bytes from the server; at once when some are held.
    void Wait(int ms) const;
    bool SendInterleaved(uint8_t channel, const uint8_t* data, size_t size, std::string* error);

    // The server's address after redirects, without credentials.
    std::string address() const { return url_.Public(); }
    // The URL the session's requests go to (after redirects).
    const std::string& baseUrl() const { return base_; }
    int sessionTimeoutSeconds() const { return sessionTimeout_; }
    // The RTP port the last UDP SETUP's reply gave (server_port); 0: none.
    int serverPort() const { return serverPort_; }
    // The server's address on the connection, as text.
    std::string peerAddress() const { return connection_.PeerAddress(); }

private:
    bool Connect(std::string* error);
    // Sends a request and waits for its reply, answering one challenge;
    // false with the reason for a refusal (a redirect is the caller's).
    bool Request(const std::string& method, const std::string& uri, const std::string& extra,
                 RtspResponse* reply, std::string* error);
    bool Send(const std::string& method, const std::string& uri, const std::string& extra,
              int* cseq, std::string* error);
    bool Await(int cseq, RtspResponse* reply, std::string* error);
    // A reason for a reply that is neither 2xx nor a redirect; empty else.
    std::string Refusal(const std::string& method, const RtspResponse& reply) const;
    bool Read(int waitMs, std::string* error);

    RtspUrl url_;
    std::string base_;  // without credentials
    int timeoutMs_;
    bool backChannel_;
    CTcpConnection connection_;
    CRtspAuth auth_;
    std::string input_;
    std::deque<InterleavedPacket> packets_;  // came while a reply was awaited
    int cseq_ = 0;
    std::string session_;
    int sessionTimeout_ = 60;
    int serverPort_ = 0;
    bool getParameter_ = false;  // the server lists GET_PARAMETER
    int64_t lastKeepAliveMs_ = -1;
    bool playing_ = false;
    bool warnedBasic_ = false;
};
