// HTTP basic auth against bcrypt hashes, checked with the system's crypt.
// A bcrypt check costs tens of milliseconds by design, so the credentials
// that passed are remembered (as a digest, never in the clear). An unknown
// user costs a full check against a dummy hash, so the time taken does not
// tell which user names exist.
#ifndef SENTROVA_EXPORTER_BASICAUTH_H
#define SENTROVA_EXPORTER_BASICAUTH_H

#include <map>
#include <mutex>
#include <set>
#include <string>

class TBasicAuth {
public:
    // `users`: name -> bcrypt hash ($2a$, $2b$ or $2y$). Empty: no auth.
    explicit TBasicAuth(std::map<std::string, std::string> users);

    bool Enabled() const { return !users.empty(); }

    // The value of an Authorization header: true when it carries the name and
    // password of a user. Any other value, empty included, is false.
    bool Check(const std::string& authorization) const;

    // True when the password matches the user's hash.
    bool Verify(const std::string& user, const std::string& password) const;

    // "Basic" credentials split from an Authorization header value.
    static bool ParseHeader(const std::string& authorization, std::string& user, std::string& password);

private:
    std::string Digest(const std::string& user, const std::string& password, const std::string& hash) const;

    const std::map<std::string, std::string> users;
    std::string dummyHash;  // of the cost of the users' hashes
    mutable std::mutex lock;  // guards `passed`
    mutable std::set<std::string> passed;  // digests of credentials that matched
};

// True when `hash` looks like a bcrypt hash crypt can check.
bool IsBcryptHash(const std::string& hash);

#endif
