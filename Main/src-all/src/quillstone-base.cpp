// QuillstoneBase: construction and destruction, the object lock, caller registration and the
// init, re-init and uninit scopes.
//
// Linux notes:
// - The state-change thread is recorded as the native thread id, so threads that the runtime
//   did not start (and never adopted) are told apart as well.
// - The object lock pointer is atomic: two threads racing to create it meet in a
//   compare-and-swap, and the loser's handle is destroyed.
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>

#include <rt/thread.h>

QuillstoneBase::QuillstoneBase() : m_hStateChangeThread(NIL_RTNATIVETHREAD), m_stateLock(LockingClass::ObjectState)
{
}

QuillstoneBase::~QuillstoneBase()
{
    delete m_pObjectLock.exchange(nullptr, std::memory_order_acquire);
    if (m_hZeroCallersEvent != NIL_RTSEMEVENT)
        RTSemEventDestroy(m_hZeroCallersEvent);
    m_hZeroCallersEvent = NIL_RTSEMEVENT;
    m_cCallers = 0;
    m_hStateChangeThread = NIL_RTNATIVETHREAD;
    m_enmState = NotReady;
    if (m_pUnkMarshaler)
        m_pUnkMarshaler->Release();
    m_pUnkMarshaler = nullptr;
}

util::LockHandle *QuillstoneBase::lockHandle() const
{
    util::RWLockHandle *pLock = m_pObjectLock.load(std::memory_order_acquire);
    if (pLock)
        return pLock;
    util::RWLockHandle *pNew = new util::RWLockHandle(getLockingClass());
    if (m_pObjectLock.compare_exchange_strong(pLock, pNew, std::memory_order_acq_rel, std::memory_order_acquire))
        return pNew;
    delete pNew; // another thread stored its handle first; pLock holds that one now
    return pLock;
}

HRESULT QuillstoneBase::finalConstruct()
{
    IUnknown *pUnkOuter = nullptr;
    HRESULT hrc = static_cast<ISupportErrorInfo *>(this)->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&pUnkOuter));
    if (FAILED(hrc))
        return hrc;
    hrc = CoCreateFreeThreadedMarshaler(pUnkOuter, &m_pUnkMarshaler);
    pUnkOuter->Release();
    return hrc;
}

void QuillstoneBase::finalRelease()
{
    uninit();
    if (m_pUnkMarshaler)
        m_pUnkMarshaler->Release();
    m_pUnkMarshaler = nullptr;
}

void QuillstoneBase::signalInitDone()
{
    if (m_cInitWaiters > 0 && m_hInitDoneEvent != NIL_RTSEMEVENTMULTI)
        RTSemEventMultiSignal(m_hInitDoneEvent);
}

void QuillstoneBase::waitInitDone(util::AutoWriteLock &rStateLock)
{
    if (m_hInitDoneEvent == NIL_RTSEMEVENTMULTI)
        RTSemEventMultiCreate(&m_hInitDoneEvent);
    RTSEMEVENTMULTI const hEvent = m_hInitDoneEvent;
    ++m_cInitWaiters;
    rStateLock.leave();
    RTSemEventMultiWait(hEvent, RT_INDEFINITE_WAIT);
    rStateLock.enter();
    if (--m_cInitWaiters == 0)
    {
        RTSemEventMultiDestroy(m_hInitDoneEvent);
        m_hInitDoneEvent = NIL_RTSEMEVENTMULTI;
    }
}

HRESULT QuillstoneBase::addCaller(State *aState, bool aLimitedAllowed)
{
    bool fOk = false;
    State enmState;
    {
        util::AutoWriteLock stateLock(m_stateLock);
        auto const fnUsable = [&] { return m_enmState == Ready || (m_enmState == Limited && aLimitedAllowed); };
        if (fnUsable())
        {
            ++m_cCallers;
            fOk = true;
        }
        else if ((m_enmState == InInit || m_enmState == InUninit) && m_hStateChangeThread == RTThreadNativeSelf())
            fOk = true; // the init or uninit code calling its own object is not counted
        else if (m_enmState == InInit)
        {
            // Counted while waiting, so that an uninit starting meanwhile waits for this caller.
            ++m_cCallers;
            waitInitDone(stateLock);
            if (fnUsable())
                fOk = true;
            else
            {
                if (m_cCallers > 0)
                    --m_cCallers;
                if (m_cCallers == 0 && m_enmState == InUninit && m_hZeroCallersEvent != NIL_RTSEMEVENT)
                    RTSemEventSignal(m_hZeroCallersEvent);
            }
        }
        enmState = m_enmState;
    }
    if (aState)
        *aState = enmState;
    if (fOk)
        return S_OK;
    if (enmState == Limited)
        return setError(E_ACCESSDENIED, "The object functionality is limited");
    return setError(E_ACCESSDENIED, "The object is not ready");
}

void QuillstoneBase::releaseCaller()
{
    util::AutoWriteLock stateLock(m_stateLock);
    switch (m_enmState)
    {
        case Ready:
        case Limited:
            if (m_cCallers > 0)
                --m_cCallers;
            break;
        case InInit:
        case InUninit:
            if (m_hStateChangeThread == RTThreadNativeSelf())
                break; // that thread was not counted
            // A caller of a limited object may leave while another thread re-initialises it.
            if (m_cCallers > 0 && --m_cCallers == 0 && m_enmState == InUninit && m_hZeroCallersEvent != NIL_RTSEMEVENT)
                RTSemEventSignal(m_hZeroCallersEvent);
            break;
        default:
            break;
    }
}

QuillstoneBase::State QuillstoneBase::getObjectState() const
{
    util::AutoWriteLock stateLock(m_stateLock);
    return m_enmState;
}

uint32_t QuillstoneBase::getCallerCount() const
{
    util::AutoWriteLock stateLock(m_stateLock);
    return m_cCallers;
}

uint32_t QuillstoneBase::getInitWaiterCount() const
{
    util::AutoWriteLock stateLock(m_stateLock);
    return m_cInitWaiters;
}

AutoInitScope::AutoInitScope(QuillstoneBase *pObj, Result enmResult) : m_pObj(pObj), m_enmResult(enmResult)
{
    util::AutoWriteLock stateLock(m_pObj->m_stateLock);
    m_fEffective = m_pObj->m_enmState == QuillstoneBase::NotReady;
    if (m_fEffective)
    {
        m_pObj->m_enmState = QuillstoneBase::InInit;
        m_pObj->m_hStateChangeThread = RTThreadNativeSelf();
    }
}

AutoInitScope::~AutoInitScope()
{
    if (!m_fEffective)
        return;
    QuillstoneBase *const pObj = m_pObj;
    {
        util::AutoWriteLock stateLock(pObj->m_stateLock);
        if (pObj->m_cCallers > 0)
            pObj->signalInitDone();
        pObj->m_hStateChangeThread = RTThreadNativeSelf();
        switch (m_enmResult)
        {
            case Succeeded:
                pObj->m_enmState = QuillstoneBase::Ready;
                return;
            case Limited:
                pObj->m_enmState = QuillstoneBase::Limited;
                return;
            default:
                pObj->m_enmState = QuillstoneBase::InitFailed;
                break;
        }
    }
    // The state lock is given back before uninit, which may release the object's last
    // reference: nothing of the object (nor of this scope's fields) is touched afterwards.
    pObj->uninit();
}

AutoReinitScope::AutoReinitScope(QuillstoneBase *pObj) : m_pObj(pObj)
{
    util::AutoWriteLock stateLock(m_pObj->m_stateLock);
    m_fEffective = m_pObj->m_enmState == QuillstoneBase::Limited;
    if (m_fEffective)
    {
        m_pObj->m_enmState = QuillstoneBase::InInit;
        m_pObj->m_hStateChangeThread = RTThreadNativeSelf();
    }
}

AutoReinitScope::~AutoReinitScope()
{
    if (!m_fEffective)
        return;
    util::AutoWriteLock stateLock(m_pObj->m_stateLock);
    if (m_pObj->m_cCallers > 0)
        m_pObj->signalInitDone();
    m_pObj->m_enmState = m_fSucceeded ? QuillstoneBase::Ready : QuillstoneBase::Limited;
    m_pObj->m_hStateChangeThread = RTThreadNativeSelf();
}

AutoUninitScope::AutoUninitScope(QuillstoneBase *pObj) : m_pObj(pObj)
{
    util::AutoWriteLock stateLock(m_pObj->m_stateLock);
    QuillstoneBase::State const enmState = m_pObj->m_enmState;
    m_fAlreadyUninitialised = enmState == QuillstoneBase::NotReady || enmState == QuillstoneBase::InUninit;
    if (enmState == QuillstoneBase::InitFailed)
        m_fAfterFailedInit = true;
    else if (m_fAlreadyUninitialised)
    {
        // Another thread is uninitialising: wait for it, so that the object is NotReady when
        // this caller's uninit returns.
        if (enmState == QuillstoneBase::InUninit)
            m_pObj->waitInitDone(stateLock);
        return;
    }

    m_pObj->m_enmState = QuillstoneBase::InUninit;
    m_pObj->m_hStateChangeThread = RTThreadNativeSelf();
    if (m_pObj->m_cCallers > 0)
    {
        if (m_pObj->m_hZeroCallersEvent == NIL_RTSEMEVENT)
            RTSemEventCreate(&m_pObj->m_hZeroCallersEvent);
        RTSEMEVENT const hEvent = m_pObj->m_hZeroCallersEvent;
        stateLock.release();
        RTSemEventWait(hEvent, RT_INDEFINITE_WAIT);
    }
}

AutoUninitScope::~AutoUninitScope()
{
    if (m_fAlreadyUninitialised)
        return;
    util::AutoWriteLock stateLock(m_pObj->m_stateLock);
    m_pObj->m_enmState = QuillstoneBase::NotReady;
    m_pObj->m_hStateChangeThread = RTThreadNativeSelf();
    m_pObj->signalInitDone();
}
