// An environment variable set for a test's scope.
#ifndef SENTROVA_TEST_SCOPEDENV_H
#define SENTROVA_TEST_SCOPEDENV_H

#include <string>

// Sets an environment variable for the object's lifetime, then puts back
// what was there (or unsets it).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name;
    bool had = false;
    std::string old;
};

#endif
