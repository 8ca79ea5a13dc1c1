// Test hooks of the disk image library: replace the back-end table with a scripted one, make the
// Nth storage call of a kind fail, and count the bytes the storage layer moves. Not for products.
#pragma once

#include <ddu/vd-backend-info.h>

/** Storage calls that a hook can make fail. */
enum class VDTestCall
{
    Open,
    Read,
    Write,
    Flush,
    SetSize,
    Delete,
};

/**
 * The Nth call (1 = the next one) of this kind, counted from now, fails with rc. n = 0
 * removes the hook.
 */
void VDTestFailNthCall(VDTestCall enmCall, unsigned n, int rc) noexcept;
/** Bytes read and written through the storage layer since the last reset. */
uint64_t VDTestBytesRead() noexcept;
uint64_t VDTestBytesWritten() noexcept;
void VDTestResetCounters() noexcept;

/** A latch a scripted back end waits on; the test opens it. */
struct VDTestLatch;
VDTestLatch *VDTestLatchCreate() noexcept;
void VDTestLatchOpen(VDTestLatch *pLatch) noexcept;
void VDTestLatchDestroy(VDTestLatch *pLatch) noexcept;

/**
 * A back end whose opens and creates keep no image: they report progress 0 to 100 while they
 * wait on the latch (if any), read the listed keys through the configuration interface, connect
 * through the TCP interface to the value of pszHostKey and the port in pszPortKey (when set),
 * report pszError through the error interface and return rcOpen or rcCreate.
 */
struct VDTESTBACKEND
{
    const char *pszName;
    uint64_t fCaps;
    const VDFILEEXTENSION *paExtensions;
    const VDCONFIGINFO *paKeys;
    VDTestLatch *pLatch;
    const char *pszHostKey;
    const char *pszPortKey;
    const char *pszError;
    int rcOpen;
    int rcCreate;
    /** Filled by the back end: the values read for paKeys, joined as "key=value;". */
    char szKeysSeen[512];
    /** Filled by the back end: status of the TCP connect, or 1 when none was tried. */
    int rcConnect;
};

/**
 * Replaces the back-end table: the built-in back ends named in papszBuiltins (in that order),
 * then the scripted ones. Null for both restores the built-in table.
 */
int VDTestSetBackends(const char *const *papszBuiltins, unsigned cBuiltins, VDTESTBACKEND *paScripted,
                      unsigned cScripted) noexcept;
