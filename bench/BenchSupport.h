// What several benchmarks measure with or run against: the process's CPU
// and resident set, and a fleet of simulated watchdogs in a settings file.
#ifndef SENTROVA_BENCH_BENCHSUPPORT_H
#define SENTROVA_BENCH_BENCHSUPPORT_H

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "WdsimProcess.h"

// User and system CPU of this process so far, in seconds.
inline double ProcessCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// This process's resident set, KiB.
inline long RssKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Makes /tmp/<prefix>-XXXXXX with sentrovaSettings.ini: "Rack 0" on, each at
// its own port of `sim`, polled every `periodSeconds`; the journal goes under
// it (XDG_STATE_HOME). The simulator stands in for devices on other machines,
// so it runs at nice 10 and does not take the CPU from what is measured.
// Empty when the folder could not be made.
inline std::string MakeSimulatedList(const std::string& prefix, const WdsimProcess& sim, int count, int periodSeconds)
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(sim.Pid()), 10);
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr)
        return std::string();
    setenv("XDG_STATE_HOME", (pattern + "/state").c_str(), 1);
    std::ofstream ini(pattern + "/sentrovaSettings.ini");
    ini << "[Options]\nConnectDelay=19\nPeriodicWDInfoRequestTimer=" << periodSeconds << "\n[Watchdogs]\nCount="
        << count << "\n";
    for (int i = 0; i < count; ++i)
        ini << "[Watchdog" << i << "]\nName=Rack " << i << "\nAddress=127.0.0.1\nPort=" << sim.Port() + i << "\n";
    return pattern;
}

#endif
