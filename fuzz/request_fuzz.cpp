// Fuzzes the exporter's request path: any URI, query and headers through the
// basic-auth check the web server makes of the head and the handler (routing,
// target lookup, probe deadline, rendering) up to the reply, as the HTTP
// server hands them over. The input is
//   byte 0        bit 0: basic auth on; bit 1: method HEAD, else GET
//                 (bit 2 with bit 1 clear: a method nobody serves)
//   line 1        the raw URI
//   more lines    "Name: value" headers
// The watchdogs it can name answer at once or not at all: one refuses
// connections, one has an unusable address, one name is given twice.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <crypt.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <wx/log.h>

#include "BasicAuth.h"
#include "ExporterHandler.h"
#include "FuzzSupport.h"

namespace {

std::unique_ptr<TExporterHandler> handler;
std::unique_ptr<TBasicAuth> users;

// A loopback port that is bound but not listening: connects are refused.
uint16_t RefusingPort()
{
    static int fd = -1;
    static uint16_t port = 0;
    if (fd >= 0)
        return port;
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return port;
}

bool ValidUtf8(const std::string& s)
{
    wxString w = wxString::FromUTF8(s.data(), s.size());
    return s.empty() || !w.empty();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InitToolkit();
    const std::string settings = fuzz::TempDir() + "/exporterSettings.ini";
    const std::string port = std::to_string(RefusingPort());
    std::FILE* f = std::fopen(settings.c_str(), "w");
    std::fprintf(f,
                 "[Watchdogs]\nCount=4\n"
                 "[Watchdog0]\nName=wd\nAddress=127.0.0.1\nPort=%s\n"
                 "[Watchdog1]\nName=zero\nAddress=0.0.0.0\nPort=%s\n"
                 "[Watchdog2]\nName=twice\nAddress=127.0.0.1\nPort=%s\n"
                 "[Watchdog3]\nName=twice\nAddress=127.0.0.1\nPort=%s\n",
                 port.c_str(), port.c_str(), port.c_str(), port.c_str());
    std::fclose(f);
    TExporterOptions options;
    options.timeout = std::chrono::milliseconds(200);
    handler = std::make_unique<TExporterHandler>(options, settings, "fuzz");
    // The lowest cost keeps each check about a millisecond.
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    crypt_gensalt_rn("$2b$", 4, nullptr, 0, setting, sizeof setting);
    const char* hash = crypt_rn("secret", setting, &data, sizeof data);
    FUZZ_CHECK(hash != nullptr && hash[0] == '$');
    users = std::make_unique<TBasicAuth>(std::map<std::string, std::string>{{"alice", hash}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned flags = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    TWebRequest request;
    request.method = (flags & 2) != 0 ? "HEAD" : (flags & 4) != 0 ? "POST" : "GET";
    size_t at = text.find('\n');
    request.uri = text.substr(0, at);
    while (at != std::string::npos) {
        const size_t end = text.find('\n', at + 1);
        const std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            request.headers.emplace_back(line.substr(0, colon),
                                         line.substr(colon + 1 + (colon + 1 < line.size() && line[colon + 1] == ' ')));
        at = end;
    }
    SplitUri(request.uri, request.path, request.query);
    TWebReply reply;
    std::string user;
    if ((flags & 1) != 0 && !users->Check(request.Header("Authorization"), &user)) {
        FUZZ_CHECK(user.empty());
        reply = WebText(401, "Unauthorized");
        reply.headers.emplace_back("WWW-Authenticate", "Basic");
    } else {
        FUZZ_CHECK((flags & 1) == 0 || user == "alice");
        wxLogNull quiet;
        reply = handler->Handle(request);
    }
    FUZZ_CHECK(reply.status == 200 || reply.status == 400 || reply.status == 401 || reply.status == 404 ||
               reply.status == 405 || reply.status == 503);
    FUZZ_CHECK(!reply.contentType.empty());
    FUZZ_CHECK(!reply.body.empty());
    if (reply.status == 401) {
        FUZZ_CHECK((flags & 1) != 0);
        FUZZ_CHECK(!reply.headers.empty() && reply.headers[0].first == "WWW-Authenticate");
    }
    // Exposition must be UTF-8 with every line ended, whatever was asked.
    if (reply.contentType.find("version=0.0.4") != std::string::npos) {
        FUZZ_CHECK(ValidUtf8(reply.body));
        FUZZ_CHECK(reply.body.back() == '\n');
    }
    // A header value never reaches a reply header unescaped.
    for (const auto& h : reply.headers)
        FUZZ_CHECK(h.second.find('\n') == std::string::npos && h.second.find('\r') == std::string::npos);
    return 0;
}
