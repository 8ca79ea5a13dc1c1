// Test hooks of the disk image library: make the Nth storage call of a kind fail, count the
// bytes the storage layer moves, replace the back-end table, and scripted back ends. Not for
// products.
#pragma once

#include <ddu/vd-backend-info.h>
#include <rt/uuid.h>

#include <cstdint>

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

/** A scripted back end (opaque). */
struct VDTESTBACKEND;

/**
 * What a scripted back end reports and does. The texts and lists it points at must outlive the
 * back end; the lists are handed to VDBackendInfo as they are, invalid entries included.
 *
 * Open and create: report progress 0, then, while the latch is closed, wait on it and report
 * rising progress (at most 99) every few milliseconds; a failing progress callback ends the
 * operation with its status. Then the keys of paKeys are checked (pfnAreKeysValid) and read
 * through the image list's configuration interface, when there is one; with pszConnectKey the
 * back end connects through the TCP interface to that key's "host:port", sends the location and
 * a newline, and disconnects. Last comes the scripted status: a failure is reported through the
 * error interface with pszError. Success reports progress 100.
 *
 * Images keep their data in memory. With VD_CAP_FILE in fCaps, create makes an empty file and
 * open needs one (with the usual locking); without it nothing is stored.
 */
struct VDTESTBACKENDSCRIPT
{
    const char *pszName = "Test";
    uint64_t fCaps = VD_CAP_UUID | VD_CAP_CREATE_DYNAMIC | VD_CAP_DIFF | VD_CAP_FILE;
    const VDFILEEXTENSION *paExtensions = nullptr;
    const VDCONFIGINFO *paKeys = nullptr;
    /** Whether the latch starts open. */
    bool fLatchOpen = true;
    int rcOpen = 0;
    int rcCreate = 0;
    const char *pszError = "Scripted failure";
    /** What an opened image reports: size (a multiple of 512) and UUIDs. */
    uint64_t cbOpenSize = 1024 * 1024;
    RTUUIDVALUE OpenUuid = {};
    RTUUIDVALUE OpenParentUuid = {};
    /** The configuration key that holds "host:port" to connect to; null: no connection. */
    const char *pszConnectKey = nullptr;
};

VDTESTBACKEND *VDTestBackendCreate(const VDTESTBACKENDSCRIPT &Script) noexcept;
/** Only after it was taken out of the table and nothing waits at its latch. */
void VDTestBackendDestroy(VDTESTBACKEND *pBackend) noexcept;
/** Lets every waiting and later open or create pass (until closed again). */
void VDTestBackendOpenLatch(VDTESTBACKEND *pBackend) noexcept;
void VDTestBackendCloseLatch(VDTESTBACKEND *pBackend) noexcept;
/** Waits up to cMillies until an open or create waits at the latch; false on timeout. */
bool VDTestBackendWaitForWaiter(VDTESTBACKEND *pBackend, uint32_t cMillies) noexcept;
/**
 * The value the last open or create read for a key; null when the key was not read or the
 * configuration had none. Valid until the next open or create of this back end.
 */
const char *VDTestBackendValue(VDTESTBACKEND *pBackend, const char *pszKey) noexcept;

/**
 * Replaces the back-end table: the built-ins named (in that order, case-insensitively), then
 * the scripted ones. VERR_NOT_FOUND for an unknown built-in name (the table stays as it was).
 * Only while no container is in use.
 */
int VDTestSetBackends(const char *const *papszBuiltins, unsigned cBuiltins, VDTESTBACKEND *const *papScripted,
                      unsigned cScripted) noexcept;
/** The built-in table again. */
void VDTestRestoreBackends() noexcept;
