// A TCP connection to a server, without blocking: BSD sockets on Linux,
// Winsock on Windows. Every wait is bounded, so a server that accepts and
// never answers costs a timeout, not a hung program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CTcpConnection {
public:
    CTcpConnection();
    ~CTcpConnection();
    CTcpConnection(const CTcpConnection&) = delete;
    CTcpConnection& operator=(const CTcpConnection&) = delete;

    // Resolves host (a name or an address) and connects within timeoutMs.
    bool Connect(const std::string& host, int port, int timeoutMs, std::string* error);
    void Close();
    bool IsOpen() const;

    // Sends all of data within timeoutMs; false with a reason.
    bool Send(const std::string& data, int timeoutMs, std::string* error);
    // Waits up to ms for bytes to read (or the end); true when there are.
    bool Wait(int ms) const;
    // What is there to read, appended to *into: the count, 0 when nothing
    // waits, -1 at the end of the connection or on an error (*error).
    long Receive(std::string* into, std::string* error);

    // The local address the connection is bound to, as text.
    std::string LocalAddress() const;
    // The server's address, as text (empty when not connected).
    std::string PeerAddress() const;

private:
    intptr_t socket_;
};
