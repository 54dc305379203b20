/*
 * Serves the browser page's files from the web root and works out where that directory is. A
 * request path passes through IsWebPagePath first; WebPageFile then joins it to the root without
 * checking the characters again, so it depends on that filter having accepted the path. No state
 * is kept between calls: each request reads its file from disk again.
 */
#include "WebPage.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

const char* TypeOf(const std::string& name)
{
    auto ends = [&](const char* tail) {
        const std::string t(tail);
        // The strict size comparison demands a stem: "a.js" matches ".js", but a bare ".js" does
        // not.
        return name.size() > t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
    };
    if (ends(".html"))
        return "text/html; charset=utf-8";
    if (ends(".js"))
        return "text/javascript; charset=utf-8";
    if (ends(".css"))
        return "text/css; charset=utf-8";
    if (ends(".svg"))
        return "image/svg+xml";
    return nullptr;
}

void PageHeaders(TWebReply& r)
{
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // Scripts and styles only from the page's own files: an injected
    // <script> or style attribute does nothing.
    r.headers.emplace_back("Content-Security-Policy",
                           "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    // A browser may store the file but must revalidate it before reuse, so a replaced page is not
    // hidden by an old copy.
    r.headers.emplace_back("Cache-Control", "no-cache");
    r.headers.emplace_back("Referrer-Policy", "no-referrer");
}

}  // namespace

bool IsWebPagePath(const std::string& raw)
{
    if (raw == "/")
        return true;
    if (raw.size() < 2 || raw[0] != '/')
        return false;
    const size_t dot = raw.find('.');
    // Exactly one dot is allowed, and not right after the slash: "/app.js" has its dot at 4 and
    // goes on, while "/.js", "/../x" and "/a.min.js" stop here.
    if (dot == std::string::npos || dot == 1 || raw.find('.', dot + 1) != std::string::npos)
        return false;
    for (size_t i = 1; i < dot; ++i) {
        const char c = raw[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    // The extension runs to the end of the path, so "/a.js/b" yields ".js/b" and is refused.
    const std::string ext = raw.substr(dot);
    return ext == ".html" || ext == ".js" || ext == ".css" || ext == ".svg";
}

TWebReply WebPageFile(const std::string& root, const std::string& raw)
{
    const std::string name = raw == "/" ? "index.html" : raw.substr(1);
    TWebReply r;
    // Set before any return, so the 404 and 500 replies carry these headers too.
    PageHeaders(r);
    const char* type = TypeOf(name);
    std::error_code failed;
    const std::filesystem::path file = std::filesystem::path(root) / name;
    if (root.empty() || type == nullptr || !std::filesystem::is_regular_file(file, failed)) {
        r.status = 404;
        r.contentType = "text/plain; charset=utf-8";
        r.body = root.empty() ? "no web page installed (web_root)\n" : "no such file: " + name + "\n";
        return r;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    // When file_size fails it returns the largest uintmax_t, which exceeds the limit and so also
    // ends in the 500 reply.
    if (!in || std::filesystem::file_size(file, failed) > WEB_FILE_MAX || !(text << in.rdbuf())) {
        r.status = 500;
        r.contentType = "text/plain; charset=utf-8";
        r.body = "cannot read " + name + "\n";
        return r;
    }
    r.contentType = type;
    r.body = text.str();
    return r;
}

std::string DefaultWebRoot(const std::string& installedDir)
{
    std::error_code failed;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (!failed) {
        const std::filesystem::path beside = self.parent_path() / "web";
        // Requires index.html, not just a directory named web, before preferring it to the
        // installed one.
        if (std::filesystem::is_regular_file(beside / "index.html", failed))
            return beside.string();
    }
    if (!installedDir.empty() && std::filesystem::is_directory(installedDir, failed))
        return installedDir;
    return "";
}
