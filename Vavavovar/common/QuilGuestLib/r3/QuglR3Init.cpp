// The process's one handle to the guest driver: counted initialisation, the release log on the
// host's log, termination, and the one door every control goes through.
//
// Linux notes:
// - The guest driver is reached through the guest device port ("\\.\QuilGuest"), which answers
//   with the platform's error numbers as the driver's device would.
// - The runtime learns of the host log at the first initialisation, through its user writer;
//   programs without the library keep a user destination that writes nothing.
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <guestdev/guest-port.h>

#include <rt/err.h>
#include <rt/log-groups.h>
#include <rt/log.h>

#include <atomic>

namespace {

constexpr intptr_t kQuglR3InvalidHandle = -1;

std::atomic<int32_t> g_cQuglR3Inits{0};
std::atomic<intptr_t> g_hQuglR3Device{kQuglR3InvalidHandle};
/** The release logger the library made last; a later first initialisation replaces it. */
PRTLOGGER g_pQuglR3RelLogger = nullptr;

int quglR3LogWriter(const char *pch, size_t cb)
{
    return QuglR3WriteLog(pch, cb);
}

int quglR3Init(const char *pszDevice) noexcept
{
    if (g_cQuglR3Inits.fetch_add(1) > 0)
        return g_hQuglR3Device.load() != kQuglR3InvalidHandle ? VINF_SUCCESS : VERR_INTERNAL_ERROR;
    if (g_hQuglR3Device.load() != kQuglR3InvalidHandle)
        return VERR_INTERNAL_ERROR;

    uint32_t uError = 0;
    intptr_t const hDevice = QuilGuestPortOpen(pszDevice, &uError);
    if (hDevice == kQuglR3InvalidHandle)
        return VERR_OPEN_FAILED;   // the count stays raised: later inits answer VERR_INTERNAL_ERROR
    g_hQuglR3Device.store(hDevice);

    RTLogSetUserWriter(quglR3LogWriter);
    PRTLOGGER pRelLogger = nullptr;
    int rc = RTLogCreate(&pRelLogger, 0, "all", "QUIL_RELEASE_LOG", RTLOG_GROUP_COUNT, g_apszRTLogGroupNames,
                         RTLOGDEST_USER, nullptr);
    if (RT_SUCCESS(rc))
    {
        PRTLOGGER const pOld = RTLogRelSetDefaultInstance(pRelLogger);
        if (pOld && pOld == g_pQuglR3RelLogger)
            RTLogDestroy(pOld);
        g_pQuglR3RelLogger = pRelLogger;
    }
    return VINF_SUCCESS;
}

} // namespace

int QuglR3Init() noexcept
{
    return quglR3Init("\\\\.\\QuilGuest");
}

void QuglR3Term() noexcept
{
    if (g_cQuglR3Inits.fetch_sub(1) != 1)
        return;
    intptr_t const hOld = g_hQuglR3Device.exchange(kQuglR3InvalidHandle);
    if (hOld != kQuglR3InvalidHandle)
        QuilGuestPortClose(hOld);
}

int quglR3DoIOCtl(uint32_t uCode, void *pvBuf, size_t cbBuf) noexcept
{
    if (cbBuf > UINT32_MAX)
        return VERR_INVALID_PARAMETER;
    uint32_t cbReturned = 0;
    uint32_t const uError = QuilGuestPortIoControl(g_hQuglR3Device.load(), uCode, pvBuf, static_cast<uint32_t>(cbBuf),
                                                   &cbReturned);
    return uError ? RTErrConvertFromWin32(uError) : VINF_SUCCESS;
}

int quglR3DoIOCtlCall(uint32_t uCode, void *pvBuf, size_t cbBuf, uint32_t fToHostOnly, uint32_t fFromHostOnly) noexcept
{
    if (cbBuf > UINT32_MAX)
        return VERR_INVALID_PARAMETER;
    uint32_t cbReturned = 0;
    uint32_t const uError = QuilGuestPortIoControlCall(g_hQuglR3Device.load(), uCode, pvBuf, static_cast<uint32_t>(cbBuf),
                                                       &cbReturned, QuilGuestPortCallUse{fToHostOnly, fFromHostOnly});
    return uError ? RTErrConvertFromWin32(uError) : VINF_SUCCESS;
}
