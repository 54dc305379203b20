/*
 * Provides loopback ports that fail to connect in two ways: one leaves a connect hanging, the
 * other refuses it. Both bind to a port the kernel picks and hold the socket until the object
 * goes, so the port stays theirs.
 */
#include "LoopbackPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

static uint16_t BoundPort(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // The bind asked for port 0, so only the socket itself can tell which port it got.
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

static int BindLoopback()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

UnansweredListener::UnansweredListener()
{
    listener = BindLoopback();
    if (listener < 0 || listen(listener, 0) != 0)
        return;
    port = BoundPort(listener);
    // One queued connection fills a backlog of 0; later SYNs are dropped, so
    // a further connect stays in progress.
    filler = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    // Nothing accepts this connection, so it keeps its place in the queue while `filler` is open.
    connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

UnansweredListener::~UnansweredListener()
{
    if (filler >= 0)
        close(filler);
    if (listener >= 0)
        close(listener);
}

RefusingPort::RefusingPort()
{
    // Bound but never listening: the kernel answers a connect with a reset.
    fd = BindLoopback();
    if (fd >= 0)
        port = BoundPort(fd);
}

RefusingPort::~RefusingPort()
{
    if (fd >= 0)
        close(fd);
}
