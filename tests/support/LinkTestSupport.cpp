// Link-test helpers.
#include "LinkTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

void RecordingView::Add(const char* where, const wxString& text)
{
    std::lock_guard<std::mutex> g(lock);
    texts.push_back({where, std::string(text.utf8_str())});
}

void RecordingView::Clear()
{
    std::lock_guard<std::mutex> g(lock);
    texts.clear();
}

std::vector<RecordedText> RecordingView::Texts() const
{
    std::lock_guard<std::mutex> g(lock);
    return texts;
}

std::vector<std::string> RecordingView::Texts(const std::string& where) const
{
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    for (const auto& t : texts)
        if (t.where == where)
            out.push_back(t.text);
    return out;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

static uint16_t BoundPort(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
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
    fd = BindLoopback();
    if (fd >= 0)
        port = BoundPort(fd);
}

RefusingPort::~RefusingPort()
{
    if (fd >= 0)
        close(fd);
}

TempDir::TempDir()
{
    char templ[] = "/tmp/sentrova-test-XXXXXX";
    if (mkdtemp(templ) != nullptr)
        path = templ;
}

TempDir::~TempDir()
{
    if (!path.empty()) {
        const std::string cmd = "rm -rf '" + path + "'";
        if (std::system(cmd.c_str()) != 0) {
            // Nothing to do: a leftover temporary directory harms no test.
        }
    }
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

ScopedEnv::ScopedEnv(const char* n, const std::string& value) : name(n)
{
    const char* was = std::getenv(n);
    had = was != nullptr;
    if (had)
        old = was;
    setenv(n, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (had)
        setenv(name.c_str(), old.c_str(), 1);
    else
        unsetenv(name.c_str());
}
