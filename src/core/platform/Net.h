// The network calls that differ between systems: a non-blocking TCP client
// connection, readiness with a deadline, a wake-up for a waiting thread. The
// rest of the core sees sockets only through these.
#ifndef SENTROVA_PLATFORM_NET_H
#define SENTROVA_PLATFORM_NET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A descriptor on POSIX, a SOCKET on Windows.
using Socket = intptr_t;
constexpr Socket NO_SOCKET = -1;

// One address to connect to, as the resolver gave it.
struct TNetAddress {
    int family = 0;
    unsigned length = 0;
    alignas(8) unsigned char bytes[128] = {};
};

// A numeric address ("127.0.0.1", "::1"): true with its address, without
// asking a resolver.
bool ResolveNumeric(const std::string& host, uint16_t port, std::vector<TNetAddress>& out);
// A name through the system's resolver; blocks for as long as it takes.
// False with a line saying why.
bool ResolveName(const std::string& host, uint16_t port, std::vector<TNetAddress>& out, std::string& error);
// 0.0.0.0, :: or ::ffff:0.0.0.0: a connection to it reaches this machine.
bool IsUnspecified(const TNetAddress& address);

enum class TConnectStart { Connected, InProgress, Failed };
// Opens a non-blocking socket (not inherited by child processes) and starts
// connecting it; `s` is set whenever a socket was opened, also on Failed.
TConnectStart StartConnect(const TNetAddress& address, Socket& s, int& error);
// After the socket turned writable: 0 when connected, else the error.
int ConnectResult(Socket s);

enum class TWait { Ready, Timeout, Failed };
// Waits up to `timeoutMs` for input (or room to write). A signal that
// interrupts the wait counts as a timeout of zero length.
TWait WaitReadable(Socket s, int timeoutMs, int& error);
TWait WaitWritable(Socket s, int timeoutMs, int& error);

// Without blocking. n > 0 bytes moved; 0 with WouldBlock(error) when
// nothing could be; for Receive, 0 with error 0 is the peer's end of stream;
// -1 a failure. A peer gone never raises a signal.
ptrdiff_t SendSome(Socket s, const void* data, size_t size, int& error);
ptrdiff_t ReceiveSome(Socket s, void* data, size_t size, int& error);
bool WouldBlock(int error);
bool Interrupted(int error);
bool Refused(int error);

// Ends both directions: a thread waiting on the socket wakes at once.
void ShutdownSocket(Socket s);
void CloseSocket(Socket s);
// No Nagle delay for a connection that sends one frame after another.
bool SetNoDelay(Socket s);
// Keep-alive and an acknowledgement limit (TcpLiveness.h's figures).
bool SetPeerLiveness(Socket s);

// Wakes a thread waiting in WaitSocketOrWaker from another thread.
class TWaker {
public:
    TWaker();
    ~TWaker();
    TWaker(const TWaker&) = delete;
    TWaker& operator=(const TWaker&) = delete;
    bool Usable() const;
    void Wake();
    // Clears the wakes so far; on the waiting thread.
    void Drain();

private:
    friend struct TWakerAccess;
    intptr_t handle[2] = {-1, -1};
};

struct TReadiness {
    bool readable = false;
    bool writable = false;
    bool woken = false;
};
// Waits up to `timeoutMs` for the socket (input, or room when `wantWrite`) or
// the waker. False on timeout or failure.
bool WaitSocketOrWaker(Socket s, bool wantWrite, TWaker& waker, int timeoutMs, TReadiness& ready);

// The system's text for a network error code.
std::string NetErrorText(int error);

}  // namespace platform

#endif
