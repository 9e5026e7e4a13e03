// The RTSP test bed: GStreamer's RTSP server (tests/rtsp/rtsp_server.py,
// run by the system's python3) on loopback, serving the files it is given,
// the same behind Digest authentication on a second port, and the back
// channel that records what it receives. Stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

class CRtspTestBed {
public:
    static constexpr const char* kUser = "viewer";
    static constexpr const char* kPassword = "pa55:word@x";  // needs escaping in a URL

    // sessionTimeout: seconds a session lives without a request, ended
    // right then and counted (0: GStreamer's 60 s and its grace).
    explicit CRtspTestBed(std::string recordDir, int sessionTimeout = 0)
        : recordDir_(std::move(recordDir)), sessionTimeout_(sessionTimeout) {}
    ~CRtspTestBed() { Stop(); }
    CRtspTestBed(const CRtspTestBed&) = delete;
    CRtspTestBed& operator=(const CRtspTestBed&) = delete;

    // NAME=PATH files; port 0: any free one. False with what it said.
    bool Start(const std::vector<std::string>& files, int port, std::string* error);
    void Stop();

    int port() const { return port_; }
    int securePort() const { return securePort_; }
    std::string Url(const std::string& path) const;
    // With the user and password, on the secured port.
    std::string SecureUrl(const std::string& path, const std::string& password = kPassword) const;
    // Where the back channel of that law records.
    std::string Recording(const std::string& law) const;
    // Sessions ended so far for want of a request (with a session timeout).
    int ExpiredSessions() const;

private:
    std::string recordDir_;
    int sessionTimeout_;
    pid_t pid_ = -1;
    int input_ = -1;  // the server stops when this closes
    int port_ = 0;
    int securePort_ = 0;
};

// A server of our own that answers RTSP badly, for the client's errors.
class CBadRtspServer {
public:
    enum class Kind {
        kGarbage,
        kAlways401,
        kSilent,
        kHugeDescription,
        kCloseAtOnce,
        kRedirect,
        kNoMedia
    };
    // kNoMedia answers every request well and then sends nothing.
    // kRedirect answers every request with a 302 to location (empty: to
    // itself, for ever).
    explicit CBadRtspServer(Kind kind, std::string location = {});
    ~CBadRtspServer();
    CBadRtspServer(const CBadRtspServer&) = delete;
    CBadRtspServer& operator=(const CBadRtspServer&) = delete;

    int port() const { return port_; }
    // Requests it read.
    int requests() const;

private:
    void Serve();

    Kind kind_;
    std::string location_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    struct State;
    State* state_;
};
