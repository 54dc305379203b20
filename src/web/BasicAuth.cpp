#include "BasicAuth.h"

#include <crypt.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <strings.h>

#include <cstring>
#include <iterator>
#include <memory>

namespace {

// Checked headers kept at most; past it the expired ones go, and then the
// memory starts afresh, so a flood of made-up passwords cannot grow it.
constexpr size_t kMaxRemembered = 4096;

// bcrypt's cost from a hash such as $2y$10$...; 10 when it cannot tell.
unsigned long Cost(const std::string& hash)
{
    if (hash.size() < 7 || hash[6] != '$' || hash[4] < '0' || hash[4] > '3' || hash[5] < '0' || hash[5] > '9')
        return 10;
    return static_cast<unsigned long>((hash[4] - '0') * 10 + (hash[5] - '0'));
}

// crypt's own result for `password` under the salt and cost of `hash`; empty
// when crypt refuses.
std::string Crypt(const std::string& password, const std::string& hash)
{
    auto data = std::make_unique<crypt_data>();
    const char* out = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
    if (out == nullptr || out[0] == '*')
        return "";
    return out;
}

bool SameBytes(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

bool IsBcryptHash(const std::string& hash)
{
    if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$')
        return false;
    if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y')
        return false;
    const unsigned long cost = Cost(hash);
    return hash[6] == '$' && cost >= 4 && cost <= 31;
}

static std::string HeaderDigest(const std::string& header)
{
    unsigned char digest[32];
    if (gnutls_hash_fast(GNUTLS_DIG_SHA256, header.data(), header.size(), digest) < 0)
        return "";
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

TBasicAuth::TBasicAuth(std::map<std::string, std::string> u, std::chrono::seconds remember)
    : users(std::move(u)), rememberFor(remember)
{
    if (users.empty())
        return;
    // A dummy of the same cost as the real ones takes as long to check.
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$2b$", Cost(users.begin()->second), nullptr, 0, setting, sizeof setting) != nullptr)
        dummyHash = Crypt("unused", setting);
    if (dummyHash.empty())
        dummyHash = users.begin()->second;
}

bool TBasicAuth::ParseHeader(const std::string& value, std::string& user, std::string& password)
{
    // "Basic" is case-insensitive; one or more spaces follow it.
    if (value.size() < 6 || strncasecmp(value.c_str(), "basic ", 6) != 0)
        return false;
    size_t at = 6;
    while (at < value.size() && value[at] == ' ')
        ++at;
    const std::string encoded = value.substr(at);
    if (encoded.empty())
        return false;
    gnutls_datum_t in{reinterpret_cast<unsigned char*>(const_cast<char*>(encoded.data())),
                      static_cast<unsigned>(encoded.size())};
    gnutls_datum_t out{nullptr, 0};
    if (gnutls_base64_decode2(&in, &out) < 0)
        return false;
    const std::string decoded(reinterpret_cast<const char*>(out.data), out.size);
    gnutls_free(out.data);
    const size_t colon = decoded.find(':');
    if (colon == std::string::npos)
        return false;
    user = decoded.substr(0, colon);
    password = decoded.substr(colon + 1);
    return true;
}

void TBasicAuth::Remember(const std::string& key, bool pass, const std::string& user) const
{
    if (key.empty() || rememberFor.count() <= 0)
        return;
    const auto now = Clock::now();
    std::lock_guard<std::mutex> hold(lock);
    if (memos.size() >= kMaxRemembered) {
        for (auto it = memos.begin(); it != memos.end();)
            it = it->second.until <= now ? memos.erase(it) : std::next(it);
        if (memos.size() >= kMaxRemembered)
            memos.clear();
    }
    memos[key] = Memo{pass, user, now + rememberFor};
}

TAuthAnswer TBasicAuth::Remembered(const std::string& authorization, std::string& user) const
{
    std::string password;
    if (!ParseHeader(authorization, user, password))
        return TAuthAnswer::Fail;
    const std::string key = HeaderDigest(authorization);
    std::lock_guard<std::mutex> hold(lock);
    const auto it = memos.find(key);
    if (it == memos.end() || it->second.until <= Clock::now())
        return TAuthAnswer::NeedsCheck;
    user = it->second.user;
    // A client that keeps using good credentials keeps them remembered: under
    // a flood of wrong passwords (when new checks may be refused) Prometheus
    // is not locked out.
    if (it->second.pass)
        it->second.until = Clock::now() + rememberFor;
    return it->second.pass ? TAuthAnswer::Pass : TAuthAnswer::Fail;
}

bool TBasicAuth::Verify(const std::string& user, const std::string& password) const
{
    const auto it = users.find(user);
    const std::string& hash = it != users.end() ? it->second : dummyHash;
    // crypt may refuse a NUL inside the password; such a password never matches.
    return password.find('\0') == std::string::npos && SameBytes(Crypt(password, hash), hash) && it != users.end();
}

bool TBasicAuth::Check(const std::string& authorization, std::string* who) const
{
    std::string user;
    const TAuthAnswer known = Remembered(authorization, user);
    if (known != TAuthAnswer::NeedsCheck) {
        if (who != nullptr && known == TAuthAnswer::Pass)
            *who = user;
        return known == TAuthAnswer::Pass;
    }
    std::string password;
    ParseHeader(authorization, user, password);
    const bool pass = Verify(user, password);
    Remember(HeaderDigest(authorization), pass, user);
    if (pass && who != nullptr)
        *who = user;
    return pass;
}
