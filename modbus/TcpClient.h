// A small blocking TCP client on standalone Asio: the connection layer under
// the Modbus TCP client and the terminal's raw TCP connection.
//
// All calls block the caller's thread; waiting for input sleeps in the kernel
// until data arrives or the time-out passes, it never spins. Received bytes
// are kept in an input buffer until the caller takes them. Failures raise
// TcpError with a message that says what went wrong and where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace modbus {

class TcpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TcpClient {
public:
    TcpClient();
    virtual ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    std::string Host;
    uint16_t Port = 0;
    // Milliseconds that the host-name lookup and then the connect may each
    // take; 0 leaves both to the system.
    int ConnectTimeout = 0;

    // Connects to Host:Port, closing an open connection first. Raises
    // TcpError ("Host not found", "Host lookup timed out", "Connection
    // refused", "Connection timed out", ...) and leaves the client
    // disconnected on failure.
    void Connect() { OpenConnection(); }
    bool Connected() const;
    // Closes the connection and drops buffered input; harmless when closed.
    // A connection that failed is closed already: Connected() is false, but
    // what it received before stays buffered until this runs.
    void Disconnect();

    // Raises when no connection is open, or when the peer has closed it and
    // no buffered input is left; reads what is waiting without blocking.
    void CheckForDisconnect();

    // Sends every byte or raises.
    void WriteBytes(std::span<const uint8_t> bytes);

    // Waits at most timeoutMs (0: only looks) for input and moves what has
    // arrived into the input buffer. Returns true when input was received by
    // this call. A peer that has closed the connection ends the wait at once
    // (see PeerClosed); a broken connection raises.
    bool WaitForInput(int timeoutMs);
    // True once the peer has closed its side or the connection broke;
    // buffered input stays readable until the next connect or disconnect.
    bool PeerClosed() const { return peerClosed_; }

    std::size_t InputBufferCount() const { return input_.size() - inputHead_; }
    // Removes up to count bytes from the front of the input buffer.
    std::vector<uint8_t> TakeBytes(std::size_t count);
    // The same into dest (room for count bytes); returns the number taken.
    std::size_t TakeBytes(uint8_t* dest, std::size_t count);
    // Reads what is waiting without blocking, then drops all buffered input.
    void DiscardInput();

    // Test seam: stands in for the network under a client. While one is set
    // (see SetTestPeer), connecting, the connected test, writes and waits go
    // to it instead of a socket; the input buffer and all code above it run
    // as they do on a real connection.
    class TestPeer {
    public:
        enum class Arrival { Data, Nothing, Closed };
        virtual ~TestPeer() = default;
        // Takes the bytes of one write.
        virtual void Sent(std::span<const uint8_t> bytes) = 0;
        // One wait of at most timeoutMs: appends what "arrives" to input and
        // says whether data came, nothing came, or the peer closed its side.
        virtual Arrival Receive(std::vector<uint8_t>& input, int timeoutMs) = 0;
    };

protected:
    // The connect step; descendants may extend it.
    virtual void OpenConnection();

    // For tests only, reached through a class of the test's own: nullptr (the
    // default) restores the network. The peer must outlive its use; the
    // client starts disconnected.
    void SetTestPeer(TestPeer* peer);

private:
    void readAvailable();
    void compactInput();
    [[noreturn]] void failConnection(const std::string& what);

    struct Impl;
    std::unique_ptr<Impl> d_;
    TestPeer* testPeer_ = nullptr;
    bool testPeerOpen_ = false;
    std::vector<uint8_t> input_;
    std::size_t inputHead_ = 0;
    bool peerClosed_ = false;
};

} // namespace modbus
