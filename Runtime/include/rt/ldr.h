// Loading shared libraries at run time and resolving their exports.
#pragma once

#include <rt/err.h>
#include <rt/types.h>

struct RTLDRMODINTERNAL;
using RTLDRHANDLE = RTLDRMODINTERNAL *;
inline RTLDRHANDLE const NIL_RTLDRHANDLE = nullptr;

int RTLdrLoad(const char *pszFilename, RTLDRHANDLE *phLdrMod) noexcept;
/**
 * Loads a library; a name without an extension gets RTLdrGetSuff() appended. Only fFlags 0 is
 * usable. On failure pErrInfo (optional) receives the status and the loader's message.
 */
int RTLdrLoadEx(const char *pszFilename, RTLDRHANDLE *phLdrMod, uint32_t fFlags, PRTERRORINFO pErrInfo) noexcept;
/** Loads a library by bare name from the program's private architecture directory. */
int RTLdrLoadAppPriv(const char *pszFilename, RTLDRHANDLE *phLdrMod) noexcept;
int RTLdrGetSymbol(RTLDRHANDLE hLdrMod, const char *pszSymbol, void **ppvValue) noexcept;
int RTLdrClose(RTLDRHANDLE hLdrMod) noexcept;
bool RTLdrIsLoadable(const char *pszFilename) noexcept;
/** The suffix of shared libraries: ".so". */
const char *RTLdrGetSuff() noexcept;
