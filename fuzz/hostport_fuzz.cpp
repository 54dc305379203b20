// Fuzzes HOST:PORT as the command line and the exporter take it: any text is
// either refused, with a reason, or split into a host and a port 1-65535 that,
// written back in the canonical form, split the same way again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "WdTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string host = "untouched";
    uint16_t port = 7;
    if (!ParseHostPort(text, host, port)) {
        FUZZ_CHECK(host == "untouched" && port == 7);  // nothing half-set on failure
        FUZZ_CHECK(!HostPortProblem(text).empty());    // and the refusal says why
        return 0;
    }
    FUZZ_CHECK(HostPortProblem(text).empty());
    FUZZ_CHECK(!host.empty());
    FUZZ_CHECK(port >= 1);
    const std::string digits = text.substr(text.rfind(':') + 1);
    FUZZ_CHECK(!digits.empty() && digits.size() <= 5);
    FUZZ_CHECK(std::stoul(digits) == port);
    // A host with a colon is an IPv6 address and came in brackets.
    const bool v6 = host.find(':') != std::string::npos;
    FUZZ_CHECK(!v6 || text[0] == '[');
    FUZZ_CHECK(host.find(']') == std::string::npos || !v6);

    const std::string canonical = (v6 || text[0] == '[' ? "[" + host + "]" : host) + ":" + std::to_string(port);
    std::string host2;
    uint16_t port2 = 0;
    FUZZ_CHECK(ParseHostPort(canonical, host2, port2));
    FUZZ_CHECK(host2 == host && port2 == port);
    return 0;
}
