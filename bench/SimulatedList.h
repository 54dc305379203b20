// The benchmarks' fleet: a folder with a settings file listing `count`
// watchdogs of one simulator, for the windows to load and poll.
#ifndef SENTROVA_BENCH_SIMULATEDLIST_H
#define SENTROVA_BENCH_SIMULATEDLIST_H

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "WdsimProcess.h"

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
