// A UDP socket that receives datagrams without blocking: BSD sockets on
// Linux, Winsock on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CUdpReceiver {
public:
    CUdpReceiver();
    ~CUdpReceiver();
    CUdpReceiver(const CUdpReceiver&) = delete;
    CUdpReceiver& operator=(const CUdpReceiver&) = delete;

    enum class OpenResult { kOpen, kBadAddress, kBusy, kFailed };
    // Binds an IPv4 address (such as 127.0.0.1) and port; *error tells why not.
    OpenResult Open(const std::string& address, int port, std::string* error);

    // The port it is bound to (the one the system chose for port 0); -1
    // when closed.
    int LocalPort() const;

    // Waits up to `ms` milliseconds for a datagram; true when one is there.
    bool Wait(int ms);
    // One datagram into buffer: its length, or -1 when none is waiting.
    long Receive(uint8_t* buffer, size_t size);
    // One datagram to an IPv4 address and port, from the bound port; false
    // with the reason.
    bool SendTo(const std::string& address, int port, const uint8_t* data, size_t size,
                std::string* error);

private:
    intptr_t socket_;
};

// True when stderr is a terminal (a status line can redraw itself there).
bool StderrIsTerminal();
