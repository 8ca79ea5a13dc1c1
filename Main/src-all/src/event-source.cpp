// EventSource: registrations, per-type listener lists, passive queues and the pending counts
// of waitable events.
//
// Choices where the plain rules leave a firer waiting or read past a table:
// - FireEvent refuses an event whose type is not a concrete type (32 to 71); any client can
//   fire an IEvent of its own.
// - GetEvent checks its output argument.
// - An interest array that selects a type twice gives one registration for that type.
// - The pending count of a waitable event holds a reference on the event, so a slot can never
//   be confused with a later event at the same address; a passive listener dropped because
//   its queue is full, and a listener that went away before the delivery reached it, release
//   their share, so the firer does not wait for an acknowledgement that cannot come.
#include <main/event-source.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>
#include <main/event-desc.h>
#include <main/event-listeners.h>
#include <main/event-source-aggregator.h>

#include <glue/result-text.h>
#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>

#include <rt/err.h>
#include <rt/semevent.h>
#include <rt/time.h>

#include <array>
#include <atomic>
#include <bitset>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace {

constexpr int kFirstType = QuilEventType_OnMachineStateChanged;
constexpr int kTypeCount = QuilEventType_Last - QuilEventType_OnMachineStateChanged;
constexpr size_t kMaxQueued = 1000;
constexpr size_t kMaxQueuedIdle = 500;
constexpr uint64_t kIdleMs = 60000;

using TypeSet = std::bitset<kTypeCount>;

/** The concrete types a value of an interest array selects. */
TypeSet typesSelectedBy(int32_t v)
{
    TypeSet set;
    auto add = [&set](std::initializer_list<int> types) {
        for (int t : types)
            set.set(t - kFirstType);
    };
    switch (v)
    {
        case QuilEventType_Any:
            set.set();
            break;
        case QuilEventType_Vetoable:
            add({QuilEventType_OnExtraDataCanChange, QuilEventType_OnCanShowWindow});
            break;
        case QuilEventType_MachineEvent:
            add({QuilEventType_OnMachineStateChanged, QuilEventType_OnMachineDataChanged,
                 QuilEventType_OnMachineRegistered, QuilEventType_OnSessionStateChanged,
                 QuilEventType_OnGuestPropertyChanged});
            break;
        case QuilEventType_SnapshotEvent:
            add({QuilEventType_OnSnapshotTaken, QuilEventType_OnSnapshotDeleted, QuilEventType_OnSnapshotChanged});
            break;
        case QuilEventType_InputEvent:
            add({QuilEventType_OnMousePointerShapeChanged, QuilEventType_OnMouseCapabilityChanged,
                 QuilEventType_OnKeyboardLedsChanged});
            break;
        default:
            if (v >= kFirstType && v < QuilEventType_Last)
                set.set(v - kFirstType);
            break;
    }
    return set;
}

/** The results that tell that a listener's process or connection is gone. */
bool isListenerGone(HRESULT hrc)
{
    return hrc == E_ABORT || hrc == static_cast<HRESULT>(0x800706BA) || hrc == static_cast<HRESULT>(0x800706BE)
        || hrc == static_cast<HRESULT>(0x800706BF);
}

bool sameObject(IUnknown *p1, IUnknown *p2)
{
    ComPtr<IUnknown> pUnk1(p1), pUnk2(p2);
    return static_cast<IUnknown *>(pUnk1) == static_cast<IUnknown *>(pUnk2);
}

} // namespace

/** One registration; shared by the listener map and the type lists, counted. */
struct EventSource::ListenerEntry
{
    ComPtr<IEventListener> listener;
    bool active = false;
    RTSEMEVENT queueSignal = NIL_RTSEMEVENT;
    std::mutex queueLock;
    std::deque<ComPtr<IEvent>> queue;
    std::atomic<int32_t> refCount{0};
    uint64_t lastReadMs = 0;
};

namespace {

/** A place of an entry in one type list; dead once the entry left the list. */
struct TypeListenerNode
{
    EventSource::ListenerEntry *entry;
    bool alive = true;
};
using NodeRef = std::shared_ptr<TypeListenerNode>;

struct PendingSlot
{
    ComPtr<IEvent> event;
    int32_t count;
};

} // namespace

struct EventSource::Data
{
    std::map<IEventListener *, ListenerEntry *> listeners;
    /** Newest registration last; a delivery walks a copy from the back. */
    std::array<std::vector<NodeRef>, kTypeCount> typeLists;
    std::map<IEvent *, PendingSlot> pendingCounts;
    uint64_t (*pfnNow)() = RTTimeMilliTS;

    void retain(ListenerEntry *pEntry) { pEntry->refCount.fetch_add(1); }
    /** Destroys the entry at its last reference; the source's write lock is held. */
    void release(ListenerEntry *pEntry)
    {
        if (pEntry->refCount.fetch_sub(1) - 1 <= 0)
            destroy(pEntry);
    }
    void destroy(ListenerEntry *pEntry);
    void releasePending(IEvent *aEvent);
    HRESULT enqueue(ListenerEntry *pEntry, IEvent *aEvent);
    /** Drops the registration of pEntry's listener if it is still pEntry's. */
    void dropRegistration(ListenerEntry *pEntry);
};

void EventSource::Data::releasePending(IEvent *aEvent)
{
    auto it = pendingCounts.find(aEvent);
    if (it == pendingCounts.end())
        return;
    if (--it->second.count <= 0)
    {
        ComPtr<IEvent> pEvent = std::move(it->second.event);
        pendingCounts.erase(it);
        pEvent->SetProcessed();
    }
}

void EventSource::Data::destroy(ListenerEntry *pEntry)
{
    for (auto &rList : typeLists)
        std::erase_if(rList, [pEntry](const NodeRef &pNode) {
            if (pNode->entry != pEntry)
                return false;
            pNode->alive = false;
            return true;
        });
    if (!pEntry->active)
    {
        while (!pEntry->queue.empty())
        {
            ComPtr<IEvent> pEvent = std::move(pEntry->queue.front());
            pEntry->queue.pop_front();
            BOOL fWaitable = FALSE;
            if (pEvent.isNull() || FAILED(pEvent->get_Waitable(&fWaitable)))
                fWaitable = FALSE;
            if (fWaitable)
                releasePending(pEvent);
        }
        RTSemEventDestroy(pEntry->queueSignal);
    }
    delete pEntry;
}

HRESULT EventSource::Data::enqueue(ListenerEntry *pEntry, IEvent *aEvent)
{
    {
        std::lock_guard<std::mutex> guard(pEntry->queueLock);
        uint64_t const msSinceRead = pfnNow() - pEntry->lastReadMs;
        size_t const cQueued = pEntry->queue.size();
        if (cQueued > kMaxQueued || (cQueued > kMaxQueuedIdle && msSinceRead > kIdleMs))
            return E_ABORT;
        if (pEntry->queue.empty() || !sameObject(pEntry->queue.back(), aEvent))
            pEntry->queue.emplace_back(aEvent);
    }
    RTSemEventSignal(pEntry->queueSignal);
    return S_OK;
}

void EventSource::Data::dropRegistration(ListenerEntry *pEntry)
{
    auto it = listeners.find(pEntry->listener);
    if (it != listeners.end() && it->second == pEntry)
    {
        listeners.erase(it);
        release(pEntry);
    }
}

EventSource::EventSource() = default;
EventSource::~EventSource() = default;

HRESULT EventSource::FinalConstruct() noexcept
{
    m.reset(new (std::nothrow) Data);
    if (!m)
        return E_OUTOFMEMORY;
    return QuillstoneBase::finalConstruct();
}

void EventSource::FinalRelease() noexcept
{
    QuillstoneBase::finalRelease();
    m.reset();
}

HRESULT EventSource::init()
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    autoInitScope.markSucceeded();
    return S_OK;
}

void EventSource::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone() || !m)
        return;
    util::AutoWriteLock alock(this);
    std::map<IEventListener *, ListenerEntry *> listeners;
    listeners.swap(m->listeners);
    for (auto &[pListener, pEntry] : listeners)
        m->release(pEntry);
    // Nobody can acknowledge these any more; their references on the events (which hold this
    // source) must not keep the source alive.
    std::map<IEvent *, PendingSlot> pending;
    pending.swap(m->pendingCounts);
    for (auto &[pEvent, rSlot] : pending)
        rSlot.event->SetProcessed();
}

void EventSource::setMilliClock(uint64_t (*pfnNow)()) noexcept
{
    m->pfnNow = pfnNow ? pfnNow : RTTimeMilliTS;
}

size_t EventSource::registrationCount() const
{
    util::AutoReadLock alock(this);
    return m->listeners.size();
}

HRESULT EventSource::CreateListener(IEventListener **aListener)
{
    HRESULT hrc = outPointerCheck(aListener, "aListener");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    ComObjPtr<PassiveEventListener> pListener;
    hrc = pListener.createObject();
    if (FAILED(hrc))
        return reportAssertion("SUCCEEDED(hrc)", __FILE__, __LINE__, "EventSource::CreateListener",
                               com::Utf8StrFmt("Could not create wrapper object (%s)", com::resultText(hrc).c_str()).c_str());
    return pListener.queryInterfaceTo(aListener);
}

HRESULT EventSource::CreateAggregator(SAFEARRAY *aSubordinates, IEventSource **aResult)
{
    HRESULT hrc = outPointerCheck(aResult, "aResult");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    ComObjPtr<EventSourceAggregator> pAggregator;
    hrc = pAggregator.createObject();
    if (FAILED(hrc))
        return reportAssertion("SUCCEEDED(hrc)", __FILE__, __LINE__, "EventSource::CreateAggregator",
                               com::Utf8StrFmt("Could not create aggregator (%s)", com::resultText(hrc).c_str()).c_str());
    hrc = pAggregator->init(aSubordinates);
    if (FAILED(hrc))
        return hrc;
    return pAggregator.queryInterfaceTo(aResult);
}

HRESULT EventSource::RegisterListener(IEventListener *aListener, SAFEARRAY *aInteresting, BOOL aActive)
{
    if (!aListener)
        return argumentNotNullCheck(aListener, "aListener");
    if (!aInteresting)
        return argumentNotNullCheck(aInteresting, "aInterested");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    {
        util::AutoWriteLock alock(this);
        if (m->listeners.count(aListener))
            return setError(E_INVALIDARG, "This listener already registered");

        com::SafeArray<QuilEventType> aInterests(aInteresting);
        TypeSet types;
        for (size_t i = 0; i < aInterests.size(); i++)
            types |= typesSelectedBy(aInterests[i]);

        auto *pEntry = new ListenerEntry;
        pEntry->listener = aListener;
        pEntry->active = aActive != FALSE;
        if (!pEntry->active)
        {
            RTSemEventCreate(&pEntry->queueSignal);
            pEntry->lastReadMs = m->pfnNow();
        }
        for (int t = 0; t < kTypeCount; t++)
            if (types.test(t))
                m->typeLists[t].push_back(std::make_shared<TypeListenerNode>(TypeListenerNode{pEntry}));
        m->retain(pEntry);
        m->listeners.emplace(aListener, pEntry);
    }
    EventDesc evDesc;
    evDesc.init(this, QuilEventType_OnEventSourceChanged, aListener, TRUE);
    evDesc.fire(0);
    return S_OK;
}

HRESULT EventSource::UnregisterListener(IEventListener *aListener)
{
    if (!aListener)
        return argumentNotNullCheck(aListener, "aListener");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    {
        util::AutoWriteLock alock(this);
        auto it = m->listeners.find(aListener);
        if (it == m->listeners.end())
            return setError(QUIL_E_OBJECT_NOT_FOUND, "Listener was never registered");
        ListenerEntry *pEntry = it->second;
        m->listeners.erase(it);
        m->release(pEntry);
    }
    EventDesc evDesc;
    evDesc.init(this, QuilEventType_OnEventSourceChanged, aListener, FALSE);
    evDesc.fire(0);
    return S_OK;
}

HRESULT EventSource::FireEvent(IEvent *aEvent, LONG aTimeout, BOOL *aResult)
{
    return deliver(aEvent, aTimeout, aResult, nullptr);
}

HRESULT EventSource::fireEventTo(IEvent *aEvent, IEventListener *aListener)
{
    BOOL fProcessed = FALSE;
    return deliver(aEvent, 0, &fProcessed, aListener);
}

HRESULT EventSource::deliver(IEvent *aEvent, LONG aTimeout, BOOL *aResult, IEventListener *aOnly)
{
    if (!aEvent)
        return argumentNotNullCheck(aEvent, "aEvent");
    HRESULT hrc = outPointerCheck(aResult, "aProcessed");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    BOOL fWaitable = FALSE;
    if (FAILED(aEvent->get_Waitable(&fWaitable)))
        fWaitable = FALSE;
    {
        util::AutoWriteLock alock(this);
        QuilEventType enmType = QuilEventType_Invalid;
        hrc = aEvent->get_Type(&enmType);
        if (FAILED(hrc))
            return hrc;
        if (enmType < kFirstType || enmType >= QuilEventType_Last)
            return setError(E_INVALIDARG, "Event type %d is not the type of a concrete event", enmType);

        std::vector<NodeRef> nodes(m->typeLists[enmType - kFirstType]); // newer registrations are not reached
        if (aOnly)
            std::erase_if(nodes, [aOnly](const NodeRef &pNode) { return pNode->entry->listener != aOnly; });
        if (nodes.empty())
            aEvent->SetProcessed();
        else
        {
            if (fWaitable)
                m->pendingCounts.try_emplace(aEvent, PendingSlot{aEvent, static_cast<int32_t>(nodes.size())});
            for (auto itNode = nodes.rbegin(); itNode != nodes.rend(); ++itNode)
            {
                TypeListenerNode const &rNode = **itNode;
                if (!rNode.alive)
                {
                    // Gone before the delivery reached it: it will never acknowledge.
                    if (fWaitable)
                        m->releasePending(aEvent);
                    continue;
                }
                ListenerEntry *pEntry = rNode.entry;
                m->retain(pEntry);
                HRESULT hrcDeliver = S_OK;
                if (pEntry->active)
                {
                    if (pEntry->listener.isNotNull())
                    {
                        ComPtr<IEventListener> pListener = pEntry->listener;
                        alock.release();
                        hrcDeliver = pListener->HandleEvent(aEvent);
                        alock.acquire();
                    }
                    if (fWaitable)
                        m->releasePending(aEvent);
                }
                else
                {
                    hrcDeliver = m->enqueue(pEntry, aEvent);
                    if (hrcDeliver == E_ABORT && fWaitable)
                        m->releasePending(aEvent);
                }
                if (isListenerGone(hrcDeliver))
                    m->dropRegistration(pEntry);
                m->release(pEntry);
            }
        }
    }
    if (fWaitable)
        return aEvent->WaitProcessed(aTimeout, aResult);
    *aResult = TRUE;
    return S_OK;
}

HRESULT EventSource::GetEvent(IEventListener *aListener, LONG aTimeout, IEvent **aEvent)
{
    if (!aListener)
        return argumentNotNullCheck(aListener, "aListener");
    HRESULT hrc = outPointerCheck(aEvent, "aEvent");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    util::AutoReadLock alock(this);
    auto it = m->listeners.find(aListener);
    if (it == m->listeners.end())
        return setError(QUIL_E_OBJECT_NOT_FOUND, "Listener was never registered");
    ListenerEntry *pEntry = it->second;
    if (pEntry->active)
        return setError(QUIL_E_INVALID_OBJECT_STATE, "Listener must be passive");

    m->retain(pEntry); // survives an unregistration while the lock is given back
    *aEvent = nullptr;
    std::unique_lock<std::mutex> queueGuard(pEntry->queueLock);
    pEntry->lastReadMs = m->pfnNow();
    if (pEntry->queue.empty() && aTimeout != 0)
    {
        // The signal can be left over from an event an earlier call took without waiting: a
        // wake with the queue still empty waits again for the rest of the time.
        uint64_t const msStart = RTTimeMilliTS();
        for (;;)
        {
            uint64_t const msWaited = RTTimeMilliTS() - msStart;
            if (aTimeout > 0 && msWaited >= uint64_t(aTimeout))
                break;
            queueGuard.unlock();
            alock.release();
            RTSemEventWait(pEntry->queueSignal,
                           aTimeout < 0 ? RT_INDEFINITE_WAIT : static_cast<uint32_t>(aTimeout - LONG(msWaited)));
            alock.acquire();
            queueGuard.lock();
            if (!pEntry->queue.empty())
                break;
        }
    }
    if (!pEntry->queue.empty())
    {
        pEntry->queue.front().queryInterfaceTo(aEvent);
        pEntry->queue.pop_front();
    }
    queueGuard.unlock();

    if (pEntry->refCount.fetch_sub(1) - 1 <= 0)
    {
        // Unregistered while this call waited: destroying edits the type lists.
        alock.release();
        util::AutoWriteLock wlock(this);
        m->destroy(pEntry);
    }
    return S_OK;
}

HRESULT EventSource::EventProcessed(IEventListener *aListener, IEvent *aEvent)
{
    if (!aListener)
        return argumentNotNullCheck(aListener, "aListener");
    if (!aEvent)
        return argumentNotNullCheck(aEvent, "aEvent");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    util::AutoWriteLock alock(this);
    auto it = m->listeners.find(aListener);
    BOOL fWaitable = FALSE;
    if (FAILED(aEvent->get_Waitable(&fWaitable)))
        fWaitable = FALSE;
    if (it == m->listeners.end())
        return setError(QUIL_E_OBJECT_NOT_FOUND, "Listener was never registered");
    if (it->second->active)
        return setError(E_INVALIDARG, "Only applicable to passive listeners");
    if (fWaitable)
    {
        if (!m->pendingCounts.count(aEvent))
            return setError(QUIL_E_OBJECT_NOT_FOUND, "Unknown event");
        m->releasePending(aEvent);
    }
    return S_OK;
}
