/*
 * Wraps one TCP socket that never blocks by itself, for both socket APIs. The small helpers hide
 * the differences between the systems, and the class methods build on them: a call that would
 * block is followed by a bounded wait and then tried again. socket_ is the only state; kNoSocket
 * in it means closed, and the methods test for that before they touch the socket. A failed Send or
 * Receive leaves the socket open, so the caller decides when to call Close.
 */
#include "tcp_connection.h"

#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// Winsock's INVALID_SOCKET turns into -1 as well when it is cast to intptr_t.
constexpr intptr_t kNoSocket = -1;

// The connection keeps one integer type on both systems; the calls take theirs.
#ifdef _WIN32
using NativeSocket = SOCKET;
#else
using NativeSocket = int;
#endif
NativeSocket Native(intptr_t s) {
    return static_cast<NativeSocket>(s);
}

#ifdef _WIN32
std::string LastError() {
    return "socket error " + std::to_string(WSAGetLastError());
}
// Winsock reports a connect still under way as WSAEWOULDBLOCK, so this serves Connect as well as
// Send and Receive.
bool WouldBlock() {
    const int e = WSAGetLastError();
    return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS;
}
void CloseSocket(intptr_t s) {
    closesocket(SOCKET(s));
}
bool ClosedByPeer() {
    const int e = WSAGetLastError();
    return e == WSAECONNRESET || e == WSAECONNABORTED;
}
#else
std::string LastError() {
    return std::strerror(errno);
}
// Reads errno, so it has to follow the failed call directly. EINPROGRESS is a connect under way;
// EINTR is counted here so that an interrupted call is tried again.
bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS || errno == EINTR;
}
void CloseSocket(intptr_t s) {
    close(int(s));
}
bool ClosedByPeer() {
    return errno == ECONNRESET || errno == EPIPE;
}
#endif

// Waits for the socket to be readable (or writable); true when it is.
bool WaitFor(intptr_t s, bool write, int ms) {
    // poll would wait forever on a negative time. A deadline already passed thus becomes a check
    // without waiting.
    if (ms < 0)
        ms = 0;
#ifdef _WIN32
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(SOCKET(s), &ready);
    // select on Windows reports a failed connect in this set, not as writable; without it a
    // refusal would look like a timeout.
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(SOCKET(s), &failed);
    // 1500 ms becomes 1 s and 500000 microseconds.
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    return select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &wait) > 0;
#else
    pollfd p{int(s), short(write ? POLLOUT : POLLIN), 0};
    // Errors and hang-ups count as ready too, so true means only that the next call has something
    // to report.
    return poll(&p, 1, ms) > 0;
#endif
}

// The steady clock does not jump when the system time is set, so deadlines hold.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetNonBlocking(intptr_t s) {
#ifdef _WIN32
    u_long nonBlocking = 1;
    ioctlsocket(SOCKET(s), FIONBIO, &nonBlocking);
#else
    fcntl(int(s), F_SETFL, fcntl(int(s), F_GETFL) | O_NONBLOCK);
#endif
}

// Gives the outcome of a connect that finished in the background; 0 means it succeeded.
int PendingError(intptr_t s) {
    int code = 0;
    socklen_t length = sizeof code;
    getsockopt(Native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length);
    return code;
}

}  // namespace

CTcpConnection::CTcpConnection() : socket_(kNoSocket) {
#ifdef _WIN32
    WSADATA data;
    // Winsock counts these calls, so each object pairs its own with the WSACleanup in the
    // destructor.
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
}

CTcpConnection::~CTcpConnection() {
    // The socket has to be closed before Winsock is released below.
    Close();
#ifdef _WIN32
    WSACleanup();
#endif
}

void CTcpConnection::Close() {
    if (socket_ != kNoSocket)
        CloseSocket(socket_);
    // Forgetting the number keeps a second Close from closing a socket that has since been given
    // the same one.
    socket_ = kNoSocket;
}

bool CTcpConnection::IsOpen() const {
    return socket_ != kNoSocket;
}

bool CTcpConnection::Connect(const std::string& host, int port, int timeoutMs, std::string* error) {
    Close();
    addrinfo hints{};
    // Asks for IPv4 and IPv6 addresses alike; the loop below tries them in the order given.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        *error = "cannot find the host " + host;
        return false;
    }
    // One deadline covers all addresses: of 5000 ms, a first address that takes 3000 leaves 2000
    // for the rest.
    const int64_t deadline = NowMs() + timeoutMs;
    *error = "cannot connect to " + host + ":" + service;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const auto s = intptr_t(socket(a->ai_family, a->ai_socktype, a->ai_protocol));
        if (s == intptr_t(-1) || s < 0)
            continue;
        // Set before connect, which would otherwise block for as long as the system likes.
        SetNonBlocking(s);
        const int rc = connect(Native(s), a->ai_addr, socklen_t(a->ai_addrlen));
        if (rc != 0 && !WouldBlock()) {
            *error += ": " + LastError();
            CloseSocket(s);
            continue;
        }
        if (rc != 0) {
            if (!WaitFor(s, true, int(deadline - NowMs()))) {
                *error += ": no answer within " + std::to_string(timeoutMs) + " ms";
                CloseSocket(s);
                continue;
            }
            // A socket also becomes ready when the connect failed, so being ready alone does not
            // prove a connection.
            if (const int code = PendingError(s)) {
                *error += std::string(": ") + std::strerror(code);
                CloseSocket(s);
                continue;
            }
        }
        // Sends small packets at once instead of holding them back to be merged with later ones.
        const int on = 1;
        setsockopt(Native(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                   sizeof on);
        socket_ = s;
        break;
    }
    freeaddrinfo(found);
    if (socket_ == kNoSocket)
        return false;
    // Earlier addresses may have added their failures to the text before one succeeded.
    error->clear();
    return true;
}

// One send may take only part of the data, so sent marks where the next goes on. After a timeout
// part of it may be on its way already, so sending the same data again would garble the stream.
bool CTcpConnection::Send(const std::string& data, int timeoutMs, std::string* error) {
    const int64_t deadline = NowMs() + timeoutMs;
    size_t sent = 0;
    while (sent < data.size()) {
        if (socket_ == kNoSocket) {
            *error = "the connection is closed";
            return false;
        }
#ifdef _WIN32
        const int n = send(SOCKET(socket_), data.data() + sent, int(data.size() - sent), 0);
#else
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE,
        // which ends the program by default.
        const long n =
            long(send(int(socket_), data.data() + sent, data.size() - sent, MSG_NOSIGNAL));
#endif
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (!WouldBlock()) {
            *error = ClosedByPeer() ? "the server closed the connection"
                                    : "the connection failed: " + LastError();
            return false;
        }
        // The deadline counts only when the socket takes nothing; as long as bytes go out, the
        // loop continues.
        if (NowMs() >= deadline || !WaitFor(socket_, true, int(deadline - NowMs()))) {
            *error = "the server takes nothing more (send timed out)";
            return false;
        }
    }
    return true;
}

bool CTcpConnection::Wait(int ms) const {
    return socket_ != kNoSocket && WaitFor(socket_, false, ms);
}

// Takes up to 16384 bytes a call and appends them, so the start of a message left in *into is
// completed by later calls.
long CTcpConnection::Receive(std::string* into, std::string* error) {
    if (socket_ == kNoSocket) {
        *error = "the connection is closed";
        return -1;
    }
    char buffer[16384];
#ifdef _WIN32
    const int n = recv(SOCKET(socket_), buffer, int(sizeof buffer), 0);
#else
    const long n = long(recv(int(socket_), buffer, sizeof buffer, 0));
#endif
    if (n > 0) {
        into->append(buffer, size_t(n));
        return n;
    }
    // A read of 0 bytes is the server's orderly end; a connection that is merely quiet fails with
    // WouldBlock and gives 0 below.
    if (n == 0) {
        *error = "the server closed the connection";
        return -1;
    }
    if (WouldBlock())
        return 0;
    *error = ClosedByPeer() ? "the server closed the connection"
                            : "the connection failed: " + LastError();
    return -1;
}

namespace {

std::string AddressText(const sockaddr_storage& address) {
    // 64 characters are enough for the longest IPv6 text, and the zeros make the result empty if
    // the conversion fails.
    char text[64] = {};
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text,
                  sizeof text);
    } else {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text,
                  sizeof text);
    }
    return text;
}

}  // namespace

std::string CTcpConnection::LocalAddress() const {
    // sockaddr_storage is large enough for either address family, which is known only after the
    // call.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (socket_ == kNoSocket ||
        getsockname(Native(socket_), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return "";
    return AddressText(local);
}

// This is the address actually connected to, which matters when the host name had several.
std::string CTcpConnection::PeerAddress() const {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (socket_ == kNoSocket ||
        getpeername(Native(socket_), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return "";
    return AddressText(peer);
}
