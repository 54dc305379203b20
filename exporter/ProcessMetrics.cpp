/*
 * Builds one metric family per figure from /proc/self and sysconf at each Collect call; the start
 * time, taken once by the constructor, is the only value kept between calls. CPU time and memory
 * come from a single read of /proc/self/stat and are left out together when no command name is
 * found in it. The descriptor figures and the start time are added in every case.
 */
#include "ProcessMetrics.h"

#include <dirent.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Appends a family with one unlabelled sample. Any type other than Counter has its value stored in
// the gauge field.
void Add(std::vector<MetricFamily>& out, const char* name, const char* help, MetricType type, double value)
{
    ClientMetric m;
    if (type == MetricType::Counter)
        m.counter.value = value;
    else
        m.gauge.value = value;
    out.push_back(MetricFamily{name, help, type, {m}});
}

// The soft limit from /proc/self/limits, which a hardened service unit still
// shows (it hides /proc/stat, and may filter the rlimit system calls); -1 for
// unlimited or unreadable.
double MaxOpenFiles()
{
    std::ifstream in("/proc/self/limits");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 14, "Max open files") != 0)
            continue;
        // 14 is the length of "Max open files", so the first word after it is the soft limit: a
        // rest of "  1024  524288  files" gives 1024.
        std::istringstream fields(line.substr(14));
        std::string soft;
        fields >> soft;
        return soft == "unlimited" ? -1.0 : std::atof(soft.c_str());
    }
    return -1.0;
}

}  // namespace

TProcessMetrics::TProcessMetrics()
{
    timeval now {};
    gettimeofday(&now, nullptr);
    startTime = static_cast<double>(now.tv_sec) + now.tv_usec / 1e6;
}

std::vector<MetricFamily> TProcessMetrics::Collect() const
{
    std::vector<MetricFamily> out;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));

    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold blanks.
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && ticks > 0) {
        std::istringstream fields(stat.substr(close + 2));
        std::string f[24];
        for (auto& s : f)
            fields >> s;
        // f[0] is field 3 (state): utime 14, stime 15, vsize 23, rss 24.
        const double utime = std::atof(f[11].c_str());
        const double stime = std::atof(f[12].c_str());
        // Both times are in clock ticks: utime 250 and stime 50 at 100 ticks per second give 3
        // seconds.
        Add(out, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", MetricType::Counter,
            (utime + stime) / ticks);
        Add(out, "process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge,
            std::atof(f[20].c_str()));
        // The kernel gives rss in pages, unlike vsize, which is in bytes already.
        Add(out, "process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge,
            std::atof(f[21].c_str()) * page);
    }

    double fds = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        // The entries "." and ".." are not descriptors, so names that begin with a dot are not
        // counted.
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++fds;
        closedir(d);
        --fds;  // the directory stream itself
    }
    Add(out, "process_open_fds", "Number of open file descriptors.", MetricType::Gauge, fds);
    Add(out, "process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge, MaxOpenFiles());
    Add(out, "process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
        MetricType::Gauge, startTime);
    return out;
}
