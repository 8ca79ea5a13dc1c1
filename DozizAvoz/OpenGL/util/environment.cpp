// The process environment.
#include "cr_environment.h"
#include "cr_mem.h"
#include "cr_string.h"

#include <cstdio>
#include <cstdlib>

extern "C" const char *crGetenv(const char *name)
{
    return getenv(name);
}

extern "C" void crSetenv(const char *name, const char *value)
{
    // putenv keeps the string itself: it belongs to the environment from now on.
    unsigned int const cb = static_cast<unsigned int>(crStrlen(name) + crStrlen(value) + 2);
    auto *pszEntry = static_cast<char *>(crAlloc(cb));
    snprintf(pszEntry, cb, "%s=%s", name, value);
    putenv(pszEntry);
}
