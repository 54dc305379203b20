// Measures a window's GUI thread from outside its process, through the X
// server: every 5 ms it sends the window a _NET_WM_PING, which the toolkit
// answers from its event loop (GTK sends it back to the root window), and
// times the round trip: a GUI thread away from its loop for N ms answers N ms
// late. It also watches a rectangle of the screen for a colour and notes when
// the colour appears or goes, so that a chart's first drawing is timed as a
// person would see it.
//
// Usage: gui_probe TITLE SECONDS [X Y W H RRGGBB]
// Prints, after SECONDS: "pings N", "max_ms", "p50_ms", "p99_ms",
// "over50 N", one "slow T_NS MS" line per answer over 50 ms (CLOCK_MONOTONIC
// of the ping), and one "colour T_NS 0|1" line per change.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int64_t MonotonicNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

Window FindNamed(Display* d, Window w, const char* title)
{
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name != nullptr) {
        const bool same = std::strcmp(name, title) == 0;
        XFree(name);
        if (same)
            return w;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i)
        found = FindNamed(d, children[i], title);
    if (children != nullptr)
        XFree(children);
    return found;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 8) {
        std::fprintf(stderr, "usage: gui_probe TITLE SECONDS [X Y W H RRGGBB]\n");
        return 2;
    }
    const char* title = argv[1];
    const double seconds = std::atof(argv[2]);
    const bool watch = argc == 8;
    const int rx = watch ? std::atoi(argv[3]) : 0;
    const int ry = watch ? std::atoi(argv[4]) : 0;
    const unsigned rw = watch ? static_cast<unsigned>(std::atoi(argv[5])) : 0;
    const unsigned rh = watch ? static_cast<unsigned>(std::atoi(argv[6])) : 0;
    const unsigned long colour = watch ? std::strtoul(argv[7], nullptr, 16) : 0;

    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "gui_probe: no display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(d);
    const Window target = FindNamed(d, root, title);
    if (target == 0) {
        std::fprintf(stderr, "gui_probe: no window named %s\n", title);
        return 1;
    }
    // GTK sends the answer to the root window with this mask.
    XSelectInput(d, root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);

    std::vector<double> rtts;
    std::vector<std::pair<int64_t, double>> slow;
    std::vector<std::pair<int64_t, int>> changes;
    int seen = -1;
    int64_t lastLook = 0;
    const int64_t end = MonotonicNs() + static_cast<int64_t>(seconds * 1e9);
    long serial = 1;
    while (MonotonicNs() < end) {
        XEvent e;
        std::memset(&e, 0, sizeof e);
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(ping);
        e.xclient.data.l[1] = serial;
        e.xclient.data.l[2] = static_cast<long>(target);
        const int64_t sent = MonotonicNs();
        XSendEvent(d, target, False, NoEventMask, &e);
        XFlush(d);
        bool answered = false;
        while (!answered && MonotonicNs() < end + 5000000000LL) {
            if (XPending(d) == 0) {
                pollfd p{ConnectionNumber(d), POLLIN, 0};
                poll(&p, 1, 100);
                continue;
            }
            XEvent in;
            XNextEvent(d, &in);
            if (in.type == ClientMessage && in.xclient.message_type == protocols &&
                static_cast<Atom>(in.xclient.data.l[0]) == ping && in.xclient.data.l[1] == serial)
                answered = true;
        }
        if (!answered) {
            std::fprintf(stderr, "gui_probe: no answer to a ping\n");
            return 1;
        }
        const double ms = (MonotonicNs() - sent) / 1e6;
        rtts.push_back(ms);
        if (ms > 50)
            slow.emplace_back(sent, ms);
        ++serial;

        if (watch && MonotonicNs() - lastLook >= 20000000) {
            lastLook = MonotonicNs();
            XImage* image = XGetImage(d, root, rx, ry, rw, rh, AllPlanes, ZPixmap);
            if (image != nullptr) {
                int found = 0;
                for (unsigned y = 0; y < rh && !found; ++y) {
                    if (image->bits_per_pixel == 32) {
                        const auto* row = reinterpret_cast<const uint32_t*>(image->data + y * image->bytes_per_line);
                        for (unsigned x = 0; x < rw && !found; ++x)
                            found = (row[x] & 0xFFFFFF) == colour;
                    } else {
                        for (unsigned x = 0; x < rw && !found; ++x)
                            found = (XGetPixel(image, static_cast<int>(x), static_cast<int>(y)) & 0xFFFFFF) == colour;
                    }
                }
                XDestroyImage(image);
                if (found != seen) {
                    changes.emplace_back(lastLook, found);
                    seen = found;
                }
            }
        }
        const int64_t next = sent + 5000000;
        while (MonotonicNs() < next) {
            timespec nap{0, static_cast<long>(std::max<int64_t>(0, next - MonotonicNs()))};
            nanosleep(&nap, nullptr);
        }
    }
    XCloseDisplay(d);

    std::vector<double> sorted = rtts;
    std::sort(sorted.begin(), sorted.end());
    auto at = [&sorted](double q) { return sorted.empty() ? 0.0 : sorted[static_cast<size_t>(q * (sorted.size() - 1))]; };
    std::printf("pings %zu\nmax_ms %.1f\np50_ms %.2f\np99_ms %.1f\nover50 %zu\n", rtts.size(),
                sorted.empty() ? 0.0 : sorted.back(), at(0.5), at(0.99), slow.size());
    for (const auto& s : slow)
        std::printf("slow %lld %.1f\n", static_cast<long long>(s.first), s.second);
    for (const auto& c : changes)
        std::printf("colour %lld %d\n", static_cast<long long>(c.first), c.second);
    return 0;
}
