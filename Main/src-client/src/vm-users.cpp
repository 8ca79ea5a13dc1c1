// The VM users of the console: the count, the power-down handshake and the scoped forms.
#include <client/vm-users.h>

#include <client/console.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>

#include <vmm/vm.h>

HRESULT Console::vmAccessDenied(bool aQuiet, const char *pszText)
{
    return aQuiet ? E_ACCESSDENIED : setError(E_ACCESSDENIED, pszText);
}

HRESULT Console::addVMUser(bool aQuiet, bool /*aAllowNullVM: no effect*/)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mfVMUsersDraining)
        return vmAccessDenied(aQuiet, "The virtual machine is being powered down");
    if (!mpUserVM)
        return vmAccessDenied(aQuiet, "The virtual machine is not powered up");
    ++mVMUserCount;
    return S_OK;
}

void Console::removeVMUser()
{
    // No caller check: a user let in must always be able to leave. Once uninit has begun every
    // caller is refused, yet its power-down waits for the count to drop; a user ending then (a
    // teleport thread finishing after its progress completed) would hold the uninit forever.
    // The user's own reference keeps the console and its lock alive until it has left.
    util::AutoWriteLock alock(this);
    if (!mpUserVM || mVMUserCount == 0)
        return;
    if (--mVMUserCount == 0 && mfVMUsersDraining && mVMUsersDoneEvent != NIL_RTSEMEVENT)
        RTSemEventSignal(mVMUsersDoneEvent);
}

HRESULT Console::retainVMPointers(VM **aVM, UVM **aUVM, bool aQuiet)
{
    *aVM = nullptr;
    *aUVM = nullptr;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mfVMUsersDraining)
        return vmAccessDenied(aQuiet, "The virtual machine is being powered down");
    UVM *pUVM = mpUserVM;
    if (!pUVM || VMR3RetainUVM(pUVM) == UINT32_MAX)
        return vmAccessDenied(aQuiet, "The virtual machine is was powered off");
    VM *pVM = VMR3GetVM(pUVM);
    if (!pVM)
    {
        VMR3ReleaseUVM(pUVM);
        return vmAccessDenied(aQuiet, "The virtual machine is was powered off");
    }
    *aVM = pVM;
    *aUVM = pUVM;
    return S_OK;
}

void Console::releaseVMPointers(VM *&aVM, UVM *&aUVM)
{
    if (aVM && aUVM)
        VMR3ReleaseUVM(aUVM);
    aVM = nullptr;
    aUVM = nullptr;
}

void Console::drainVMUsers()
{
    util::AutoWriteLock alock(this);
    mfVMUsersDraining = true;
    if (mVMUserCount == 0)
        return;
    if (mVMUsersDoneEvent == NIL_RTSEMEVENT)
        RTSemEventCreate(&mVMUsersDoneEvent);
    // Every nested hold is given up: the users need the lock to leave.
    alock.leave();
    RTSemEventWait(mVMUsersDoneEvent, RT_INDEFINITE_WAIT);
    alock.enter();
}

void Console::endVMUsersDrain()
{
    util::AutoWriteLock alock(this);
    mfVMUsersDraining = false;
}

void Console::setUserVM(UVM *pUVM)
{
    util::AutoWriteLock alock(this);
    mpUserVM = pUVM;
    if (!pUVM)
        mVMUserCount = 0;
}

uint32_t Console::vmUserCount()
{
    util::AutoReadLock alock(this);
    return mVMUserCount;
}

// ---- AutoVMUser ----

AutoVMUser::AutoVMUser(Console *pConsole, bool fQuiet) : m_pConsole(pConsole), m_hrc(pConsole->addVMUser(fQuiet)) {}

void AutoVMUser::release()
{
    if (SUCCEEDED(m_hrc))
        m_pConsole->removeVMUser();
    m_hrc = E_FAIL;
}

// ---- SafeVMPointer ----

SafeVMPointer::SafeVMPointer(Console *pConsole, bool fQuiet) : m_pConsole(pConsole), m_hrc(pConsole->addVMUser(fQuiet))
{
    if (FAILED(m_hrc))
        return;
    m_fUserAdded = true;
    m_hrc = pConsole->retainVMPointers(&m_pVM, &m_pUVM, fQuiet);
}

void SafeVMPointer::release()
{
    if (m_pVM || m_pUVM)
        m_pConsole->releaseVMPointers(m_pVM, m_pUVM);
    if (m_fUserAdded)
        m_pConsole->removeVMUser();
    m_fUserAdded = false;
    m_hrc = E_FAIL;
}
