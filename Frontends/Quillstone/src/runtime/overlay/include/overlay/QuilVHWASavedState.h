// The saved-state calls the overlay writes and reads its data with, and the registration of its
// own load-only unit. The program passes the monitor library's calls; tests pass a stream of
// their own.
#pragma once

#include <cstddef>
#include <cstdint>

class QuilVHWASavedStateIf
{
public:
    /** The unit's load routine: (saved-state handle, user argument, unit version) -> status. */
    using PFNLOAD = int (*)(void *pvSSM, void *pvUser, uint32_t uVersion);

    virtual ~QuilVHWASavedStateIf() = default;
    virtual int putU32(void *pvSSM, uint32_t u) = 0;
    virtual int putS32(void *pvSSM, int32_t i) = 0;
    virtual int putU64(void *pvSSM, uint64_t u) = 0;
    virtual int putBool(void *pvSSM, bool f) = 0;
    virtual int getU32(void *pvSSM, uint32_t *pu) = 0;
    virtual int getS32(void *pvSSM, int32_t *pi) = 0;
    virtual int getU64(void *pvSSM, uint64_t *pu) = 0;
    virtual int getBool(void *pvSSM, bool *pf) = 0;
    /** Registers a unit with a load routine only. */
    virtual int registerExternal(void *pvVM, const char *pszName, uint32_t iInstance, uint32_t uVersion,
                                 size_t cbGuess, PFNLOAD pfnLoad, void *pvUser) = 0;
};
