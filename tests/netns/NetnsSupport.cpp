/*
 * Builds a throwaway network namespace by running the ip and nft programs and judging each step by
 * its exit code. The constructor does the whole setup and leaves the outcome in ok and error;
 * DropAll and Restore then add and delete one nftables table inside the namespace, and the
 * destructor deletes the link and the namespace. Names derive from the process id, so a process
 * can hold only one working TestNamespace at a time.
 */
#include "NetnsSupport.h"

#include <unistd.h>

#include <chrono>
#include <string>

#include "ProgramRun.h"

namespace {

std::string Find(const char* program)
{
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = std::string(dir) + program;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::string();
}

const std::string& Ip()
{
    // Searched once per process; a miss is kept too, as an empty path.
    static const std::string path = Find("ip");
    return path;
}

const std::string& Nft()
{
    static const std::string path = Find("nft");
    return path;
}

}  // namespace

std::string NetnsUnavailable()
{
    if (geteuid() != 0)
        return "not running as root";
    if (Ip().empty())
        return "ip (iproute2) is not installed";
    if (Nft().empty())
        return "nft (nftables) is not installed";
    // A full setup is the check. The probe's destructor frees the names again before a test builds
    // its own object.
    TestNamespace probe;
    return probe.Ok() ? std::string() : probe.Error();
}

TestNamespace::TestNamespace()
{
    const unsigned id = static_cast<unsigned>(getpid()) % 16384;
    const std::string tag = std::to_string(getpid());
    name = "sentrova-vp-" + tag;
    // Linux allows 15 characters in an interface name; prefix and tag use at most 13.
    hostLink = "svh" + tag.substr(0, 10);
    const std::string peer = "svn" + tag.substr(0, 10);
    // 10.231.0.0/16 cut into /30 subnets, one per process id.
    const std::string net = "10.231." + std::to_string(id / 64) + ".";
    // Process id 20000 gives id 3616, so net is "10.231.56.", base is 128, and the two ends are
    // .129 and .130.
    const unsigned base = (id % 64) * 4;
    const std::string outside = net + std::to_string(base + 1);
    inside = net + std::to_string(base + 2);

    ok = Run({"netns", "add", name});
    if (!ok) {
        error = "ip netns add failed (namespaces not allowed here?)";
        return;
    }
    // The peer gets its address only after the move, since changing namespace clears it.
    ok = Run({"link", "add", hostLink, "type", "veth", "peer", "name", peer}) &&
         Run({"link", "set", peer, "netns", name}) && Run({"addr", "add", outside + "/30", "dev", hostLink}) &&
         Run({"link", "set", hostLink, "up"}) && Run({"addr", "add", inside + "/30", "dev", peer}, true) &&
         Run({"link", "set", peer, "up"}, true) && Run({"link", "set", "lo", "up"}, true);
    if (!ok)
        error = "could not set up a veth pair into the namespace";
}

TestNamespace::~TestNamespace()
{
    Run({"link", "del", hostLink});  // takes its peer with it
    Run({"netns", "del", name});
}

std::vector<std::string> TestNamespace::Launcher() const
{
    return {Ip(), "netns", "exec", name};
}

bool TestNamespace::Run(const std::vector<std::string>& args, bool inNamespace)
{
    std::vector<std::string> all;
    if (inNamespace)
        all = {"netns", "exec", name, Ip()};
    all.insert(all.end(), args.begin(), args.end());
    const ProgramResult r = RunProgram(Ip(), all, std::chrono::seconds(10));
    if (r.exitCode != 0 && error.empty())
        error = r.err;
    return r.exitCode == 0;
}

bool TestNamespace::DropAll()
{
    const std::vector<std::string> nft = {"netns", "exec", name, Nft()};
    auto run = [&](std::vector<std::string> args) {
        std::vector<std::string> all = nft;
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(Ip(), all, std::chrono::seconds(10)).exitCode == 0;
    };
    // The chains hold no rules, so the drop policy decides for every packet, loopback included.
    return run({"add", "table", "inet", "vanish"}) &&
           run({"add", "chain", "inet", "vanish", "in", "{ type filter hook input priority 0; policy drop; }"}) &&
           run({"add", "chain", "inet", "vanish", "out", "{ type filter hook output priority 0; policy drop; }"});
}

bool TestNamespace::Restore()
{
    // Deleting the table removes both chains with it.
    return RunProgram(Ip(), {"netns", "exec", name, Nft(), "delete", "table", "inet", "vanish"},
                      std::chrono::seconds(10))
               .exitCode == 0;
}
