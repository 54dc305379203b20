// HTTP basic auth against bcrypt hashes, checked with the system's crypt.
// A bcrypt check costs tens of milliseconds by design, so the result for an
// Authorization header is remembered for a while (as a digest of the header,
// never in the clear), a wrong one too: a client repeating a header costs a
// lookup. Good credentials stay remembered while they are used within that
// time. An unknown user costs a full check against a dummy hash, so the
// time taken does not tell which user names exist.
#ifndef SENTROVA_WEB_BASICAUTH_H
#define SENTROVA_WEB_BASICAUTH_H

#include <chrono>
#include <map>
#include <mutex>
#include <string>

enum class TAuthAnswer { Pass, Fail, NeedsCheck };

class TBasicAuth {
public:
    using Clock = std::chrono::steady_clock;

    // `users`: name -> bcrypt hash ($2a$, $2b$ or $2y$). Empty: no auth.
    explicit TBasicAuth(std::map<std::string, std::string> users,
                        std::chrono::seconds rememberFor = std::chrono::seconds(300));

    bool Enabled() const { return !users.empty(); }

    // Without bcrypt: Pass or Fail when the header is missing, malformed or
    // was checked within the remembered time (`user` then names who passed);
    // NeedsCheck otherwise.
    TAuthAnswer Remembered(const std::string& authorization, std::string& user) const;

    // The value of an Authorization header: true when it carries the name and
    // password of a user (`user` is set). Any other value, empty included, is
    // false. Costs a bcrypt check unless remembered.
    bool Check(const std::string& authorization, std::string* user = nullptr) const;

    // True when the password matches the user's hash (always a bcrypt check).
    bool Verify(const std::string& user, const std::string& password) const;

    // "Basic" credentials split from an Authorization header value.
    static bool ParseHeader(const std::string& authorization, std::string& user, std::string& password);

private:
    struct Memo {
        bool pass = false;
        std::string user;
        Clock::time_point until;
    };

    void Remember(const std::string& key, bool pass, const std::string& user) const;

    const std::map<std::string, std::string> users;
    const std::chrono::seconds rememberFor;
    std::string dummyHash;  // of the cost of the users' hashes
    mutable std::mutex lock;  // guards `memos`
    mutable std::map<std::string, Memo> memos;  // by digest of the header
};

// True when `hash` looks like a bcrypt hash crypt can check.
bool IsBcryptHash(const std::string& hash);

#endif
