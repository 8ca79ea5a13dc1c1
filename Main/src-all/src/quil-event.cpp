// QuilEvent and QuilVetoEvent.
//
// Every thread waiting in WaitProcessed is released when the event becomes processed: the
// wait signal is a multiple-release semaphore that is signalled once and never reset, so no
// waiter without a time limit is left behind when several wait at once.
#include <main/quil-event.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/safearray.h>

#include <rt/err.h>

#include <list>

struct QuilEvent::Data
{
    QuilEventType type = QuilEventType_Invalid;
    RTSEMEVENTMULTI waitSignal = NIL_RTSEMEVENTMULTI;
    BOOL waitable = FALSE;
    BOOL processed = FALSE;
    ComPtr<IEventSource> source;
};

struct QuilVetoEvent::VetoData
{
    BOOL vetoed = FALSE;
    std::list<com::Bstr> vetoReasons;
};

QuilEvent::QuilEvent() = default;
QuilEvent::~QuilEvent() = default;

HRESULT QuilEvent::FinalConstruct() noexcept
{
    m.reset(new (std::nothrow) Data);
    if (!m)
        return E_OUTOFMEMORY;
    return QuillstoneBase::finalConstruct();
}

void QuilEvent::FinalRelease() noexcept
{
    if (m)
    {
        uninit();
        m.reset();
    }
    QuillstoneBase::finalRelease(); // its uninit finds no record now; gives the marshaler back
}

HRESULT QuilEvent::init(IEventSource *aSource, QuilEventType aType, BOOL aWaitable)
{
    if (!aSource)
        return E_INVALIDARG;
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;

    m->source = aSource;
    m->type = aType;
    m->waitable = aWaitable;
    m->processed = !aWaitable;
    if (aWaitable)
    {
        int const vrc = RTSemEventMultiCreate(&m->waitSignal);
        if (RT_FAILURE(vrc))
        {
            m->waitSignal = NIL_RTSEMEVENTMULTI;
            return setError(E_FAIL, "Internal error (%Rrc)", vrc);
        }
    }
    autoInitScope.markSucceeded();
    return S_OK;
}

void QuilEvent::uninit()
{
    if (!m)
        return;
    m->processed = TRUE;
    m->type = QuilEventType_Invalid;
    m->source.setNull();
    if (m->waitSignal != NIL_RTSEMEVENTMULTI)
    {
        RTSemEventMultiDestroy(m->waitSignal);
        m->waitSignal = NIL_RTSEMEVENTMULTI;
    }
}

HRESULT QuilEvent::get_Type(QuilEventType *aType)
{
    if (!aType)
        return argumentNotNullCheck(aType, "aType");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    *aType = m->type;
    return S_OK;
}

HRESULT QuilEvent::get_Source(IEventSource **aSource)
{
    HRESULT const hrc = outPointerCheck(aSource, "aSource");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    return m->source.queryInterfaceTo(aSource);
}

HRESULT QuilEvent::get_Waitable(BOOL *aWaitable)
{
    if (!aWaitable)
        return argumentNotNullCheck(aWaitable, "aWaitable");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    *aWaitable = m->waitable;
    return S_OK;
}

HRESULT QuilEvent::SetProcessed()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (!m->processed)
    {
        m->processed = TRUE;
        if (m->waitSignal != NIL_RTSEMEVENTMULTI)
            RTSemEventMultiSignal(m->waitSignal);
    }
    return S_OK;
}

HRESULT QuilEvent::WaitProcessed(LONG aTimeout, BOOL *aResult)
{
    if (!aResult)
        return argumentNotNullCheck(aResult, "aResult");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    RTSEMEVENTMULTI hSignal;
    {
        util::AutoReadLock alock(this);
        if (m->processed)
        {
            *aResult = TRUE;
            return S_OK;
        }
        if (aTimeout == 0)
        {
            *aResult = FALSE;
            return S_OK;
        }
        hSignal = m->waitSignal;
    }
    // -1 taken as unsigned is the indefinite wait.
    int const vrc = hSignal != NIL_RTSEMEVENTMULTI ? RTSemEventMultiWait(hSignal, static_cast<uint32_t>(aTimeout))
                                                   : VERR_INVALID_HANDLE;
    if (RT_SUCCESS(vrc))
    {
        util::AutoReadLock alock(this);
        *aResult = m->processed;
    }
    else
        *aResult = FALSE;
    return S_OK;
}

// QuilVetoEvent

QuilVetoEvent::QuilVetoEvent() = default;
QuilVetoEvent::~QuilVetoEvent() = default;

std::span<const com::InterfaceEntry> QuilVetoEvent::interfaceMap() noexcept
{
    static constexpr com::InterfaceEntry s_aMap[] = {
        com::interfaceEntry<QuilVetoEvent, IEvent, IVetoEvent>(),
        com::interfaceEntry<QuilVetoEvent, ISupportErrorInfo>(),
        com::interfaceEntry<QuilVetoEvent, IVetoEvent>(),
        com::interfaceEntry<QuilVetoEvent, IDispatch, IVetoEvent>(),
        com::aggregateEntry<QuilVetoEvent, IMarshal>([](QuilVetoEvent *p) { return p->marshaler(); }),
    };
    return s_aMap;
}

HRESULT QuilVetoEvent::FinalConstruct() noexcept
{
    QuilEvent::FinalConstruct(); // the marshaler's result is not what decides
    mVeto.reset(new (std::nothrow) VetoData);
    return mVeto ? S_OK : E_OUTOFMEMORY;
}

void QuilVetoEvent::FinalRelease() noexcept
{
    if (mVeto)
    {
        uninit();
        mVeto.reset();
    }
    QuilEvent::FinalRelease();
}

HRESULT QuilVetoEvent::init(IEventSource *aSource, QuilEventType aType)
{
    HRESULT const hrc = QuilEvent::init(aSource, aType, TRUE);
    if (FAILED(hrc))
        return hrc;
    mVeto->vetoed = FALSE;
    mVeto->vetoReasons.clear();
    return hrc;
}

void QuilVetoEvent::uninit()
{
    QuilEvent::uninit();
    if (mVeto)
        mVeto->vetoed = FALSE;
}

HRESULT QuilVetoEvent::AddVeto(BSTR aReason)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (aReason)
    {
        com::Bstr bstrReason;
        if (*aReason)
            bstrReason = aReason; // an empty reason is kept as a null string
        mVeto->vetoReasons.push_back(std::move(bstrReason));
    }
    mVeto->vetoed = TRUE;
    return S_OK;
}

HRESULT QuilVetoEvent::IsVetoed(BOOL *aResult)
{
    HRESULT const hrc = outPointerCheck(aResult, "aResult");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    *aResult = mVeto->vetoed;
    return S_OK;
}

HRESULT QuilVetoEvent::GetVetos(SAFEARRAY **aResult)
{
    if (!aResult)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    com::SafeArray<BSTR> aReasons(mVeto->vetoReasons.size());
    size_t i = 0;
    for (com::Bstr const &rReason : mVeto->vetoReasons)
        rReason.cloneTo(&aReasons[i++]); // a null reason reads as ""
    aReasons.detachTo(aResult);
    return S_OK;
}
