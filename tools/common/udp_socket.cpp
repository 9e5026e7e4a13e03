/*
 * Holds one non-blocking IPv4 UDP socket for receiving, over Winsock or POSIX calls that the
 * helpers at the top put behind the same names. Bind stores a socket in handle_ only once it is
 * bound; a caller then alternates WaitReadable and Receive until Close or the destructor. Those
 * two do not test for a closed handle, so Bind's result or IsOpen has to be checked first.
 */
#include "udp_socket.h"

#include <cerrno>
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
#endif

namespace {

#ifdef _WIN32
using Native = SOCKET;
constexpr Native kInvalid = INVALID_SOCKET;

// Winsock is started once for the program and left running until it exits.
bool StartSockets() {
    // A function-local static runs its initializer once, even with several threads, and keeps the
    // result: after a failed start, later calls return false without trying again.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

int LastError() {
    return WSAGetLastError();
}
bool IsBusy(int error) {
    return error == WSAEADDRINUSE;
}
std::string Reason(int error) {
    return "socket error " + std::to_string(error);
}
void CloseNative(Native s) {
    closesocket(s);
}

Native MakeSocket() {
    if (!StartSockets()) {
        return kInvalid;
    }
    Native s = socket(AF_INET, SOCK_DGRAM, 0);
    u_long nonBlocking = 1;
    // A socket left in blocking mode could stall Receive, so it is given up when the mode cannot
    // be set.
    if (s != kInvalid && ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        closesocket(s);
        return kInvalid;
    }
    return s;
}

int Poll(pollfd* p, int milliseconds) {
    return WSAPoll(p, 1, milliseconds);
}
#else
using Native = int;
constexpr Native kInvalid = -1;

int LastError() {
    return errno;
}
bool IsBusy(int error) {
    return error == EADDRINUSE;
}
std::string Reason(int error) {
    return std::strerror(error);
}
void CloseNative(Native s) {
    close(s);
}
Native MakeSocket() {
    return socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}
int Poll(pollfd* p, int milliseconds) {
    return poll(p, 1, milliseconds);
}
#endif

Native AsNative(intptr_t handle) {
    // SOCKET is unsigned on Windows; the casts to intptr_t and back keep its bits, and
    // INVALID_SOCKET corresponds to -1, the value of kClosed.
    return static_cast<Native>(handle);
}

}  // namespace

CUdpSocket::~CUdpSocket() {
    Close();
}

CUdpSocket::Bound CUdpSocket::Bind(const std::string& address, int port, int receiveBytes,
                                   std::string* error) {
    // Closing first frees the old port for rebinding, and means that a Bind which fails leaves the
    // object closed.
    Close();
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        return Bound::kBadAddress;
    }
    Native s = MakeSocket();
    if (s == kInvalid) {
        *error = "cannot make a UDP socket: " + Reason(LastError());
        return Bound::kFailed;
    }
    if (bind(s, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        // Saved before CloseNative, which may change the last error. kBusy, like kBadAddress,
        // returns without touching *error.
        const int e = LastError();
        CloseNative(s);
        if (IsBusy(e)) {
            return Bound::kBusy;
        }
        *error = Reason(e);
        return Bound::kFailed;
    }
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBytes),
               sizeof receiveBytes);
    handle_ = static_cast<intptr_t>(s);
    return Bound::kOk;
}

bool CUdpSocket::WaitReadable(int milliseconds) {
    pollfd p{AsNative(handle_), POLLIN, 0};
    // An error on the socket also makes the result positive, so Receive may still return -1 after
    // a true.
    return Poll(&p, milliseconds) > 0;
}

long CUdpSocket::Receive(uint8_t* data, size_t size) {
    const auto n =
        recv(AsNative(handle_), reinterpret_cast<char*>(data), static_cast<int>(size), 0);
    return n < 0 ? -1 : static_cast<long>(n);
}

void CUdpSocket::Close() {
    if (handle_ != kClosed) {
        CloseNative(AsNative(handle_));
        // The reset makes Close harmless to repeat, as happens when the destructor follows an
        // explicit call.
        handle_ = kClosed;
    }
}

bool StandardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}
