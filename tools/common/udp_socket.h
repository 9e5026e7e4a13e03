// A non-blocking UDP socket for qvplay's RTP input, on POSIX sockets or on
// Winsock: the one place where the tools differ between Linux and Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CUdpSocket {
public:
    enum class Bound { kOk, kBadAddress, kBusy, kFailed };

    CUdpSocket() = default;
    ~CUdpSocket();
    CUdpSocket(const CUdpSocket&) = delete;
    CUdpSocket& operator=(const CUdpSocket&) = delete;

    // Binds to an IPv4 address and port with a receive buffer of
    // receiveBytes; on kFailed, error holds the system's reason.
    Bound Bind(const std::string& address, int port, int receiveBytes, std::string* error);
    bool IsOpen() const { return handle_ != kClosed; }
    // Waits up to milliseconds; true when a datagram waits.
    bool WaitReadable(int milliseconds);
    // The length of the next waiting datagram, copied into data; -1 when
    // none waits.
    long Receive(uint8_t* data, size_t size);
    void Close();

private:
    static constexpr intptr_t kClosed = -1;
    intptr_t handle_ = kClosed;
};

// Whether standard error is a terminal, where a live status line belongs.
bool StandardErrorIsTerminal();
