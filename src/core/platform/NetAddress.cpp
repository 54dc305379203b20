// What an address the resolver gave is: the same sockaddr layouts on every
// system, from each one's own header.
#include "Net.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstring>

namespace platform {

bool IsUnspecified(const TNetAddress& address)
{
    if (address.family == AF_INET && address.length >= sizeof(sockaddr_in)) {
        sockaddr_in a;
        std::memcpy(&a, address.bytes, sizeof a);
        return a.sin_addr.s_addr == 0;
    }
    if (address.family == AF_INET6 && address.length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 a;
        std::memcpy(&a, address.bytes, sizeof a);
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&a.sin6_addr);
        const bool v4Zero = b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 0;
        return v4Zero && (std::all_of(b, b + 12, [](unsigned char c) { return c == 0; }) ||
                          std::memcmp(b, mapped, sizeof mapped) == 0);
    }
    return false;
}

}  // namespace platform
