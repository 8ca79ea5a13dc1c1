// The external authentication library: loaded on the first logon that needs it, kept until
// Stop. A library named by path is loaded only through the verified plug-in loader (the file
// and every folder above it owned by root or this user and writable by nobody else), a bare
// name only from the program's private folder: the name comes from a machine setting, and
// whatever is loaded runs inside the VM process. The password is passed on, never logged.
#include "qrdp-internal.h"

#include <client/console.h>

#include "../console-log.h"

#include <auth/auth-entry.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>

#include <QuilAPI.h>

#include <rt/err.h>
#include <rt/hardened-ldr.h>
#include <rt/path.h>

#include <cstring>

namespace {

// Asks an external library whether a client may log on. Authenticate loads the library on first
// use and looks for one of three entry points, whose pointer stays in the server with the library
// handle. Later logons and ReportLogoff pick the call signature by which pointer is set, so after
// a successful load one of the three has to be non-null. releaseAuthLibrary clears the pointers
// and the handle together, which makes the next logon load the library again.
int loadAuthLibrary(const char *pszName, RTLDRHANDLE *phLibrary)
{
    if (RTPathHavePath(pszName))
        return SUPR3HardenedLdrLoadPlugIn(pszName, phLibrary, nullptr);
    return SUPR3HardenedLdrLoadAppPriv(pszName, phLibrary, 0, nullptr);
}

// A null pointer becomes an all-zero UUID, so the library gets a valid address in either case.
AuthUuid authUuid(const RTUUIDVALUE *pUuid)
{
    AuthUuid uuid{};
    if (pUuid)
        std::memcpy(uuid.au8, pUuid, sizeof(uuid.au8));
    return uuid;
}

} // namespace

void ConsoleQRDPServer::releaseAuthLibrary()
{
    // The pointers lead into the library's code, so they are cleared before it is unloaded. With
    // no library loaded this does nothing harmful and may be called again.
    mpfnAuthEntry = mpfnAuthEntry2 = mpfnAuthEntry3 = nullptr;
    if (RTLDRHANDLE hLibrary = std::exchange(mhAuthLibrary, nullptr))
        RTLdrClose(hLibrary);
}

uint32_t ConsoleQRDPServer::Authenticate(const RTUUIDVALUE *pUuid, uint32_t uGuestJudgement, const char *pszUser,
                                         const char *pszPassword, const char *pszDomain, uint32_t u32ClientId)
{
    if (ConsoleQRDPServerTestSeam *pSeam = qrdpTestSeam())
        return pSeam->authenticate(pUuid, uGuestJudgement, pszUser, pszPassword, pszDomain, u32ClientId);

    if (!mhAuthLibrary)
    {
        com::Utf8Str strLibrary;
        IMachine *pMachine = mConsole ? mConsole->machine() : nullptr;
        ComPtr<IQRDEServer> pServer;
        com::Bstr bstrLibrary;
        if (pMachine && SUCCEEDED(pMachine->get_QRDEServer(pServer.asOutParam())) && pServer
            && SUCCEEDED(pServer->get_AuthLibrary(bstrLibrary.asOutParam())))
            strLibrary = com::Utf8Str(bstrLibrary);
        quilcLogRel("AUTH: ConsoleQRDPServer::Authenticate: loading external authentication library '%s'\n",
                    strLibrary.c_str());
        RTLDRHANDLE hLibrary = nullptr;
        // An empty setting counts as a missing file, so it ends in the error path below without a
        // call to the loader.
        int rc = strLibrary.isEmpty() ? VERR_FILE_NOT_FOUND : loadAuthLibrary(strLibrary.c_str(), &hLibrary);
        // The name "QRDPAuth" gets a second try as "QuilAuth"; another name that fails to load is
        // not replaced.
        if (RT_FAILURE(rc) && strLibrary == "QRDPAuth")
        {
            quilcLogRel("AUTH: ConsoleQRDPServer::Authenticate: loading external authentication library QuilAuth\n");
            rc = loadAuthLibrary("QuilAuth", &hLibrary);
        }
        if (RT_FAILURE(rc))
            quilcLogRel("AUTH: Failed to load external authentication library. Error code: %Rrc\n", rc);
        else
        {
            // The handle goes into the member before the symbols are looked up, so
            // releaseAuthLibrary can close it if none is found.
            mhAuthLibrary = hLibrary;
            static const char *const s_apszEntries[] = {"AuthEntry", "QRDPAuth2", "QRDPAuth"};
            void **const appfn[] = {&mpfnAuthEntry, &mpfnAuthEntry2, &mpfnAuthEntry3};
            // Starting from a failure lets the loop begin. It stops at the first symbol found, so
            // a library with both "AuthEntry" and "QRDPAuth" is called through "AuthEntry" and the
            // other pointers stay null.
            rc = VERR_SYMBOL_NOT_FOUND;
            for (size_t i = 0; i < 3 && RT_FAILURE(rc); ++i)
            {
                rc = RTLdrGetSymbol(hLibrary, s_apszEntries[i], appfn[i]);
                if (RT_SUCCESS(rc))
                    quilcLogRel("AUTH: Using entry point '%s'.\n", s_apszEntries[i]);
                else if (rc != VERR_SYMBOL_NOT_FOUND)
                    quilcLogRel("AUTH: Could not resolve import '%s'. Error code: %Rrc\n", s_apszEntries[i], rc);
            }
        }
        // Covers a failed load as well as a library without a known entry point. Returning 0
        // denies the logon, and because the handle is dropped the next logon starts over, for
        // instance after the setting was changed.
        if (RT_FAILURE(rc))
        {
            Console::setErrorStatic(E_FAIL, "Could not load the external authentication library '%s' (%Rrc)",
                                    strLibrary.c_str(), rc);
            releaseAuthLibrary();
            return 0;
        }
    }

    AuthUuid const uuid = authUuid(pUuid);
    uint32_t uResult;
    // The 1 after the domain marks a logon; ReportLogoff passes 0 in that place. The third
    // signature has neither this flag nor a client id.
    if (mpfnAuthEntry)
        uResult = reinterpret_cast<PFNAUTHENTRY>(mpfnAuthEntry)("qrde", &uuid, uGuestJudgement, pszUser, pszPassword,
                                                                pszDomain, 1, u32ClientId);
    else if (mpfnAuthEntry2)
        uResult = reinterpret_cast<PFNAUTHENTRY2>(mpfnAuthEntry2)(&uuid, uGuestJudgement, pszUser, pszPassword,
                                                                  pszDomain, 1, u32ClientId);
    else
        uResult = reinterpret_cast<PFNAUTHENTRY3>(mpfnAuthEntry3)(&uuid, uGuestJudgement, pszUser, pszPassword,
                                                                  pszDomain);
    // Results outside 0 to 2 are turned into a denial, so a library that returns 3 grants nothing.
    switch (uResult)
    {
        case 0: quilcLogRel("AUTH: external authentication module returned 'access denied'\n"); return 0;
        case 1: quilcLogRel("AUTH: external authentication module returned 'access granted'\n"); return 1;
        case 2: quilcLogRel("AUTH: external authentication module returned 'delegate request to guest'\n"); return 2;
        default:
            quilcLogRel("AUTH: external authentication module returned incorrect return code %d\n", int(uResult));
            return 0;
    }
}

void ConsoleQRDPServer::ReportLogoff(const RTUUIDVALUE *pUuid, uint32_t u32ClientId)
{
    if (ConsoleQRDPServerTestSeam *pSeam = qrdpTestSeam())
        return pSeam->endClientAuth(pUuid, u32ClientId);
    // Without a loaded library no client was checked by one, so there is nobody to tell.
    if (!mhAuthLibrary)
        return;
    AuthUuid const uuid = authUuid(pUuid);
    // A library found through the third entry point hears nothing of logoffs, since its signature
    // cannot tell them from logons.
    if (mpfnAuthEntry)
        reinterpret_cast<PFNAUTHENTRY>(mpfnAuthEntry)("qrde", &uuid, 0, nullptr, nullptr, nullptr, 0, u32ClientId);
    else if (mpfnAuthEntry2)
        reinterpret_cast<PFNAUTHENTRY2>(mpfnAuthEntry2)(&uuid, 0, nullptr, nullptr, nullptr, 0, u32ClientId);
}
