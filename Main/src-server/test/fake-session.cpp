// The fake client session: see fake-session.h.
#include "fake-session.h"
#include "wait-until.h"

#include <main/progress.h>
#include <main/quillstone-base.h>

#include <ddu/vd.h>

#include <glue/bstr.h>
#include <glue/guid.h>
#include <glue/utf8str.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <win/named-mutex.h>

#include <rt/err.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <unistd.h>

namespace {

/** Every fake session's calls share one sequence, so tests can order calls across sessions. */
std::atomic<int> g_iFakeCallOrder{0};

} // namespace

// The session, its console, the guests and the thread of a running save share one recorder through
// shared pointers, so a late call can still be recorded after the session is gone. The lock guards
// every other member.
struct FakeSession::Recorder
{
    std::mutex lock;
    // calls and callOrders grow together under the lock: entry i of one belongs to entry i of the
    // other.
    std::vector<std::string> calls;
    std::vector<int> callOrders;
    // Results scripted by failCall, at most one entry per name. A call without an entry succeeds.
    std::vector<std::pair<std::string, HRESULT>> failures;
    std::function<void(const std::string &)> onCall;
    // Until figures are scripted this stays false, and the guest's statistics call fails.
    bool fGuestStats = false;
    std::array<ULONG, 13> aGuestStats{};

    // Notes the call, lets the hook see it and returns the result scripted for that name, or S_OK.
    // Callers that can fail pass this result on; some, such as GetPID, ignore it.
    HRESULT record(const char *pszName)
    {
        std::function<void(const std::string &)> fnOnCall;
        HRESULT hrc = S_OK;
        {
            std::lock_guard guard(lock);
            calls.emplace_back(pszName);
            // The counter is shared by all sessions while each recorder has a lock of its own,
            // which is why the counter is atomic.
            callOrders.push_back(g_iFakeCallOrder++);
            // The hook is copied here and run after the lock is released, so it may itself call
            // calls() or failCall(); with the lock still held, that would block for good on this
            // non-recursive mutex.
            fnOnCall = onCall;
            for (auto &[strName, hrcFailing] : failures)
                if (strName == pszName)
                    hrc = hrcFailing;
        }
        // Runs before the result goes back to the caller, and for calls that are scripted to fail
        // too.
        if (fnOnCall)
            fnOnCall(pszName);
        return hrc;
    }
    // Copies the figures in either case; the return value tells whether they were scripted.
    bool guestStats(std::array<ULONG, 13> &aStats)
    {
        std::lock_guard guard(lock);
        aStats = aGuestStats;
        return fGuestStats;
    }
};

namespace {

/** A COM object of interface I (implemented by Base), counted, deleted with its last reference. */
template <class Base, class I>
class FakeObject : public Base
{
public:
    // One pointer answers for all three ids. *ppv is cleared before the id is checked, so a
    // refused request leaves null and no reference behind.
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != comIIDOf<I>() && riid != comIIDOf<IDispatch>())
            return E_NOINTERFACE;
        *ppv = static_cast<I *>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_cRefs; }
    ULONG Release() override
    {
        // The result is kept in a local variable because the member is gone once the object has
        // deleted itself.
        ULONG const cRefs = --m_cRefs;
        if (!cRefs)
            delete this;
        return cRefs;
    }

protected:
    // Protected, so outside code cannot delete the object or put it on the stack; it ends through
    // Release().
    virtual ~FakeObject() = default;

private:
    // Starts at zero, so whoever creates an object must take the first reference: get_Guest does
    // it by hand, AssignMachine by wrapping the new console in a ComPtr.
    std::atomic<ULONG> m_cRefs{0};
};

/** One image of a running VM's chain: its format and file. */
struct FakeVmImage
{
    std::string strFormat;
    std::string strFile;
};

/** The chain of the drive's medium, base first, as the VM opened it; empty when it cannot be read. */
std::vector<FakeVmImage> fakeVmChain(IMediumAttachment *pAttachment)
{
    std::vector<FakeVmImage> llChain;
    ComPtr<IMedium> pMedium;
    if (FAILED(pAttachment->get_Medium(pMedium.asOutParam())))
        return llChain;
    // Walks from the drive's own medium up through the parents and puts each one in front. A
    // medium C with parent B and grandparent A gives {A, B, C}, so index 0 is the base and the
    // indexes fit those of the merge.
    while (pMedium)
    {
        com::Bstr bstrFormat, bstrLocation;
        ComPtr<IMedium> pParent;
        // A failure gives up the whole chain. A partial one would shift the indexes, and the merge
        // would take the wrong images.
        if (FAILED(pMedium->get_Format(bstrFormat.asOutParam())) || FAILED(pMedium->get_Location(bstrLocation.asOutParam()))
            || FAILED(pMedium->get_Parent(pParent.asOutParam())))
            return std::vector<FakeVmImage>();
        llChain.insert(llChain.begin(), FakeVmImage{com::Utf8Str(bstrFormat).c_str(), com::Utf8Str(bstrLocation).c_str()});
        pMedium = pParent;
    }
    return llChain;
}

// Scales the merge's percentage to at most 99, with integer division: 50 becomes 49 and 100
// becomes 99. The last step is left to whoever completes the progress. The user pointer may be
// null, and the success returned each time lets the merge go on.
int fakeVmMergeProgress(void *pvUser, unsigned uPercent)
{
    if (auto *pProgress = static_cast<IProgress *>(pvUser))
        pProgress->SetCurrentOperationProgress(uPercent * 99 / 100);
    return VINF_SUCCESS;
}

/** What the VM's disk driver does: its chain merged from uSource into uTarget, the merged image gone. */
int fakeVmMerge(IMediumAttachment *pAttachment, unsigned uSource, unsigned uTarget, IProgress *pProgress)
{
    std::vector<FakeVmImage> const llChain = fakeVmChain(pAttachment);
    // An empty chain covers both a drive without a medium and media that could not be read.
    if (llChain.empty())
        return VERR_NOT_FOUND;
    PVDISK pDisk = nullptr;
    int vrc = VDCreate(nullptr, VDTYPE_HDD, &pDisk);
    // Images are opened base first, so the container's numbering equals that of the chain and
    // uSource and uTarget can be used as they are. The first failure ends the loop, and its code
    // also skips the steps below.
    for (size_t i = 0; RT_SUCCESS(vrc) && i < llChain.size(); i++)
    {
        // Just the merge target and the last image are opened for writing. In a chain of three
        // with target 0, images 0 and 2 are writable and image 1 is read-only.
        unsigned const fOpen = i == uTarget || i + 1 == llChain.size() ? VD_OPEN_FLAGS_NORMAL : VD_OPEN_FLAGS_READONLY;
        vrc = VDOpen(pDisk, llChain[i].strFormat.c_str(), llChain[i].strFile.c_str(), fOpen, nullptr);
    }
    // Both structures live on this stack frame and are used during VDMerge, so they must stay in
    // scope until it returns.
    VDINTERFACEPROGRESS callbacks{sizeof(VDINTERFACEPROGRESS), VDINTERFACETYPE_PROGRESS, fakeVmMergeProgress};
    VDINTERFACE progressIf{};
    PVDINTERFACE pOperationIfs = nullptr;
    // pProgress is registered as the user pointer and comes back as pvUser in fakeVmMergeProgress.
    if (RT_SUCCESS(vrc))
        vrc = VDInterfaceAdd(&progressIf, "FakeVm::progress", VDINTERFACETYPE_PROGRESS, &callbacks, pProgress,
                             &pOperationIfs);
    if (RT_SUCCESS(vrc))
        vrc = VDMerge(pDisk, uSource, uTarget, pOperationIfs);
    // Runs on the failing paths as well. It also comes before the server's finishing call, which
    // OnlineMergeMedium makes after this function has returned.
    if (pDisk)
        VDDestroy(pDisk);
    return vrc;
}

/** The console's failure of a merge, as its error information tells it. */
HRESULT fakeVmMergeFailed(int vrc)
{
    return QuillstoneBase::setErrorInternal(E_FAIL, com::Guid(comIIDOf<IConsole>()), "Console",
                                            com::Utf8StrFmt("Failed to perform an online medium merge (%Rrc)", vrc),
                                            false /*aWarning*/, true /*aLogIt*/);
}

/** The guest of a fake console: records the statistics interval, answers the scripted figures. */
class FakeGuest : public FakeObject<quilapifake::IGuestNotImpl, IGuest>
{
public:
    explicit FakeGuest(std::shared_ptr<FakeSession::Recorder> pRecorder) : m_pRecorder(std::move(pRecorder)) {}
    HRESULT put_StatisticsUpdateInterval(ULONG aUpdateInterval) override
    {
        // The value is part of the recorded name, for instance "StatisticsUpdateInterval(5)". A
        // failure scripted with failCall must use that full text.
        return m_pRecorder->record(("StatisticsUpdateInterval(" + std::to_string(aUpdateInterval) + ")").c_str());
    }
    HRESULT InternalGetStatistics(ULONG *aCpuUser, ULONG *aCpuKernel, ULONG *aCpuIdle, ULONG *aMemTotal, ULONG *aMemFree,
                                  ULONG *aMemBalloon, ULONG *aMemShared, ULONG *aMemCache, ULONG *aPagedTotal,
                                  ULONG *aMemAllocTotal, ULONG *aMemFreeTotal, ULONG *aMemBalloonTotal,
                                  ULONG *aMemSharedTotal) override
    {
        // The request is recorded even when no figures are scripted. A scripted failure takes
        // precedence over the general E_FAIL.
        HRESULT const hrc = m_pRecorder->record("InternalGetStatistics");
        std::array<ULONG, 13> aStats;
        if (FAILED(hrc) || !m_pRecorder->guestStats(aStats))
            return FAILED(hrc) ? hrc : E_FAIL;
        // The order here fixes the meaning of the scripted figures: aStats[0] is the user CPU
        // load, aStats[3] the total memory. Both arrays have 13 entries, and the loop writes
        // through each pointer, so the caller must supply them all.
        ULONG *const apOut[] = { aCpuUser,    aCpuKernel,    aCpuIdle,        aMemTotal,      aMemFree,
                                 aMemBalloon, aMemShared,    aMemCache,       aPagedTotal,    aMemAllocTotal,
                                 aMemFreeTotal, aMemBalloonTotal, aMemSharedTotal };
        for (size_t i = 0; i < aStats.size(); ++i)
            *apOut[i] = aStats[i];
        return S_OK;
    }

private:
    std::shared_ptr<FakeSession::Recorder> m_pRecorder;
};

/**
 * The console of a write-locked fake session: a machine that runs until paused, pauses and
 * resumes (refusing when it is not in the state for it), saves its state with a progress that
 * completes a little later, and has a guest.
 */
class PlaceholderConsole : public FakeObject<quilapifake::IConsoleNotImpl, IConsole>
{
public:
    explicit PlaceholderConsole(std::shared_ptr<FakeSession::Recorder> pRecorder) : m_pRecorder(std::move(pRecorder)) {}
    HRESULT get_Guest(IGuest **aGuest) override
    {
        if (!aGuest)
            return E_POINTER;
        *aGuest = new FakeGuest(m_pRecorder);
        (*aGuest)->AddRef();
        return S_OK;
    }
    HRESULT Pause() override
    {
        HRESULT const hrc = m_pRecorder->record("Pause");
        if (FAILED(hrc))
            return hrc;
        // exchange sets the flag and returns its former value in one step, so of two simultaneous
        // calls just one succeeds. Pausing a paused machine is refused and leaves it paused. A
        // scripted failure returns earlier and does not touch the flag.
        return m_fPaused.exchange(true) ? QUIL_E_INVALID_VM_STATE : S_OK;
    }
    HRESULT Resume() override
    {
        HRESULT const hrc = m_pRecorder->record("Resume");
        if (FAILED(hrc))
            return hrc;
        // The mirror image of Pause: the former value must have been true.
        return m_fPaused.exchange(false) ? S_OK : QUIL_E_INVALID_VM_STATE;
    }
    HRESULT SaveState(IProgress **aProgress) override
    {
        HRESULT hrc = m_pRecorder->record("SaveState");
        if (FAILED(hrc))
            return hrc;
        ComObjPtr<Progress> pProgress;
        hrc = pProgress.createObject();
        if (SUCCEEDED(hrc))
            hrc = pProgress->init(FALSE, 1, com::Bstr("Saving the execution state").raw());
        if (FAILED(hrc))
            return hrc;
        // Completes on a thread of its own a little later, as a real save does.
        std::shared_ptr<FakeSession::Recorder> const pRecorder = m_pRecorder;
        // The thread is detached and captures the progress and the recorder by value, not the
        // console, which may be released before the 50 ms are over.
        std::thread([pProgress, pRecorder]() {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Recorded before the progress completes, so a test that has waited for the progress
            // is sure to find "Saved" in the list. The result is ignored, so failCall("Saved")
            // would not make the save fail.
            pRecorder->record("Saved");
            pProgress->notifyComplete(S_OK);
        }).detach();
        return pProgress.queryInterfaceTo(aProgress);
    }

private:
    std::shared_ptr<FakeSession::Recorder> m_pRecorder;
    std::atomic<bool> m_fPaused{false};
};

} // namespace

// The session claims this process's own id unless m_uClaimedPid is changed.
FakeSession::FakeSession() : m_pRecorder(std::make_shared<Recorder>()), m_uClaimedPid(static_cast<ULONG>(getpid())) {}
FakeSession::~FakeSession() = default;

HRESULT FakeSession::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // A request for IUnknown gets the ISession pointer each time, since COM compares objects by
    // that pointer. The casts matter: the two interfaces are separate bases, and a void pointer to
    // the wrong one would call through the wrong table.
    if (riid == IID_IUnknown || riid == comIIDOf<ISession>() || riid == comIIDOf<IDispatch>())
        *ppv = static_cast<ISession *>(this);
    else if (riid == comIIDOf<IInternalSessionControl>())
        *ppv = static_cast<IInternalSessionControl *>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG FakeSession::Release()
{
    ULONG const cRefs = --m_cRefs;
    if (!cRefs)
        delete this;
    return cRefs;
}

// Runs fn on a second thread and waits for its result. If this thread already holds a recursive
// lock, a nested call made on it would pass unnoticed; from another thread the same call blocks,
// and the time limit reveals it. Since the caller waits here, fn may use the caller's local
// variables by reference.
HRESULT FakeSession::onOtherThread(const std::function<HRESULT()> &fn)
{
    std::packaged_task<HRESULT()> task(fn);
    std::future<HRESULT> result = task.get_future();
    std::thread thread(std::move(task));
    if (result.wait_for(kTestWaitGuard) != std::future_status::ready)
    {
        // The server holds a lock across its call to this client: a real client would hang.
        std::fprintf(stderr, "FakeSession: a nested call into the server did not return (deadlock)\n");
        // Returning is no option: the blocked thread still refers to the caller's variables, and
        // joining it would block this thread too.
        std::abort();
    }
    thread.join();
    return result.get();
}

HRESULT FakeSession::record(const char *pszName)
{
    return m_pRecorder->record(pszName);
}

// Gives the position of the first call of that name, or -1 if there was none. Later calls of the
// same name do not count. The numbers can be compared between sessions.
int FakeSession::callOrder(const std::string &strName)
{
    std::lock_guard guard(m_pRecorder->lock);
    for (size_t i = 0; i < m_pRecorder->calls.size(); ++i)
        if (m_pRecorder->calls[i] == strName)
            return m_pRecorder->callOrders[i];
    return -1;
}

// Replaces the hook set before. It runs on the thread that makes the recorded call.
void FakeSession::onCall(std::function<void(const std::string &)> fn)
{
    std::lock_guard guard(m_pRecorder->lock);
    m_pRecorder->onCall = std::move(fn);
}

void FakeSession::scriptGuestStats(const std::array<ULONG, 13> &aStats)
{
    std::lock_guard guard(m_pRecorder->lock);
    m_pRecorder->aGuestStats = aStats;
    m_pRecorder->fGuestStats = true;
}

// Returns a copy, so the caller can go through it while further calls arrive.
std::vector<std::string> FakeSession::calls()
{
    std::lock_guard guard(m_pRecorder->lock);
    return m_pRecorder->calls;
}

// An existing entry is changed rather than doubled, so record() finds one result per name. The
// name has to match the recorded text exactly.
void FakeSession::failCall(const std::string &strName, HRESULT hrc)
{
    std::lock_guard guard(m_pRecorder->lock);
    for (auto &[strFailing, hrcFailing] : m_pRecorder->failures)
        if (strFailing == strName)
        {
            hrcFailing = hrc; // S_OK lets the call succeed again
            return;
        }
    m_pRecorder->failures.emplace_back(strName, hrc);
}

ComPtr<IConsole> FakeSession::console()
{
    std::lock_guard guard(m_lock);
    return m_pConsole;
}

void FakeSession::dropIpcHolder()
{
    std::lock_guard guard(m_lock);
    // The rest of the session keeps its state, so to the session itself it is still locked while
    // its IPC mutex is free.
    m_pIpcHolder.reset(); // closing the handle lets the lock go, as a process's end does
}

// ---- ISession ----

HRESULT FakeSession::get_State(SessionState *aState)
{
    std::lock_guard guard(m_lock);
    *aState = m_enmState;
    return S_OK;
}

HRESULT FakeSession::get_Type(SessionType *aType)
{
    std::lock_guard guard(m_lock);
    *aType = m_enmType;
    return S_OK;
}

HRESULT FakeSession::get_Machine(IMachine **aMachine)
{
    // The reference is added under the lock; otherwise an unlock on another thread could release
    // the machine between reading the pointer and counting it. get_Console does the same.
    std::lock_guard guard(m_lock);
    *aMachine = m_pMachine;
    if (*aMachine)
        (*aMachine)->AddRef();
    return S_OK;
}

HRESULT FakeSession::get_Console(IConsole **aConsole)
{
    std::lock_guard guard(m_lock);
    *aConsole = m_pConsole;
    if (*aConsole)
        (*aConsole)->AddRef();
    return S_OK;
}

// Works in stages: mark the session as unlocking, tell the server, drop what belongs to the
// machine, wait for the closing progress of a write lock, and then become unlocked. m_lock is not
// held during the calls into the server, because the server may call back into this session.
HRESULT FakeSession::UnlockMachine()
{
    ComPtr<IInternalMachineControl> pControl;
    SessionType enmType;
    {
        std::lock_guard guard(m_lock);
        if (m_enmState != SessionState_Locked)
            return QUIL_E_INVALID_VM_STATE;
        // Uninitialize recognises this state and leaves the cleaning up to this method.
        m_enmState = SessionState_Unlocking;
        pControl = m_pControl;
        enmType = m_enmType;
    }
    ComPtr<IProgress> pProgress;
    // A session without a control object has nobody to tell and counts this step as successful.
    HRESULT hrc = pControl ? onOtherThread([&]() {
        return pControl->OnSessionEnd(static_cast<ISession *>(this), pProgress.asOutParam());
    })
                           : S_OK;
    {
        std::lock_guard guard(m_lock);
        // The IPC mutex and the references are given up even if OnSessionEnd failed, and before
        // the wait below.
        m_pIpcHolder.reset(); // releases the IPC mutex
        m_pControl.setNull();
        m_pMachine.setNull();
        m_pConsole.setNull();
    }
    // Shared and remote sessions do not wait. m_hrcClosing keeps the first failure of waiting or
    // of reading the result, and otherwise the result of the progress itself.
    if (SUCCEEDED(hrc) && enmType == SessionType_WriteLock && pProgress)
    {
        m_hrcClosing = pProgress->WaitForCompletion(30000);
        LONG lResult = 0;
        if (SUCCEEDED(m_hrcClosing))
            m_hrcClosing = pProgress->get_ResultCode(&lResult);
        if (SUCCEEDED(m_hrcClosing))
            m_hrcClosing = lResult;
    }
    std::lock_guard guard(m_lock);
    m_enmState = SessionState_Unlocked;
    m_enmType = SessionType_Null;
    // Returns the result of OnSessionEnd alone. How the closing went is kept apart in
    // m_hrcClosing.
    return hrc;
}

// ---- IInternalSessionControl ----

HRESULT FakeSession::GetPID(ULONG *aPid)
{
    // The request is recorded, but a failure scripted for it has no effect.
    record("GetPID");
    *aPid = m_uClaimedPid;
    return S_OK;
}

HRESULT FakeSession::GetRemoteConsole(IConsole **aConsole)
{
    HRESULT hrc = record("GetRemoteConsole");
    if (FAILED(hrc))
        return hrc;
    std::lock_guard guard(m_lock);
    if (m_enmState != SessionState_Locked)
        return QUIL_E_INVALID_VM_STATE;
    // A session that shares a lock also has a console, but it belongs to the session that holds
    // the write lock, so it is not handed out from here.
    if (m_enmType != SessionType_WriteLock || !m_pConsole)
        return QUIL_E_INVALID_OBJECT_STATE;
    *aConsole = m_pConsole;
    (*aConsole)->AddRef();
    return S_OK;
}

// Has two uses. With a null machine the session is prepared for a process that is being started:
// type Remote, state Spawning, to be completed by AssignRemoteMachine. With a machine it becomes
// the holder of the write lock and gets a console of its own.
HRESULT FakeSession::AssignMachine(IMachine *aMachine)
{
    HRESULT hrc = record("AssignMachine");
    if (FAILED(hrc))
        return hrc;
    {
        std::lock_guard guard(m_lock);
        if (m_enmState != SessionState_Unlocked)
            return QUIL_E_INVALID_VM_STATE;
        if (!aMachine)
        {
            if (m_enmType != SessionType_Null)
                return QUIL_E_INVALID_OBJECT_STATE;
            m_enmType = SessionType_Remote;
            m_enmState = SessionState_Spawning;
            return S_OK;
        }
    }
    // m_lock has been released at this point, since the steps that follow call into the server.
    ComPtr<IInternalMachineControl> pControl;
    aMachine->QueryInterface(comIIDOf<IInternalMachineControl>(), reinterpret_cast<void **>(pControl.asOutParam()));
    if (!pControl)
        return E_FAIL;

    // As a console does while it starts: read the machine, take its IPC mutex, reach its parent.
    std::unique_ptr<win::NamedMutex> pHolder;
    // The machine is read while the server is still inside its call to this session, so a lock
    // held across that call shows up as a deadlock. Each step runs only if those before it
    // succeeded.
    hrc = onOtherThread([&]() -> HRESULT {
        MachineState enmState;
        HRESULT hrc2 = aMachine->get_State(&enmState);
        com::Bstr bstrId;
        if (SUCCEEDED(hrc2))
            hrc2 = pControl->GetIPCId(bstrId.asOutParam());
        if (SUCCEEDED(hrc2) && RT_FAILURE(win::NamedMutex::create(com::Utf8Str(bstrId).c_str(), pHolder)))
            hrc2 = E_FAIL;
        // Does not wait: if another holder has the mutex, the assignment fails.
        if (SUCCEEDED(hrc2) && RT_FAILURE(pHolder->tryAcquire()))
            hrc2 = E_FAIL;
        // The parent is not used further; what matters is that the call returns.
        ComPtr<IQuillstone> pParent;
        if (SUCCEEDED(hrc2))
            hrc2 = aMachine->get_Parent(pParent.asOutParam());
        return hrc2;
    });
    // No member has been changed so far. pHolder goes out of scope and lets the mutex go, and the
    // session stays unlocked.
    if (FAILED(hrc))
        return hrc;
    // Everything is taken over in one step under the lock, so another thread sees either the
    // unlocked session or the complete locked one.
    std::lock_guard guard(m_lock);
    m_pIpcHolder = std::move(pHolder);
    m_pMachine = aMachine;
    m_pControl = pControl;
    m_pConsole = ComPtr<IConsole>(new PlaceholderConsole(m_pRecorder));
    m_enmType = SessionType_WriteLock;
    m_enmState = SessionState_Locked;
    return S_OK;
}

HRESULT FakeSession::AssignRemoteMachine(IMachine *aMachine, IConsole *aConsole)
{
    HRESULT hrc = record("AssignRemoteMachine");
    if (FAILED(hrc))
        return hrc;
    if (!aMachine || !aConsole)
        return E_INVALIDARG;
    std::lock_guard guard(m_lock);
    // Spawning is allowed because AssignMachine with a null machine leaves the session in that
    // state.
    if (m_enmState != SessionState_Unlocked && m_enmState != SessionState_Spawning)
        return QUIL_E_INVALID_VM_STATE;
    m_pMachine = aMachine;
    m_pConsole = aConsole;
    aMachine->QueryInterface(comIIDOf<IInternalMachineControl>(), reinterpret_cast<void **>(m_pControl.asOutParam()));
    // A session prepared for a started process keeps its type Remote; one that was plainly
    // unlocked becomes Shared.
    if (m_enmType != SessionType_Remote)
        m_enmType = SessionType_Shared;
    m_enmState = SessionState_Locked;
    return S_OK;
}

// The new state itself is not kept. Like the simple notifications further down, this notes the
// call by name and returns S_OK or the result set with failCall.
HRESULT FakeSession::UpdateMachineState(MachineState)
{
    return record("UpdateMachineState");
}

// Ends the session from the server's side, so OnSessionEnd is not called. The references and the
// IPC mutex go at once, without waiting for a progress.
HRESULT FakeSession::Uninitialize()
{
    record("Uninitialize");
    std::lock_guard guard(m_lock);
    // Reached when the server calls back during UnlockMachine, which then clears the members and
    // sets the final state itself.
    if (m_enmState == SessionState_Unlocking)
        return S_OK;
    if (m_enmState != SessionState_Locked && m_enmState != SessionState_Spawning)
        return QUIL_E_INVALID_VM_STATE;
    m_pIpcHolder.reset();
    m_pControl.setNull();
    m_pMachine.setNull();
    m_pConsole.setNull();
    m_enmState = SessionState_Unlocked;
    m_enmType = SessionType_Null;
    return S_OK;
}

HRESULT FakeSession::OnNetworkAdapterChange(INetworkAdapter *, BOOL)
{
    return record("OnNetworkAdapterChange");
}

HRESULT FakeSession::OnSerialPortChange(ISerialPort *)
{
    return record("OnSerialPortChange");
}

HRESULT FakeSession::OnParallelPortChange(IParallelPort *)
{
    return record("OnParallelPortChange");
}

HRESULT FakeSession::OnBandwidthGroupChange(IBandwidthGroup *)
{
    return record("OnBandwidthGroupChange");
}

HRESULT FakeSession::OnStorageControllerChange()
{
    return record("OnStorageControllerChange");
}

HRESULT FakeSession::OnStorageDeviceChange(IMediumAttachment *, BOOL)
{
    return record("OnStorageDeviceChange");
}

HRESULT FakeSession::OnMediumChange(IMediumAttachment *, BOOL)
{
    return record("OnMediumChange");
}

HRESULT FakeSession::OnCPUChange(ULONG aCpu, BOOL aRemove)
{
    ComPtr<IMachine> pMachine;
    {
        std::lock_guard guard(m_lock);
        // The arguments go into a list of their own, for example "OnCPUChange(1, 0)" for plugging
        // CPU 1. The general list holds the bare name, so one failCall entry covers each CPU.
        m_cpuChanges.push_back("OnCPUChange(" + std::to_string(aCpu) + ", " + std::to_string(aRemove) + ")");
        pMachine = m_pMachine;
    }
    // A VM process reads its machine while it plugs a CPU: the server must not hold its lock.
    if (pMachine)
        onOtherThread([&] {
            // The count and the result of the call are dropped; the test is whether the call comes
            // back.
            ULONG cCpus = 0;
            return pMachine->get_CPUCount(&cCpus);
        });
    return record("OnCPUChange");
}

std::vector<std::string> FakeSession::cpuChanges()
{
    std::lock_guard guard(m_lock);
    return m_cpuChanges;
}

HRESULT FakeSession::OnShowWindow(BOOL, BOOL *aCanShow, LONG64 *aWinId)
{
    // Either pointer may be null. Both values are written before the call is recorded, so they are
    // set even when a failure is scripted.
    if (aCanShow)
        *aCanShow = TRUE;
    if (aWinId)
        *aWinId = kWindowId;
    return record("OnShowWindow");
}

HRESULT FakeSession::OnCPUExecutionCapChange(ULONG)
{
    return record("OnCPUExecutionCapChange");
}

HRESULT FakeSession::OnQRDEServerChange(BOOL)
{
    return record("OnQRDEServerChange");
}

HRESULT FakeSession::OnUSBControllerChange()
{
    return record("OnUSBControllerChange");
}

HRESULT FakeSession::OnSharedFolderChange(BOOL)
{
    return record("OnSharedFolderChange");
}

HRESULT FakeSession::OnUSBDeviceAttach(IUSBDevice *aDevice, IQuillstoneErrorInfo *, ULONG aMaskedInterfaces)
{
    com::Bstr bstrId;
    // Without a device the id stays empty and the call is still noted.
    if (aDevice)
        aDevice->get_Id(bstrId.asOutParam());
    ComPtr<IMachine> pMachine;
    std::function<void()> fnDuring;
    {
        std::lock_guard guard(m_lock);
        m_usbCalls.push_back("attach " + std::string(com::Utf8Str(bstrId).c_str()) + " "
                             + std::to_string(aMaskedInterfaces));
        pMachine = m_pMachine;
        // Copied under the lock and run without it, so the function may use this session's own
        // methods.
        fnDuring = m_fnDuringUsbAttach;
    }
    if (fnDuring)
        fnDuring();
    // A VM process looks at the host's devices while it attaches one.
    if (pMachine)
        onOtherThread([&] {
            // Goes the whole way from the machine through its parent to the host's device list, so
            // a lock held at one of these stations stops it. The result is not passed on.
            ComPtr<IQuillstone> pRoot;
            ComPtr<IHost> pHost;
            com::SafeIfaceArray<IHostUSBDevice> devices;
            HRESULT hrc = pMachine->get_Parent(pRoot.asOutParam());
            if (SUCCEEDED(hrc))
                hrc = pRoot->get_Host(pHost.asOutParam());
            if (SUCCEEDED(hrc))
                hrc = pHost->get_USBDevices(devices.outParam());
            return hrc;
        });
    // Recorded last: once this name is in the list, the test's function and the nested look at the
    // devices are over. The entry in usbCalls() is there from the start.
    return record("OnUSBDeviceAttach");
}

HRESULT FakeSession::OnUSBDeviceDetach(BSTR aId, IQuillstoneErrorInfo *)
{
    {
        std::lock_guard guard(m_lock);
        // The id comes as text, since the device may be gone already; the line has the form
        // "detach" and the id.
        m_usbCalls.push_back("detach " + std::string(com::Utf8Str(aId).c_str()));
    }
    return record("OnUSBDeviceDetach");
}

// The function stays set for later attachments until it is replaced; an empty one turns it off.
void FakeSession::duringUsbAttach(std::function<void()> fn)
{
    std::lock_guard guard(m_lock);
    m_fnDuringUsbAttach = std::move(fn);
}

std::vector<std::string> FakeSession::usbCalls()
{
    std::lock_guard guard(m_lock);
    return m_usbCalls;
}

HRESULT FakeSession::AccessGuestProperty(BSTR, BSTR, BSTR, BOOL, BSTR *, LONG64 *, BSTR *)
{
    HRESULT const hrc = record("AccessGuestProperty");
    // A scripted failure takes precedence. In both cases the call fails, and the output arguments
    // are not written.
    return FAILED(hrc) ? hrc : E_ACCESSDENIED; // no virtual machine runs in this process
}

HRESULT FakeSession::EnumerateGuestProperties(BSTR, SAFEARRAY **, SAFEARRAY **, SAFEARRAY **, SAFEARRAY **)
{
    HRESULT const hrc = record("EnumerateGuestProperties");
    return FAILED(hrc) ? hrc : E_ACCESSDENIED; // as AccessGuestProperty
}

// Plays the VM's part of a merge: joins the image files on disk, then has the server finish its
// side through FinishOnlineMergeMedium. The call is noted in its own list and not through
// record(), so failures are set with failOnlineMerges and not with failCall.
HRESULT FakeSession::OnlineMergeMedium(IMediumAttachment *aMediumAttachment, ULONG aSourceIdx, ULONG aTargetIdx,
                                       IMedium *aSource, IMedium *aTarget, BOOL aMergeForward,
                                       IMedium *aParentForTarget, SAFEARRAY *aChildrenToReparent,
                                       IProgress *aProgress)
{
    MergeFailure enmFailure;
    int vrcFailure;
    ComPtr<IInternalMachineControl> pControl;
    {
        std::lock_guard guard(m_lock);
        m_onlineMerges.push_back("OnlineMergeMedium(" + std::to_string(aSourceIdx) + ", " + std::to_string(aTargetIdx)
                                 + ")");
        // The failure settings and the control object are copied together, so a change during the
        // merge does not affect this one.
        enmFailure = m_enmMergeFailure;
        vrcFailure = m_vrcMergeFailure;
        pControl = m_pControl;
    }
    // Nothing has happened yet at this point, neither to the images nor to the server's media.
    if (enmFailure == MergeFailure::BeforeMerge)
        return fakeVmMergeFailed(vrcFailure);
    if (!pControl)
        return E_FAIL;

    // The caller's array, read here; the media go on to the finishing call.
    std::vector<ComPtr<IMedium>> llChildren;
    {
        com::SafeIfaceArray<IMedium> children(aChildrenToReparent);
        for (size_t i = 0; i < children.size(); ++i)
            llChildren.emplace_back(children[i]);
    }
    // Kept apart from the HRESULT, so that a failure of the merge on disk can be told from one of
    // the server's finishing call.
    int vrc = VINF_SUCCESS;
    HRESULT const hrc = onOtherThread([&]() -> HRESULT {
        vrc = fakeVmMerge(aMediumAttachment, aSourceIdx, aTargetIdx, aProgress);
        // The server must not be told to finish a merge that did not happen.
        if (RT_FAILURE(vrc))
            return E_FAIL;
        com::SafeIfaceArray<IMedium> children(llChildren);
        return pControl->FinishOnlineMergeMedium(aMediumAttachment, aSource, aTarget, aMergeForward, aParentForTarget,
                                                 children.array());
    });
    // The error is raised here and not in the function above, because COM error information
    // belongs to the thread that sets it, and the caller waits on this one.
    if (RT_FAILURE(vrc))
        return fakeVmMergeFailed(vrc);
    if (FAILED(hrc))
        return hrc;
    // With AfterFinish the images are merged and the server has finished its side, yet the caller
    // is told of a failure.
    return enmFailure == MergeFailure::AfterFinish ? fakeVmMergeFailed(vrcFailure) : S_OK;
}

// Stays in force for each later merge until it is called again. vrc is the code that appears in
// the error text.
void FakeSession::failOnlineMerges(MergeFailure enmWhen, int vrc)
{
    std::lock_guard guard(m_lock);
    m_enmMergeFailure = enmWhen;
    m_vrcMergeFailure = vrc;
}

// Lists each merge asked for with its two indexes, including those that then fail.
std::vector<std::string> FakeSession::onlineMerges()
{
    std::lock_guard guard(m_lock);
    return m_onlineMerges;
}
