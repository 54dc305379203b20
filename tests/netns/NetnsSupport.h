// A network namespace made for one test run: a veth pair from this namespace
// into it, an address on each side, and a switch that drops every packet of
// the namespace, which is what a host that vanished looks like from outside.
#ifndef SENTROVA_TEST_NETNSSUPPORT_H
#define SENTROVA_TEST_NETNSSUPPORT_H

#include <string>
#include <vector>

// Empty when a namespace can be made here; otherwise why not.
std::string NetnsUnavailable();

class TestNamespace {
public:
    TestNamespace();   // named after this process, so parallel runs do not meet
    ~TestNamespace();  // removes the namespace and the veth pair
    TestNamespace(const TestNamespace&) = delete;
    TestNamespace& operator=(const TestNamespace&) = delete;

    bool Ok() const { return ok; }
    const std::string& Error() const { return error; }
    const std::string& Name() const { return name; }
    const std::string& InsideAddress() const { return inside; }  // inside the namespace

    // Runs a program inside the namespace first: {"/usr/sbin/ip", "netns", "exec", NAME}.
    std::vector<std::string> Launcher() const;

    // Drops every packet into and out of the namespace (no RST, no FIN), and
    // lets them through again.
    bool DropAll();
    bool Restore();

private:
    bool Run(const std::vector<std::string>& args, bool inside = false);

    bool ok = false;
    std::string error;
    std::string name;
    std::string hostLink;
    std::string inside;
};

#endif
