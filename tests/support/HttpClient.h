// A small HTTP(S) client for the exporter's tests and benchmark, on libcurl:
// one handle, so that requests reuse the kept-alive connection.
#ifndef SENTROVA_TESTS_HTTPCLIENT_H
#define SENTROVA_TESTS_HTTPCLIENT_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct THttpResult {
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Value of a reply header by case-insensitive name; empty when absent.
    std::string get_header_value(const std::string& name) const;
};

class THttpClient {
public:
    // `base` such as "http://127.0.0.1:9753" or "https://localhost:9753".
    explicit THttpClient(std::string base);
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // Files for HTTPS: the CA to trust, and a client certificate and key.
    void SetTls(const std::string& caFile, const std::string& certFile = "", const std::string& keyFile = "");
    void SetBasicAuth(const std::string& user, const std::string& password);
    void SetTimeout(double seconds);

    // Empty when no HTTP reply came; `Error()` then says why.
    std::optional<THttpResult> Get(const std::string& path,
                                   const std::vector<std::pair<std::string, std::string>>& headers = {});
    // Any method with a body (POST, DELETE, ...): sent as it is, with
    // `headers` (a Content-Type among them, when the body needs one).
    std::optional<THttpResult> Send(const std::string& method, const std::string& path, const std::string& body,
                                    const std::vector<std::pair<std::string, std::string>>& headers = {});
    const std::string& Error() const { return error; }

private:
    std::string base;
    void* curl;
    std::string error;
};

#endif
