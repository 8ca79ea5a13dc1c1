// The root object's callback events: queued notifications fired by the "EventHandler"
// thread, and the extra data veto question fired on the caller's thread.
#include "quillstone-data.h"

#include <main/auto-caller.h>
#include <main/event-desc.h>
#include <main/event-source.h>

#include <glue/com-init.h>
#include <glue/com-ptr.h>
#include <glue/safearray.h>

#include <rt/err.h>

#include <memory>

namespace {

/** The text form of a machine id; null for the null UUID. */
com::Bstr idText(const com::Guid &aId)
{
    return aId.isEmpty() ? com::Bstr() : aId.toUtf16();
}

/** Null strings go into events as empty ones. */
com::Bstr orEmpty(const com::Bstr &bstr)
{
    return bstr.raw() ? bstr : com::Bstr("");
}

class MachineEvent : public Quillstone::CallbackEvent
{
public:
    MachineEvent(Quillstone *aRoot, QuilEventType aType, const com::Guid &aId, uint32_t aValue)
        : CallbackEvent(aRoot, aType), mMachineId(idText(aId)), mValue(aValue)
    {
    }

protected:
    HRESULT fillEventDesc(IEventSource *aSource, EventDesc &aDesc) override
    {
        switch (mType)
        {
            case QuilEventType_OnMachineStateChanged:
                return aDesc.init(aSource, mType, mMachineId, static_cast<MachineState>(mValue));
            case QuilEventType_OnMachineDataChanged:
            case QuilEventType_OnMachineRegistered:
                return aDesc.init(aSource, mType, mMachineId, static_cast<BOOL>(mValue));
            default:
                return S_OK;
        }
    }

private:
    com::Bstr mMachineId;
    uint32_t mValue; // the state, or the flag of a data change or registration
};

class ExtraDataEvent : public Quillstone::CallbackEvent
{
public:
    ExtraDataEvent(Quillstone *aRoot, const com::Guid &aId, CBSTR aKey, CBSTR aValue)
        : CallbackEvent(aRoot, QuilEventType_OnExtraDataChanged), mMachineId(idText(aId)), mKey(aKey), mValue(aValue)
    {
    }

protected:
    HRESULT fillEventDesc(IEventSource *aSource, EventDesc &aDesc) override
    {
        return aDesc.init(aSource, mType, orEmpty(mMachineId), orEmpty(mKey), orEmpty(mValue));
    }

private:
    com::Bstr mMachineId;
    com::Bstr mKey;
    com::Bstr mValue;
};

class SessionEvent : public Quillstone::CallbackEvent
{
public:
    SessionEvent(Quillstone *aRoot, const com::Guid &aId, SessionState aState)
        : CallbackEvent(aRoot, QuilEventType_OnSessionStateChanged), mMachineId(idText(aId)), mState(aState)
    {
    }

protected:
    HRESULT fillEventDesc(IEventSource *aSource, EventDesc &aDesc) override
    {
        return aDesc.init(aSource, mType, mMachineId, mState);
    }

private:
    com::Bstr mMachineId;
    SessionState mState;
};

class SnapshotEvent : public Quillstone::CallbackEvent
{
public:
    SnapshotEvent(Quillstone *aRoot, QuilEventType aType, const com::Guid &aMachineId, const com::Guid &aSnapshotId)
        : CallbackEvent(aRoot, aType), mMachineId(aMachineId), mSnapshotId(aSnapshotId)
    {
    }

protected:
    HRESULT fillEventDesc(IEventSource *aSource, EventDesc &aDesc) override
    {
        return aDesc.init(aSource, mType, orEmpty(idText(mMachineId)), orEmpty(idText(mSnapshotId)));
    }

private:
    com::Guid mMachineId;
    com::Guid mSnapshotId;
};

class GuestPropertyEvent : public Quillstone::CallbackEvent
{
public:
    GuestPropertyEvent(Quillstone *aRoot, const com::Guid &aMachineId, CBSTR aName, CBSTR aValue, CBSTR aFlags)
        : CallbackEvent(aRoot, QuilEventType_OnGuestPropertyChanged), mMachineId(aMachineId), mName(aName),
          mValue(aValue), mFlags(aFlags)
    {
    }

protected:
    HRESULT fillEventDesc(IEventSource *aSource, EventDesc &aDesc) override
    {
        return aDesc.init(aSource, mType, orEmpty(idText(mMachineId)), orEmpty(mName), orEmpty(mValue),
                          orEmpty(mFlags));
    }

private:
    com::Guid mMachineId;
    com::Bstr mName;
    com::Bstr mValue;
    com::Bstr mFlags;
};

} // namespace

void *Quillstone::CallbackEvent::handler()
{
    if (!mRoot)
        return nullptr;
    {
        AutoCaller autoCaller(mRoot);
        if (autoCaller.isOk())
        {
            EventDesc desc;
            fillEventDesc(mRoot->m->pEventSource, desc);
            if (desc.event() && desc.source())
                desc.fire(0);
        }
    }
    mRoot = nullptr;
    return nullptr;
}

namespace {

int eventHandlerThread(RTTHREAD hThreadSelf, void *pvUser)
{
    auto *pSlot = static_cast<std::atomic<com::ThreadEventQueue *> *>(pvUser);
    if (!pSlot)
    {
        RTThreadUserSignal(hThreadSelf); // the creator waits for this on every path
        return VERR_INVALID_POINTER;
    }
    com::initializeCom(false);
    std::unique_ptr<com::ThreadEventQueue> pQueue(new (std::nothrow) com::ThreadEventQueue);
    if (!pQueue)
    {
        com::shutdownCom();
        RTThreadUserSignal(hThreadSelf);
        return VERR_NO_MEMORY;
    }
    pSlot->store(pQueue.get());
    RTThreadUserSignal(hThreadSelf);
    while (RT_SUCCESS(pQueue->processEvents(RT_INDEFINITE_WAIT)))
    {
    }
    pQueue.reset();
    com::shutdownCom();
    return VINF_SUCCESS;
}

} // namespace

HRESULT Quillstone::startEventHandler()
{
    CallbackEventHandler &rHandler = m->eventHandler;
    int vrc = RTThreadCreate(&rHandler.hThread, eventHandlerThread, &rHandler.pQueue, 0, RTTHREADTYPE_USER_NORMAL_6,
                             RTTHREADFLAGS_WAITABLE, "EventHandler");
    if (RT_FAILURE(vrc))
    {
        rHandler.hThread = NIL_RTTHREAD;
        reportAssertion("RT_SUCCESS(vrc)", __FILE__, __LINE__, "Quillstone::init",
                        com::Utf8StrFmt("%Rra", vrc).c_str());
        return E_FAIL;
    }
    RTThreadUserWait(rHandler.hThread, RT_INDEFINITE_WAIT);
    if (!rHandler.pQueue.load())
    {
        reportAssertion("m->pAsyncEventQ", __FILE__, __LINE__, "Quillstone::init");
        return E_FAIL;
    }
    return S_OK;
}

void Quillstone::stopEventHandler()
{
    CallbackEventHandler &rHandler = m->eventHandler;
    if (rHandler.hThread == NIL_RTTHREAD)
        return;
    if (com::ThreadEventQueue *pQueue = rHandler.pQueue.load())
    {
        pQueue->interrupt();
        RTThreadWait(rHandler.hThread, 60000, nullptr);
    }
    rHandler.hThread = NIL_RTTHREAD;
    rHandler.pQueue = nullptr;
}

HRESULT Quillstone::postEvent(CallbackEvent *aEvent)
{
    if (!aEvent)
        return E_FAIL;
    std::unique_ptr<CallbackEvent> pEvent(aEvent); // ours until the queue takes it
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // The thread that runs init or uninit itself notifies: nobody may see that yet.
    if (autoCaller.state() != Ready)
        return S_OK;
    com::ThreadEventQueue *pQueue = m->eventHandler.pQueue.load();
    if (!pQueue || !pQueue->postEvent(pEvent.get()))
        return E_FAIL;
    pEvent.release();
    return S_OK;
}

namespace {

/** Work for the "EventHandler" thread: it fires no event. */
class WorkEvent : public Quillstone::CallbackEvent
{
public:
    WorkEvent(Quillstone *aRoot, std::function<void()> fnWork)
        : CallbackEvent(aRoot, QuilEventType_Invalid), mfnWork(std::move(fnWork))
    {
    }
    void *handler() override
    {
        {
            AutoCaller autoCaller(mRoot);
            if (autoCaller.isOk())
                mfnWork();
        }
        mfnWork = nullptr;
        return nullptr;
    }

protected:
    HRESULT fillEventDesc(IEventSource *, EventDesc &) override { return S_OK; }

private:
    std::function<void()> mfnWork;
};

} // namespace

void Quillstone::runOnEventThread(std::function<void()> fnWork)
{
    postEvent(new WorkEvent(this, std::move(fnWork)));
}

void Quillstone::onExtraDataChange(const com::Guid &aMachineId, CBSTR aKey, CBSTR aValue)
{
    postEvent(new ExtraDataEvent(this, aMachineId, aKey, aValue));
}

void Quillstone::onMachineStateChange(const com::Guid &aMachineId, MachineState aState)
{
    postEvent(new MachineEvent(this, QuilEventType_OnMachineStateChanged, aMachineId, aState));
}

void Quillstone::onMachineDataChange(const com::Guid &aMachineId, BOOL aTemporary)
{
    postEvent(new MachineEvent(this, QuilEventType_OnMachineDataChanged, aMachineId, static_cast<uint32_t>(aTemporary)));
}

void Quillstone::onMachineRegistered(const com::Guid &aMachineId, BOOL aRegistered)
{
    postEvent(new MachineEvent(this, QuilEventType_OnMachineRegistered, aMachineId, static_cast<uint32_t>(aRegistered)));
}

void Quillstone::onSessionStateChange(const com::Guid &aMachineId, SessionState aState)
{
    postEvent(new SessionEvent(this, aMachineId, aState));
}

void Quillstone::onSnapshotTaken(const com::Guid &aMachineId, const com::Guid &aSnapshotId)
{
    postEvent(new SnapshotEvent(this, QuilEventType_OnSnapshotTaken, aMachineId, aSnapshotId));
}

void Quillstone::onSnapshotDeleted(const com::Guid &aMachineId, const com::Guid &aSnapshotId)
{
    postEvent(new SnapshotEvent(this, QuilEventType_OnSnapshotDeleted, aMachineId, aSnapshotId));
}

void Quillstone::onSnapshotChange(const com::Guid &aMachineId, const com::Guid &aSnapshotId)
{
    postEvent(new SnapshotEvent(this, QuilEventType_OnSnapshotChanged, aMachineId, aSnapshotId));
}

void Quillstone::onGuestPropertyChange(const com::Guid &aMachineId, CBSTR aName, CBSTR aValue, CBSTR aFlags)
{
    postEvent(new GuestPropertyEvent(this, aMachineId, aName, aValue, aFlags));
}

void Quillstone::onNATRedirect(const com::Guid &aMachineId, ULONG aSlot, bool aRemove, CBSTR aName,
                               NATProtocol aProto, CBSTR aHostIp, uint16_t aHostPort, CBSTR aGuestIp,
                               uint16_t aGuestPort)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return;
    EventDesc desc;
    desc.init(m->pEventSource, QuilEventType_OnNATRedirect, orEmpty(idText(aMachineId)), aSlot,
              static_cast<BOOL>(aRemove), orEmpty(com::Bstr(aName)), aProto, orEmpty(com::Bstr(aHostIp)),
              static_cast<LONG>(aHostPort), orEmpty(com::Bstr(aGuestIp)), static_cast<LONG>(aGuestPort));
    desc.fire(0);
}

bool Quillstone::onExtraDataCanChange(const com::Guid &aMachineId, CBSTR aKey, CBSTR aValue, com::Bstr &aReason)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return true;
    com::Bstr const bstrId = idText(aMachineId);
    EventDesc desc;
    desc.init(m->pEventSource, QuilEventType_OnExtraDataCanChange, bstrId.raw() ? bstrId.raw() : u"", aKey, aValue);
    if (!desc.event() || !desc.source())
        return true;
    BOOL fProcessed = FALSE;
    if (FAILED(desc.fire(3000, &fProcessed)) || !fProcessed)
        return true;
    ComPtr<IExtraDataCanChangeEvent> pEvent;
    if (FAILED(desc.event()->QueryInterface(IID_IExtraDataCanChangeEvent, reinterpret_cast<void **>(pEvent.asOutParam()))) || !pEvent)
        return true;
    BOOL fVetoed = FALSE;
    pEvent->IsVetoed(&fVetoed);
    if (!fVetoed)
        return true;
    com::SafeArray<BSTR> aReasons;
    if (SUCCEEDED(pEvent->GetVetos(aReasons.outParam())) && aReasons.size() > 0)
        aReason = aReasons[0];
    return false;
}
