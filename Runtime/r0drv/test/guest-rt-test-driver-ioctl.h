// What the guest runtime's test image hands the tests: its own copies of the runtime routines
// under test, called directly on the simulated kernel's threads.
#pragma once

#include <rt/cpuset.h>
#include <rt/log.h>
#include <rt/r0/mp.h>
#include <rt/r0/preempt.h>
#include <rt/time.h>

#include <nt/io.h>

inline constexpr ULONG GUESTRTTEST_IOCTL_GET_ROUTINES = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_NEITHER, FILE_ANY_ACCESS);

struct GUESTRTTESTROUTINES
{
    // the log port and the loggers
    void (*pfnLogWriteUser)(const char *pach, size_t cb) noexcept;
    size_t (*pfnLogBackdoorPrintf)(const char *pszFormat, ...) noexcept;
    void (*pfnLogPrintf)(const char *pszFormat, ...) noexcept;
    void (*pfnLogFlush)(PRTLOGGER pLogger) noexcept;
    PRTLOGGER (*pfnLogDefaultInit)() noexcept;
    /** A logger with the runtime's groups, all disabled, and the given destinations. */
    int (*pfnLogCreate)(PRTLOGGER *ppLogger, uint32_t fDest, char *pszError, size_t cchError);
    int (*pfnLogDestroy)(PRTLOGGER pLogger) noexcept;
    // assertions
    void (*pfnAssertMsg1)(const char *pszExpr, unsigned uLine, const char *pszFile, const char *pszFunction) noexcept;
    void (*pfnAssertMsg2)(const char *pszFormat, ...) noexcept;
    bool (*pfnAssertSetQuiet)(bool fQuiet) noexcept;
    const char *pszAssertMsg1;
    const char *pszAssertMsg2;
    // CRC-64
    uint64_t (*pfnCrc64)(const void *pv, size_t cb) noexcept;
    uint64_t (*pfnCrc64Start)() noexcept;
    uint64_t (*pfnCrc64Process)(uint64_t uCrc, const void *pv, size_t cb) noexcept;
    uint64_t (*pfnCrc64Finish)(uint64_t uCrc) noexcept;
    // life cycle
    int (*pfnR0Init)(unsigned fReserved) noexcept;
    void (*pfnR0Term)() noexcept;
    void (*pfnR0TermForced)() noexcept;
    /** Whether the thread registry is up (its lock exists). */
    bool (*pfnThreadRegistryUp)();
    // processors, memory, preemption, time
    RTCPUID (*pfnMpGetMaxCpuId)() noexcept;
    bool (*pfnMpIsCpuOnline)(RTCPUID idCpu) noexcept;
    int (*pfnMpPokeCpu)(RTCPUID idCpu) noexcept;
    int (*pfnMpOnAll)(PFNRTMPWORKER pfnWorker, void *pvUser1, void *pvUser2) noexcept;
    int (*pfnMpOnSpecific)(RTCPUID idCpu, PFNRTMPWORKER pfnWorker, void *pvUser1, void *pvUser2) noexcept;
    RTCPUID (*pfnMpCpuId)() noexcept;
    int (*pfnMemAllocExTag)(size_t cb, size_t cbAlignment, uint32_t fFlags, const char *pszTag, void **ppv) noexcept;
    void (*pfnMemFreeEx)(void *pv, size_t cb) noexcept;
    void *(*pfnMemAllocVarTag)(size_t cb, const char *pszTag) noexcept;
    void (*pfnMemFree)(void *pv) noexcept;
    void (*pfnThreadPreemptDisable)(PRTTHREADPREEMPTSTATE pState) noexcept;
    void (*pfnThreadPreemptRestore)(PRTTHREADPREEMPTSTATE pState) noexcept;
    bool (*pfnThreadPreemptIsPending)(RTTHREAD hThread) noexcept;
    uint64_t (*pfnTimeNanoTS)() noexcept;
    PRTTIMEVALUE (*pfnTimeNow)(PRTTIMEVALUE pTime) noexcept;
};
