// Deleters that let std::unique_ptr own the runtime's allocations.
#pragma once

#include <rt/mem.h>
#include <rt/string.h>

/** Frees with RTMemFree. */
struct RTMemDeleter
{
    void operator()(void *pv) const noexcept { RTMemFree(pv); }
};

/** Frees a string with RTStrFree. */
struct RTStrDeleter
{
    void operator()(char *psz) const noexcept { RTStrFree(psz); }
};
