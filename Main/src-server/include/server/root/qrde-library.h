// The probe of a remote display server library: which properties it supports.
#pragma once

#include <rt/ldr.h>

/** The library's "QRDESupportedProperties": a null-terminated array of property names. */
using PFNQRDESUPPORTEDPROPERTIES = const char *const *(*)();

/**
 * Loads the library through the verified loader (a name with a path as a plug-in, a bare name
 * from the program's folder only) and resolves its "QRDESupportedProperties" entry. On success
 * the caller closes *phLdrMod with RTLdrClose after calling the entry; on failure nothing stays
 * loaded. Load failures and resolution failures other than a missing entry go to the release log.
 */
int loadQRDELibrary(const char *pszLibraryName, RTLDRHANDLE *phLdrMod, PFNQRDESUPPORTEDPROPERTIES *ppfn) noexcept;
