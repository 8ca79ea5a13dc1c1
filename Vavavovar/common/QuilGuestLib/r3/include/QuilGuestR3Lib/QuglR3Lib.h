// The ring-3 guest library's core: the process's one handle to the guest driver, driver
// controls, integration-device requests and their thin wrappers, events, the host log and the
// installed guest software. Every function returns a runtime status unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

struct VMMDevReqHeader;
struct VMMDevReqStatistics;

// Initialisation and the device.
/** Opens the guest driver for the process (counted); the first call sets up the release log. */
int QuglR3Init() noexcept;
/** Drops one initialisation; the last closes the device. */
void QuglR3Term() noexcept;
/** One control on the shared handle; the buffer serves as input and output. */
int quglR3DoIOCtl(uint32_t uCode, void *pvBuf, size_t cbBuf) noexcept;
/** The same for a host-guest call whose buffer parameters the caller uses only one way: bit i
 *  of fToHostOnly for a buffer whose answer it does not read, of fFromHostOnly for one whose
 *  bytes it does not send (the port may copy such a buffer only that way). */
int quglR3DoIOCtlCall(uint32_t uCode, void *pvBuf, size_t cbBuf, uint32_t fToHostOnly, uint32_t fFromHostOnly) noexcept;

// Integration-device requests.
int QuglR3GRAlloc(VMMDevReqHeader **ppReq, size_t cbReq, uint32_t uType) noexcept;
int QuglR3GRPerform(VMMDevReqHeader *pReq) noexcept;
void QuglR3GRFree(VMMDevReqHeader *pReq) noexcept;
/** The size of a request type, 0 for a type the library does not know. */
uint32_t quglR3GetRequestSize(uint32_t uType) noexcept;
int quglR3InitRequestHeader(VMMDevReqHeader *pReq, uint32_t uType) noexcept;

// Request wrappers.
/** The host's time in nanoseconds since 1970-01-01 UTC. */
int QuglR3GetHostTime(int64_t *pi64Nanoseconds) noexcept;
int QuglR3GetSessionId(uint64_t *pu64SessionId) noexcept;
int QuglR3SetGuestCaps(uint32_t fOr, uint32_t fNot) noexcept;
int QuglR3ReportAdditionsStatus(uint32_t uFacility, uint32_t uStatus, uint32_t fFlags) noexcept;
int QuglR3StatQueryInterval(uint32_t *pcMsInterval) noexcept;
int QuglR3StatReport(VMMDevReqStatistics *pReq) noexcept;
int QuglR3CredentialsQueryAvailability() noexcept;
/** Reads and clears the host's credentials: three new strings, freed with QuglR3CredentialsDestroy. */
int QuglR3CredentialsRetrieve(char **ppszUser, char **ppszPassword, char **ppszDomain) noexcept;
/** Wipes the three strings (terminators included) with the given passes and frees them. */
void QuglR3CredentialsDestroy(char *pszUser, char *pszPassword, char *pszDomain, uint32_t cPasses) noexcept;

/** A region of a module to register: its base and size. */
struct QuglR3SharedRegion
{
    uint64_t GCRegionAddr;
    uint32_t cbRegion;
};
int QuglR3RegisterSharedModule(const char *pszName, const char *pszVersion, uint64_t GCBaseAddr, uint32_t cbModule,
                               uint32_t cRegions, const QuglR3SharedRegion *paRegions) noexcept;
int QuglR3UnregisterSharedModule(const char *pszName, const char *pszVersion, uint64_t GCBaseAddr,
                                 uint32_t cbModule) noexcept;
int QuglR3CheckSharedModules() noexcept;
bool QuglR3PageSharingIsEnabled() noexcept;

// Events and driver controls.
int QuglR3WaitEvent(uint32_t fMask, uint32_t cMsTimeout, uint32_t *pfEvents) noexcept;
int QuglR3InterruptEventWaits() noexcept;
int QuglR3CtlFilterMask(uint32_t fOr, uint32_t fNot) noexcept;
/** Sends the bytes to the host's log; 0 bytes send nothing. */
int QuglR3WriteLog(const char *pch, size_t cb) noexcept;
int QuglR3MemBalloonRefresh(uint32_t *pcChunks, bool *pfHandleInR3) noexcept;
int QuglR3MemBalloonChange(void *pvChunk, bool fInflate) noexcept;
int QuglR3WriteCoreDump() noexcept;

// The installed guest software; strings freed with RTStrFree.
int QuglR3GetAdditionsVersion(char **ppszVer, char **ppszVerExt, char **ppszRev) noexcept;
int QuglR3GetAdditionsInstallationPath(char **ppszPath) noexcept;
