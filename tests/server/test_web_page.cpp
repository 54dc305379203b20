// Which paths the page's files are served from, and with which headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "WebPage.h"

TEST(WebPage, OnlyPlainNamesInTheRootArePagePaths)
{
    // The accepted form is "/" or one plain name with a known lower-case extension. The near
    // misses each break one part of it: "/app.json" merely begins like ".js", "/a.b.js" has a
    // second dot, and "/%2e%2e.js" shows that percent escapes are refused, not decoded.
    const std::pair<const char*, bool> cases[] = {
        {"/", true},           {"/index.html", true},   {"/app.js", true},       {"/style.css", true},
        {"/logo-2_x.svg", true}, {"/app.JS", false},    {"/x.txt", false},       {"/.htaccess", false},
        {"/.js", false},       {"/a/b.js", false},      {"/a.b.js", false},      {"/%2e%2e.js", false},
        {"/app%2Ejs", false},  {"/index.html/", false}, {"//index.html", false}, {"/../app.js", false},
        {"", false},           {"/app.js ", false},     {"/app", false},         {"/app.json", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsWebPagePath(c.first), c.second) << c.first;
}

TEST(WebPage, FilesComeWithTheirTypeAndAStrictPolicy)
{
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "sentrova-web-page-test";
    std::filesystem::create_directories(root);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before WebPageFile reads it.
    std::ofstream(root / "index.html") << "<p>page</p>";
    std::ofstream(root / "app.js") << "x()";
    const TWebReply page = WebPageFile(root.string(), "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<p>page</p>");
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    // Exact, case-sensitive lookup; an absent header gives an empty string, which fails the
    // comparisons below.
    auto header = [](const TWebReply& r, const std::string& name) {
        for (const auto& h : r.headers)
            if (h.first == name)
                return h.second;
        return std::string();
    };
    EXPECT_EQ(header(page, "X-Content-Type-Options"), "nosniff");
    // rfind from position 0 can match only at the start, so directives may follow this one without
    // breaking the test.
    EXPECT_EQ(header(page, "Content-Security-Policy").rfind("default-src 'self'", 0), 0u);
    EXPECT_EQ(header(page, "Cache-Control"), "no-cache");
    EXPECT_EQ(WebPageFile(root.string(), "/app.js").contentType, "text/javascript; charset=utf-8");
    // An accepted page path whose file was not created here: the name passes, the file is missing.
    EXPECT_EQ(WebPageFile(root.string(), "/style.css").status, 404);
    // An empty root serves nothing, not even "/".
    EXPECT_EQ(WebPageFile("", "/").status, 404);
    std::filesystem::remove_all(root);
}
