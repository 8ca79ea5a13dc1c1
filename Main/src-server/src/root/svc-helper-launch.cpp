// Helper requests of the root object: for each one a copy of the server program started in
// helper mode, plainly or elevated, and a thread "SVCHelper" that lets the requester talk to it
// over a fresh pipe and completes the request's progress.
//
// Linux notes:
// - Elevation is "pkexec" (win/process-launcher.h), whose prompt runs in the helper's process:
//   a helper that ends with the prompt's codes before it connected is a dismissed (VERR_CANCELLED)
//   or failed launch, reported as the launch's failure.
// - The pipe admits only the started child: its process id, and the server's own user or, when
//   elevated, root (win/helper-pipe.h).
// - The wait for the helper is bounded, 30 s or, elevated, 300 s (a person answers the prompt),
//   and ends as soon as the helper's process has ended: the request then fails with "Could not
//   operate the communication channel" (VERR_TIMEOUT or VERR_BROKEN_PIPE), so the root object's
//   caller is always released. A helper still at the prompt after the wait is ended.
// - The client watcher reaps the helpers once they end.
#include <server/root/quillstone.h>
#include <server/svchlp/svchlp.h>

#include <main/auto-caller.h>

#include <win/helper-pipe.h>
#include <win/process-launcher.h>

#include <rt/err.h>
#include <rt/process.h>
#include <rt/thread.h>
#include <rt/uuid.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

/** One request: owned by its thread from the start on. */
struct SvcHelperRequest
{
    ComObjPtr<Quillstone> root;
    ComObjPtr<Progress> progress;
    bool privileged = false;
    SvcHelperCallback func = nullptr;
    void *userData = nullptr;
};

constexpr uint32_t kcMsSvcHelperWait = 30 * 1000;
constexpr uint32_t kcMsSvcHelperWaitElevated = 300 * 1000;

std::atomic<win::ProcessLauncher *> g_pSvcHelperLauncher{nullptr};

HRESULT svcHelperLaunchFailure(Quillstone *pRoot, bool fPrivileged, const char *pszExe, int vrc)
{
    if (!fPrivileged)
        return pRoot->setError(E_FAIL, "Could not launch a process '%s' (%Rrc)", pszExe, vrc);
    if (vrc == VERR_CANCELLED)
        return pRoot->setError(E_FAIL, "Operation canceled by the user");
    return pRoot->setError(E_FAIL, "Could not launch a privileged process '%s' (%Rrc)", pszExe, vrc);
}

/** Waits for the started helper, runs the callback and ends the conversation. */
HRESULT svcHelperConverse(SvcHelperRequest &rRequest, SVCHlpClient &rClient, win::ChildProcess &rChild,
                          const char *pszExe, bool &fCalled)
{
    win::HelperPipePeer peer;
    peer.pid = rChild.pid();
    peer.fRootAllowed = rRequest.privileged;
    peer.fdEnded = rChild.endHandle();
    peer.cMsTimeout = rRequest.privileged ? kcMsSvcHelperWaitElevated : kcMsSvcHelperWait;
    int vrc = rClient.connect(peer);
    if (vrc == VERR_BROKEN_PIPE)
    {
        RTPROCSTATUS status;
        if (RT_SUCCESS(rChild.wait(0, &status)))
        {
            int const vrcLaunch = rChild.launchStatus(status);
            if (RT_FAILURE(vrcLaunch))
                return svcHelperLaunchFailure(rRequest.root, rRequest.privileged, pszExe, vrcLaunch);
        }
    }
    else if (vrc == VERR_TIMEOUT)
        rChild.terminate(); // a prompt nobody answered goes away

    HRESULT hrc = S_OK;
    if (RT_SUCCESS(vrc))
    {
        fCalled = true;
        hrc = rRequest.func(&rClient, rRequest.progress, rRequest.userData, &vrc);
    }
    int32_t const iEnd = helperEnd;
    int const vrcEnd = rClient.write(&iEnd, sizeof(iEnd));
    if (RT_SUCCESS(vrc))
        vrc = vrcEnd;
    if (SUCCEEDED(hrc) && RT_FAILURE(vrc))
        hrc = rRequest.root->setError(E_FAIL, "Could not operate the communication channel (%Rrc)", vrc);
    return hrc;
}

/** The request from the pipe's creation to the end message. */
HRESULT svcHelperRun(SvcHelperRequest &rRequest, bool &fCalled)
{
    Quillstone *pRoot = rRequest.root;
    RTUUIDVALUE uuid;
    RTUuidCreate(&uuid);
    com::Utf8StrFmt const strName("Quillstone\\SVCHelper\\{%RTuuid}", &uuid);
    SVCHlpClient client;
    int vrc = client.create(strName.c_str());
    if (RT_FAILURE(vrc))
        return pRoot->setError(E_FAIL, "Could not create the communication channel (%Rrc)", vrc);

    char szExe[4100];
    if (!RTProcGetExecutablePath(szExe, sizeof(szExe)))
        return pRoot->setError(E_FAIL, "Cannot get executable name");

    win::ProcessLauncher *pLauncher = g_pSvcHelperLauncher.load();
    if (!pLauncher)
        pLauncher = &win::defaultProcessLauncher();
    std::unique_ptr<win::ChildProcess> pChild;
    vrc = pLauncher->launch(szExe, {"/Helper", strName.c_str()}, rRequest.privileged, pChild);
    if (RT_SUCCESS(vrc) && !pChild)
        vrc = VERR_INTERNAL_ERROR;
    if (RT_FAILURE(vrc))
        return svcHelperLaunchFailure(pRoot, rRequest.privileged, szExe, vrc);

    HRESULT const hrc = svcHelperConverse(rRequest, client, *pChild, szExe, fCalled);
    // The helper ends on its own once it has the end message (or the pipe closes).
    RTPROCESS const pidHelper = pChild->detach();
    if (pidHelper != NIL_RTPROCESS)
        pRoot->addProcessToReap(pidHelper);
    return hrc;
}

} // namespace

void Quillstone::setSVCHelperLauncher(win::ProcessLauncher *aLauncher) noexcept
{
    g_pSvcHelperLauncher.store(aLauncher);
}

HRESULT Quillstone::startSVCHelperClient(bool aPrivileged, SvcHelperCallback aFunc, void *aUser, Progress *aProgress)
{
    if (!aFunc || !aProgress)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    std::unique_ptr<SvcHelperRequest> pRequest(new (std::nothrow) SvcHelperRequest);
    if (!pRequest)
        return E_OUTOFMEMORY;
    pRequest->root = this;
    pRequest->progress = aProgress;
    pRequest->privileged = aPrivileged;
    pRequest->func = aFunc;
    pRequest->userData = aUser;
    // Not waitable: nobody waits for the thread, and one never waited for would stay behind.
    int const vrc = RTThreadCreate(nullptr, svcHelperThreadMain, pRequest.get(), 0, RTTHREADTYPE_DEFAULT, 0,
                                   "SVCHelper");
    if (RT_FAILURE(vrc))
        return setError(E_FAIL, "Could not create SVCHelper thread (%Rrc)", vrc);
    pRequest.release(); // the thread's now
    return S_OK;
}

int Quillstone::svcHelperThreadMain(RTTHREAD /*hThreadSelf*/, void *pvUser)
{
    std::unique_ptr<SvcHelperRequest> pRequest(static_cast<SvcHelperRequest *>(pvUser));
    if (!pRequest->progress)
        return 0;
    // The root object's caller for the whole request: it cannot finish uninitialising meanwhile.
    AutoCaller autoCaller(pRequest->root);
    HRESULT hrc = autoCaller.rc();
    bool fCalled = false;
    if (SUCCEEDED(hrc))
    {
        try
        {
            hrc = svcHelperRun(*pRequest, fCalled);
        }
        catch (...)
        {
            hrc = handleUnexpectedExceptions(__FILE__, __LINE__, "Quillstone::svcHelperThreadMain");
        }
    }
    if (FAILED(hrc) && !fCalled)
        pRequest->func(nullptr, nullptr, pRequest->userData, nullptr);
    pRequest->progress->notifyComplete(hrc);
    return 0;
}
