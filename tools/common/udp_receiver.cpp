/*
 * Wraps one IPv4 UDP socket that receives and sends without blocking, using Winsock or POSIX calls
 * chosen at build time. Open makes and binds the socket and keeps it in socket_, which the other
 * methods compare with kNoSocket before they use it. A receiving caller alternates Wait, which
 * sleeps until something arrives, with Receive, which takes one datagram or returns at once.
 * SendTo shares the socket, so what it sends leaves from the bound port.
 */
#include "udp_receiver.h"

#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

constexpr intptr_t kNoSocket = -1;

#ifdef _WIN32
SOCKET Native(intptr_t s) {
    return SOCKET(s);
}
#else
int Native(intptr_t s) {
    return int(s);
}
#endif

#ifdef _WIN32
std::string LastError() {
    return "socket error " + std::to_string(WSAGetLastError());
}
// Reads the system's last error, so it has to run before another socket call can replace that
// value.
bool WasBusy() {
    return WSAGetLastError() == WSAEADDRINUSE;
}
void CloseSocket(intptr_t s) {
    closesocket(SOCKET(s));
}
#else
std::string LastError() {
    return std::strerror(errno);
}
bool WasBusy() {
    return errno == EADDRINUSE;
}
void CloseSocket(intptr_t s) {
    close(int(s));
}
#endif

}  // namespace

CUdpReceiver::CUdpReceiver() : socket_(kNoSocket) {
#ifdef _WIN32
    WSADATA data;
    // Winsock counts its startups: this one is paired with the WSACleanup in the destructor, so
    // several receivers can live side by side.
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
}

CUdpReceiver::~CUdpReceiver() {
    if (socket_ != kNoSocket)
        CloseSocket(socket_);
#ifdef _WIN32
    // Comes after the socket is closed, because the last cleanup shuts Winsock down for the whole
    // process.
    WSACleanup();
#endif
}

CUdpReceiver::OpenResult CUdpReceiver::Open(const std::string& address, int port,
                                            std::string* error) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(uint16_t(port));
    // inet_pton takes dotted numbers only and returns 1 on success, so a host name such as
    // "localhost" ends here, before a socket exists.
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        *error = "not an IPv4 address: " + address;
        return OpenResult::kBadAddress;
    }
#ifdef _WIN32
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        *error = LastError();
        return OpenResult::kFailed;
    }
    // Winsock's socket() has no flag for this, so non-blocking mode is switched on in a second
    // call; Linux sets it below while making the socket.
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    socket_ = intptr_t(s);
#else
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *error = LastError();
        return OpenResult::kFailed;
    }
    socket_ = s;
#endif
    if (bind(Native(socket_), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        // Both readings of the error come before CloseSocket, which may overwrite it. Resetting
        // socket_ afterwards keeps the destructor from closing the same handle twice.
        const bool busy = WasBusy();
        *error = LastError();
        CloseSocket(socket_);
        socket_ = kNoSocket;
        return busy ? OpenResult::kBusy : OpenResult::kFailed;
    }
    // Room for a burst of delayed packets.
    const int bytes = 1 << 20;
    // The result is ignored: the 1048576 bytes are a request, and the socket still works if the
    // system grants less.
    setsockopt(Native(socket_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
               sizeof bytes);
    return OpenResult::kOpen;
}

int CUdpReceiver::LocalPort() const {
    if (socket_ == kNoSocket)
        return -1;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(Native(socket_), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return -1;
    return ntohs(local.sin_port);
}

bool CUdpReceiver::Wait(int ms) {
    if (socket_ == kNoSocket)
        return false;
#ifdef _WIN32
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(SOCKET(socket_), &ready);
    // timeval splits the time into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    return select(0, &ready, nullptr, nullptr, &wait) > 0;
#else
    pollfd p{int(socket_), POLLIN, 0};
    return poll(&p, 1, ms) > 0;
#endif
}

long CUdpReceiver::Receive(uint8_t* buffer, size_t size) {
    if (socket_ == kNoSocket)
        return -1;
#ifdef _WIN32
    const int n = recv(SOCKET(socket_), reinterpret_cast<char*>(buffer), int(size), 0);
    // A return of 0 is an empty datagram, not an end of input, so only -1 means that nothing was
    // received.
    return n == SOCKET_ERROR ? -1 : long(n);
#else
    return long(recv(int(socket_), buffer, size, 0));
#endif
}

bool CUdpReceiver::SendTo(const std::string& address, int port, const uint8_t* data, size_t size,
                          std::string* error) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        *error = "cannot send UDP to '" + address + "': not an IPv4 address";
        return false;
    }
    if (socket_ == kNoSocket) {
        *error = "cannot send UDP: the socket is not open";
        return false;
    }
#ifdef _WIN32
    const int sent = sendto(SOCKET(socket_), reinterpret_cast<const char*>(data), int(size), 0,
                            reinterpret_cast<const sockaddr*>(&where), sizeof where);
    const bool whole = sent == int(size);
#else
    const long sent = long(sendto(int(socket_), data, size, 0,
                                  reinterpret_cast<const sockaddr*>(&where), sizeof where));
    // A datagram counts as sent only if the system took its full length; a -1 from sendto fails
    // the same comparison.
    const bool whole = sent == long(size);
#endif
    if (!whole)
        *error = "cannot send UDP to " + address + ":" + std::to_string(port) + ": " + LastError();
    return whole;
}

bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}
