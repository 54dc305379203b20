// The browser page's files, served from one directory (the web root) at / :
// only plain names directly in it, of the kinds a page is made of, with
// headers that keep a browser from running anything else (no inline script,
// nothing from another site, no guessing of types).
#ifndef SENTROVA_SERVER_WEBPAGE_H
#define SENTROVA_SERVER_WEBPAGE_H

#include <string>

#include "WebServer.h"

// Largest page file served; the page's own files are a few dozen KiB.
constexpr size_t WEB_FILE_MAX = 4 * 1024 * 1024;

// True for "/" and "/NAME" where NAME is [A-Za-z0-9_-]+ with .html, .js,
// .css or .svg: the raw path of a request (before the query, still
// %-encoded, so that no encoding can smuggle a dot or a slash in).
bool IsWebPagePath(const std::string& rawPath);

// The file of `rawPath` (one IsWebPagePath accepts) from `root`: 200 with its
// type and headers, 404 when it is not there (or `root` is empty).
TWebReply WebPageFile(const std::string& root, const std::string& rawPath);

// Where the page is without web_root: beside the executable in a build
// (`web/`), else the installed `installedDir`; empty when neither exists.
std::string DefaultWebRoot(const std::string& installedDir);

#endif
