/*
 * Copies the old value before setenv can invalidate getenv's pointer; `had` tells an empty value
 * from none.
 */
#include "ScopedEnv.h"

#include <cstdlib>

ScopedEnv::ScopedEnv(const char* n, const std::string& value) : name(n)
{
    const char* was = std::getenv(n);
    had = was != nullptr;
    if (had)
        old = was;
    setenv(n, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (had)
        setenv(name.c_str(), old.c_str(), 1);
    else
        unsetenv(name.c_str());
}
