/*
 * Runs two servers for RTSP client tests: a Python script in a child process, and a thread in this
 * process that answers badly on purpose. Start hands the script its settings as arguments and
 * reads two ports from its first line of output, so the URLs are of use only after it has
 * succeeded. The child's input pipe stays open while it should run; Stop closes it and reaps the
 * child. The bad server runs one poll loop in Serve, which the destructor ends through the wake_
 * pipe.
 */
#include "rtsp_test_bed.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <thread>

#ifndef QV_RTSP_SERVER
#error "QV_RTSP_SERVER names the test bed's script"
#endif

namespace {

// Start spends this in polls of 100 ms, so at most 200 rounds; a round that reads part of the line
// counts as one too.
constexpr int kStartTimeoutMs = 20000;

// Percent-encodes what could end the password early in a URL: ':' becomes %3A and '@' becomes %40.
// The loop takes unsigned char because isalnum is undefined for negative values and %02X would
// print a sign-extended byte with eight digits.
std::string Escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

bool CRtspTestBed::Start(const std::vector<std::string>& files, int port, std::string* error) {
    Stop();
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's ends out of the script. If the child inherited in[1], its
    // own input would stay open after Stop closes input_.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        *error = "no pipes";
        return false;
    }
    std::vector<std::string> args = {"/usr/bin/python3",
                                     QV_RTSP_SERVER,
                                     "--port=" + std::to_string(port),
                                     "--user=" + std::string(kUser),
                                     "--password=" + std::string(kPassword),
                                     "--record-dir=" + recordDir_,
                                     "--session-timeout=" + std::to_string(sessionTimeout_)};
    args.insert(args.end(), files.begin(), files.end());
    const pid_t pid = fork();
    if (pid == 0) {
        // The copies dup2 makes do not carry the close-on-exec flag, so descriptors 0 and 1
        // survive execv while the four pipe originals close.
        dup2(in[0], 0);
        dup2(out[1], 1);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process.
        _exit(127);
    }
    // With the parent's copy of out[1] closed, a child that dies early makes read return 0, and
    // the wait ends at once instead of running out.
    close(in[0]);
    close(out[1]);
    pid_ = pid;
    input_ = in[1];
    std::string said;
    const int deadline = kStartTimeoutMs / 100;
    for (int i = 0; i < deadline && said.find('\n') == std::string::npos; ++i) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        said.append(buffer, size_t(n));
    }
    close(out[0]);
    // A line such as "ready 40001 40002" sets both ports; anything else, or nothing, counts as a
    // failed start, and its text goes into the error.
    if (std::sscanf(said.c_str(), "ready %d %d", &port_, &securePort_) != 2) {
        *error = "the test bed did not start (said '" + said + "'); scripts/setup installs it";
        Stop();
        return false;
    }
    return true;
}

void CRtspTestBed::Stop() {
    // Makes a repeated call harmless: Start calls this first, and so does the destructor.
    if (pid_ <= 0)
        return;
    close(input_);
    input_ = -1;
    int status = 0;
    // It stops when its input closes; SIGTERM after a while.
    for (int i = 0; i < 100; ++i) {
        // Polls without blocking, 100 times 50 ms, which gives the child about five seconds to end
        // by itself. Success also reaps it, so no zombie is left.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(50 * 1000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string CRtspTestBed::Url(const std::string& path) const {
    return "rtsp://127.0.0.1:" + std::to_string(port_) + path;
}

std::string CRtspTestBed::SecureUrl(const std::string& path, const std::string& password) const {
    return "rtsp://" + std::string(kUser) + ":" + Escaped(password) +
           "@127.0.0.1:" + std::to_string(securePort_) + path;
}

std::string CRtspTestBed::Recording(const std::string& law) const {
    return recordDir_ + "/talk-" + law + ".raw";
}

// Adds up the counts in the log: lines "expired 2" and "expired 1" give 3. A log that does not
// exist yet counts as 0.
int CRtspTestBed::ExpiredSessions() const {
    int total = 0;
    FILE* log = std::fopen((recordDir_ + "/expired.log").c_str(), "r");
    if (log == nullptr)
        return 0;
    int n = 0;
    while (std::fscanf(log, "expired %d\n", &n) == 1)
        total += n;
    std::fclose(log);
    return total;
}

// requests is atomic because the Serve thread increments it while a test may be reading it.
struct CBadRtspServer::State {
    std::thread thread;
    std::atomic<int> requests{0};
};

CBadRtspServer::CBadRtspServer(Kind kind, std::string location)
    : kind_(kind), location_(std::move(location)), state_(new State) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where);
    listen(listener_, 8);
    // The port was left 0 in the address, so the kernel chose one at bind; getsockname reads it
    // back for port() and the default location.
    socklen_t length = sizeof where;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &length);
    port_ = ntohs(where.sin_port);
    if (location_.empty())
        location_ = "rtsp://127.0.0.1:" + std::to_string(port_) + "/again";
    if (pipe2(wake_, O_CLOEXEC) != 0)
        wake_[0] = wake_[1] = -1;
    // Started last, since Serve reads the listener, location_ and wake_ without a lock.
    state_->thread = std::thread([this] { Serve(); });
}

CBadRtspServer::~CBadRtspServer() {
    // One byte makes wake_[0] readable and ends the poll. The join must come before the closes and
    // the delete, because the thread uses all of them.
    if (write(wake_[1], "x", 1) != 1) {
    }
    state_->thread.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
    delete state_;
}

int CBadRtspServer::requests() const {
    return state_->requests.load();
}

// Answers every request of every connection as its kind says, until woken.
void CBadRtspServer::Serve() {
    std::vector<int> clients;
    std::vector<std::string> inputs;
    for (;;) {
        // Rebuilt each round: slot 0 is the wake pipe, slot 1 the listener, and slot i + 2 belongs
        // to clients[i], whose unread text is inputs[i].
        std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        if (poll(fds.data(), nfds_t(fds.size()), 1000) < 0)
            continue;
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents & POLLIN) {
            const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0 && kind_ == Kind::kCloseAtOnce) {
                close(c);
            } else if (c >= 0) {
                clients.push_back(c);
                inputs.emplace_back();
            }
        }
        // Only the clients this poll looked at (one accepted just now waits).
        for (size_t i = 0; i + 2 < fds.size() && i < clients.size(); ++i) {
            if (!(fds[i + 2].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = read(clients[i], buffer, sizeof buffer);
            if (n <= 0) {
                close(clients[i]);
                clients.erase(clients.begin() + long(i));
                inputs.erase(inputs.begin() + long(i));
                // The erase shifted the later clients away from their slots in fds. Those still
                // readable are reported again by the next poll.
                break;
            }
            inputs[i].append(buffer, size_t(n));
            size_t end;
            // A read may hold half a request or several, so text gathers here and is cut at each
            // blank line.
            while ((end = inputs[i].find("\r\n\r\n")) != std::string::npos) {
                const std::string request = inputs[i].substr(0, end);
                inputs[i].erase(0, end + 4);
                state_->requests++;
                std::string cseq = "0";
                const size_t at = request.find("CSeq: ");
                // When CSeq is the last header, the inner find gives npos; the length is then huge
                // and substr stops at the end of the request.
                if (at != std::string::npos)
                    cseq = request.substr(at + 6, request.find("\r\n", at) - at - 6);
                std::string reply;
                switch (kind_) {
                    case Kind::kGarbage:
                        reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n\x01\x02garbage";
                        break;
                    case Kind::kAlways401:
                        // The nonce carries the request count (n1, n2 and so on), so a client
                        // meets a new challenge however it answers.
                        reply = "RTSP/1.0 401 Unauthorized\r\nCSeq: " + cseq +
                                "\r\nWWW-Authenticate: Digest realm=\"loop\", nonce=\"n" +
                                std::to_string(state_->requests.load()) + "\"\r\n\r\n";
                        break;
                    case Kind::kSilent:
                        break;
                    case Kind::kHugeDescription:
                        reply = "RTSP/1.0 200 OK\r\nCSeq: " + cseq +
                                "\r\nPublic: OPTIONS, DESCRIBE\r\nContent-Type: application/sdp"
                                "\r\nContent-Length: " +
                                (request.compare(0, 8, "DESCRIBE") == 0 ? "10000000" : "0") +
                                "\r\n\r\n";
                        // Promises 10000000 bytes but sends 60005 and leaves the connection open,
                        // so the body stays incomplete.
                        if (request.compare(0, 8, "DESCRIBE") == 0)
                            reply += "v=0\r\n" + std::string(60000, 'a');
                        break;
                    case Kind::kCloseAtOnce:
                        break;
                    case Kind::kNoMedia: {
                        const std::string sdp = "v=0\r\nm=audio 0 RTP/AVP 0\r\na=control:a\r\n";
                        const bool describe = request.compare(0, 8, "DESCRIBE") == 0;
                        reply = "RTSP/1.0 200 OK\r\nCSeq: " + cseq +
                                "\r\nSession: 42;timeout=60\r\nTransport: RTP/AVP/TCP;"
                                "unicast;interleaved=0-1\r\nContent-Length: " +
                                std::to_string(describe ? sdp.size() : 0) + "\r\n\r\n" +
                                (describe ? sdp : "");
                        break;
                    }
                    case Kind::kRedirect:
                        reply = "RTSP/1.0 302 Moved Temporarily\r\nCSeq: " + cseq +
                                "\r\nLocation: " + location_ + "\r\n\r\n";
                        break;
                }
                // An empty reply is how kSilent says nothing. MSG_NOSIGNAL stops a client that has
                // hung up from killing the test process with SIGPIPE.
                if (!reply.empty() &&
                    send(clients[i], reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
                }
            }
        }
    }
    for (int c : clients)
        close(c);
}
