// The host's credentials through the module's own handle on the guest driver, the buffers they
// are read into, and the poll thread that watches for them while a notice waits.
//
// Linux notes:
// - The guest driver is opened and driven through the guest device port ("\\.\QuilGuest"),
//   which stands in for the platform's file and device-control calls.
#include "QuilGINA.h"

#include <AutoLogon/AutoLogon.h>

#include <QuilDev/R3Requests.h>
#include <QuilGuest/QuilGuestIOCtl.h>
#include <guestdev/guest-port.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/utf16.h>
#include <rt/utf8.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace gina {

namespace {

constexpr intptr_t kInvalidHandle = -1;
std::mutex g_driverOpenMutex;

/** The module's handle on the guest driver, opened once on first use; false when it cannot be. */
bool driverOpen() noexcept
{
    if (g_state.hDriver.load() != kInvalidHandle)
        return true;
    std::lock_guard<std::mutex> lock(g_driverOpenMutex);
    if (g_state.hDriver.load() != kInvalidHandle)
        return true;
    uint32_t uError = 0;
    intptr_t const hDriver = QuilGuestPortOpen("\\\\.\\QuilGuest", &uError);
    if (hDriver == kInvalidHandle)
        return false;
    g_state.hDriver.store(hDriver);
    return true;
}

/** The credentials request with the given flags, answered in place. */
bool credentialsRequest(VMMDevReqCredentials *pReq, uint32_t fFlags) noexcept
{
    std::memset(pReq, 0, sizeof(*pReq));
    pReq->header.size = sizeof(*pReq);
    pReq->header.version = VMMDEV_REQUEST_HEADER_VERSION;
    pReq->header.requestType = VMMREQ_CREDENTIALS_QUERY;
    pReq->header.rc = -1;
    pReq->fFlags = fFlags;
    uint32_t cbReturned = 0;
    return QuilGuestPortIoControl(g_state.hDriver.load(), QUILGUEST_IOCTL_VMMREQUEST, pReq, sizeof(*pReq),
                                  &cbReturned) == 0;
}

/** One UTF-8 field of the answer into its buffer; a field that does not convert stays empty. */
void credentialCopy(char *pszField, size_t cbField, char16_t *pwszBuffer) noexcept
{
    pszField[cbField - 1] = '\0';
    PRTUTF16 pwsz = nullptr;
    if (RT_FAILURE(RTStrToUtf16Tag(pszField, &pwsz, "QuilGINA")))
        return;
    size_t const cwcAll = std::char_traits<char16_t>::length(pwsz);
    size_t const cwc = std::min(cwcAll, kcwcCredential - 1);
    std::memcpy(pwszBuffer, pwsz, cwc * sizeof(char16_t));
    pwszBuffer[cwc] = u'\0';
    autologon::wipe(pwsz, cwcAll * sizeof(char16_t));
    RTUtf16Free(pwsz);
}

bool pollStep(void *pvUser) noexcept
{
    (void)pvUser;
    if (!autologon::autoLogonActive(g_state.fHandleRemoteSessions) || !driverOpen())
        return true;
    VMMDevReqCredentials req;
    if (credentialsRequest(&req, VMMDEV_CREDENTIALS_QUERYPRESENCE) && (req.fFlags & VMMDEV_CREDENTIALS_PRESENT))
    {
        simulateSas();
        return false;
    }
    return true;
}

} // namespace

bool credentialsPresent() noexcept
{
    if (!autologon::autoLogonActive(g_state.fHandleRemoteSessions) || !driverOpen())
        return false;
    VMMDevReqCredentials req;
    return credentialsRequest(&req, VMMDEV_CREDENTIALS_QUERYPRESENCE) && (req.fFlags & VMMDEV_CREDENTIALS_PRESENT);
}

bool readCredentials() noexcept
{
    if (!autologon::autoLogonActive(g_state.fHandleRemoteSessions) || !driverOpen())
        return false;
    credentialsWipe();
    VMMDevReqCredentials req;
    bool const fRead = credentialsRequest(&req, VMMDEV_CREDENTIALS_READ | VMMDEV_CREDENTIALS_CLEAR);
    if (fRead)
    {
        credentialCopy(req.szUserName, sizeof(req.szUserName), g_state.wszUser);
        credentialCopy(req.szPassword, sizeof(req.szPassword), g_state.wszPassword);
        credentialCopy(req.szDomain, sizeof(req.szDomain), g_state.wszDomain);
    }
    // The request held the credentials in the clear as well.
    autologon::wipe(&req, sizeof(req));
    return fRead;
}

void credentialsWipe() noexcept
{
    autologon::wipe(g_state.wszUser, sizeof(g_state.wszUser));
    autologon::wipe(g_state.wszPassword, sizeof(g_state.wszPassword));
    autologon::wipe(g_state.wszDomain, sizeof(g_state.wszDomain));
}

void simulateSas() noexcept
{
    if (g_state.pWinlogonFunctions && g_state.pWinlogonFunctions->WlxSasNotify)
        g_state.pWinlogonFunctions->WlxSasNotify(g_state.hWlx, WLX_SAS_TYPE_CTRL_ALT_DEL);
}

void pollThreadStart() noexcept
{
    if (!autologon::autoLogonActive(g_state.fHandleRemoteSessions) || g_state.hPollThread != NIL_RTTHREAD)
        return;
    autologon::startPollThread(&g_state.hPollThread, pollStep, nullptr);
}

void pollThreadStop() noexcept
{
    autologon::stopPollThread(&g_state.hPollThread);
}

} // namespace gina
