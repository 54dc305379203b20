/*
 * Sends blocking HTTP requests through one libcurl handle that lives as long as its object, and
 * turns each outcome into a TServerReply. The constructor trims the base URL and creates the
 * handle; each Call then resets it, sets the options afresh and runs the transfer, during which
 * libcurl calls back into Collect for the body and Progress for the cancel flag. Built without
 * SENTROVA_SERVER_CLIENT, the class keeps its interface but Call reports failure. The free
 * functions at the end prepare a path segment and a password for a caller.
 */
#include "ServerClient.h"

#include <cctype>
#include <fstream>
#include <mutex>
#include <utility>

#ifdef SENTROVA_SERVER_CLIENT
#include <curl/curl.h>
#endif

namespace {

#ifdef SENTROVA_SERVER_CLIENT
struct TCollect {
    std::string* body;
    size_t most;  // 0: no limit
    bool tooLarge = false;
};

// libcurl calls this for each piece of the body as it arrives. Returning fewer bytes than were
// offered makes the transfer fail, so `tooLarge` records the cause for Call to report. With a
// limit of 100 and 90 bytes held, a piece of 10 still fits and one of 11 ends it.
size_t Collect(char* data, size_t size, size_t count, void* out)
{
    TCollect& c = *static_cast<TCollect*>(out);
    if (c.most != 0 && c.body->size() + size * count > c.most) {
        c.tooLarge = true;
        return 0;  // ends the transfer
    }
    c.body->append(data, size * count);
    return size * count;
}

// A nonzero return makes libcurl abort the transfer. The flag is atomic because another thread may
// set it meanwhile.
int Progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

// Once per process, before any thread's first handle; never undone, as
// other threads may still hold one.
void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
#endif

}  // namespace

TServerClient::TServerClient(TServerClientOptions o) : options(std::move(o))
{
    // Paths are appended as they are, so a base ending in "/" would give "//" before a path that
    // starts with one.
    while (!options.base.empty() && options.base.back() == '/')
        options.base.pop_back();
#ifdef SENTROVA_SERVER_CLIENT
    GlobalInit();
    curl = curl_easy_init();
#endif
}

TServerClient::~TServerClient()
{
#ifdef SENTROVA_SERVER_CLIENT
    if (curl != nullptr)
        curl_easy_cleanup(static_cast<CURL*>(curl));
#endif
}

bool TServerClient::Available()
{
#ifdef SENTROVA_SERVER_CLIENT
    return true;
#else
    return false;
#endif
}

bool TServerClient::Call(const std::string& method, const std::string& path, const std::string& body, TServerReply& reply)
{
    reply = TServerReply();
#ifdef SENTROVA_SERVER_CLIENT
    CURL* c = static_cast<CURL*>(curl);
    if (c == nullptr) {
        reply.error = "cannot start an HTTP client";
        return false;
    }
    const std::string url = options.base + path;
    // Drops the last call's options, among them pointers to its locals, but keeps open connections
    // for reuse.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
    TCollect collect{&reply.body, options.maxReplyBytes};
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &collect);
    if (options.cancel != nullptr) {
        // libcurl calls the progress function only while NOPROGRESS is off.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(options.cancel));
    }
    if (!options.caFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, options.caFile.c_str());
    if (!options.user.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(c, CURLOPT_USERNAME, options.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, options.password.c_str());
    }
    curl_slist* headers = nullptr;
    if (method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        // libcurl does not copy these bytes: `body` must stay alive until the transfer ends. The
        // size is given, so a zero byte does not cut the body short.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        headers = curl_slist_append(headers, "Content-Type: application/json");
        // An empty "Expect:" removes the header libcurl may add to larger bodies, and with it the
        // wait for "100 Continue".
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    }
    const CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(headers);
    // An HTTP error status such as 404 still counts as CURLE_OK here. On failure a partly received
    // body is discarded and `status` stays 0.
    if (rc != CURLE_OK) {
        reply.error = collect.tooLarge
                          ? "the answer is larger than " + std::to_string(options.maxReplyBytes) + " bytes"
                          : curl_easy_strerror(rc);
        reply.body.clear();
        return false;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    return true;
#else
    (void)method;
    (void)path;
    (void)body;
    reply.error = "this build has no HTTP client (libcurl), so it cannot talk to a server";
    return false;
#endif
}

std::string UrlEscape(const std::string& text)
{
    std::string out;
    static const char* hex = "0123456789ABCDEF";
    // Bytes are taken as unsigned so that the shift below gives an index of 0 to 15: "é" in UTF-8
    // is C3 A9 and becomes "%C3%A9". Colons and brackets pass through, so "[::1]:4000" stays as it
    // is.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == ':' || c == '[' || c == ']') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool ReadPasswordFile(const std::string& file, std::string& password)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    // A file that opens but is empty gives an empty password and true; one that does not open
    // leaves `password` untouched.
    password.clear();
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return true;
}
