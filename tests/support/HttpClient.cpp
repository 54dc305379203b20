/*
 * Performs blocking HTTP requests on one libcurl handle, whose options persist from call to call.
 * Credentials, certificates and the timeout therefore stay in force once set, while Get sets the
 * URL, headers and reply buffers anew each time. Send puts its method and body on the handle, goes
 * through Get, and then restores plain GET. Because handle and error text are shared without a
 * lock, a client must not be used by two threads at once.
 */
#include "HttpClient.h"

#include <curl/curl.h>
#include <strings.h>

#include <mutex>

namespace {

// libcurl may deliver a body in several pieces, so each is appended; returning any other count
// than was given would abort the transfer.
size_t Append(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Called once per header line. The status line "HTTP/1.1 200 OK" and the closing blank line have
// no colon and are skipped; "Content-Type: text/html\r\n" is stored as "Content-Type" and
// "text/html".
size_t AddHeader(char* data, size_t size, size_t count, void* out)
{
    std::string line(data, size * count);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.pop_back();
        static_cast<std::vector<std::pair<std::string, std::string>>*>(out)->emplace_back(line.substr(0, colon),
                                                                                          value);
    }
    return size * count;
}

}  // namespace

std::string THttpResult::get_header_value(const std::string& name) const
{
    // With repeated headers the first one wins.
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
            return h.second;
    return "";
}

THttpClient::THttpClient(std::string b) : base(std::move(b))
{
    static std::once_flag once;
    // Global set-up must happen once, before the first handle, even if clients are created on
    // several threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl = curl_easy_init();
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
}

THttpClient::~THttpClient()
{
    curl_easy_cleanup(curl);
}

void THttpClient::SetTls(const std::string& caFile, const std::string& certFile, const std::string& keyFile)
{
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    if (!certFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_SSLCERT, certFile.c_str());
        curl_easy_setopt(curl, CURLOPT_SSLKEY, keyFile.c_str());
    }
}

void THttpClient::SetBasicAuth(const std::string& user, const std::string& password)
{
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
}

void THttpClient::SetTimeout(double seconds)
{
    // Whole milliseconds: 0.5 becomes 500. Anything under 0.001 becomes 0, which libcurl takes as
    // no limit.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(seconds * 1000));
}

std::optional<THttpResult> THttpClient::Get(const std::string& path,
                                            const std::vector<std::pair<std::string, std::string>>& headers)
{
    THttpResult result;
    const std::string url = base + path;
    curl_slist* list = nullptr;
    for (const auto& h : headers)
        list = curl_slist_append(list, (h.first + ": " + h.second).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &AddHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
    const CURLcode rc = curl_easy_perform(curl);
    // The handle keeps only a pointer to the list, so it is detached before the list is freed.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    // Only a failed transfer ends here; a 404 or 500 is a result with that status.
    if (rc != CURLE_OK) {
        error = curl_easy_strerror(rc);
        return std::nullopt;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    return result;
}

std::optional<THttpResult> THttpClient::Send(const std::string& method, const std::string& path,
                                             const std::string& body,
                                             const std::vector<std::pair<std::string, std::string>>& headers)
{
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // libcurl does not copy this body; it stays valid because Get finishes the transfer before
    // Send returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    std::vector<std::pair<std::string, std::string>> all = headers;
    all.emplace_back("Expect", "");  // the body goes with the head, not after a 100 Continue
    std::optional<THttpResult> result = Get(path, all);
    // Back to plain GETs for the next request on this handle.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    return result;
}
