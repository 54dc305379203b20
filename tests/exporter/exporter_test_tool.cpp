// Helper of the exporter's script tests:
//   exporter_test_tool free-port        prints a loopback TCP port free now
//   exporter_test_tool reset HOST:PORT  tells a watchdog server to reset the host
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "WdSession.h"
#include "WdTarget.h"

// Gives the script tests two small jobs: finding a port that is free at the moment, and sending a
// reset command over a watchdog session. The port stays 0 for bind, so the system picks one, which
// getsockname reads back for printing on standard output. Exit code 2 means wrong arguments, 1
// means the work itself failed, with the reason on standard error.
int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "free-port") == 0) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        // The order matters: each call needs the one before it to have worked, and the first
        // failure leaves its errno for perror.
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            std::perror("free-port");
            return 1;
        }
        std::printf("%u\n", ntohs(sa.sin_port));
        close(fd);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "reset") == 0) {
        std::string host;
        uint16_t port = 0;
        if (!ParseHostPort(argv[2], host, port)) {
            std::fprintf(stderr, "reset: '%s' is not HOST:PORT\n", argv[2]);
            return 2;
        }
        TWdSession client(host, port, std::chrono::seconds(5));
        if (!client.SetSettings(sfResetNow, TWDGStatus(), true)) {
            std::fprintf(stderr, "reset: %s\n", client.ErrorText().c_str());
            return 1;
        }
        return 0;
    }
    std::fputs("usage: exporter_test_tool free-port | reset HOST:PORT\n", stderr);
    return 2;
}
