// EventSource: the object through which API events reach their listeners. Active listeners
// are called on the firing thread; passive ones get the events queued and fetch them with
// GetEvent, acknowledging waitable ones with EventProcessed. A waitable event is processed
// once every listener that was interested in it when it was fired has handled it.
#pragma once

#include <main/quillstone-base.h>

#include <com/dispatch-impl.h>
#include <QuilAPI.h>

#include <cstdint>
#include <memory>

class EventSource : public QuillstoneBase, public com::DispatchImpl<IEventSource>
{
public:
    QUIL_API_OBJECT(EventSource, IEventSource)

    HRESULT FinalConstruct() noexcept;
    void FinalRelease() noexcept;

    /** Makes the source ready. E_FAIL when it is not NotReady. */
    HRESULT init();
    /** Drops every registration; no change events are fired. */
    void uninit() override;

    /**
     * The millisecond clock that passive queues measure the time since their last read with;
     * RTTimeMilliTS unless a test sets another before registering listeners.
     */
    void setMilliClock(uint64_t (*pfnNow)()) noexcept;

    // IEventSource
    HRESULT CreateListener(IEventListener **aListener) override;
    HRESULT CreateAggregator(SAFEARRAY *aSubordinates, IEventSource **aResult) override;
    HRESULT RegisterListener(IEventListener *aListener, SAFEARRAY *aInteresting, BOOL aActive) override;
    HRESULT UnregisterListener(IEventListener *aListener) override;
    HRESULT FireEvent(IEvent *aEvent, LONG aTimeout, BOOL *aResult) override;
    HRESULT GetEvent(IEventListener *aListener, LONG aTimeout, IEvent **aEvent) override;
    HRESULT EventProcessed(IEventListener *aListener, IEvent *aEvent) override;

    /**
     * Delivers the event to the one registration of aListener only, with time-out 0; for the
     * proxies of an aggregator, so that each client receives a subordinate's event once.
     */
    HRESULT fireEventTo(IEvent *aEvent, IEventListener *aListener);
    /** The number of registrations; for diagnostics and tests. */
    size_t registrationCount() const;

    struct Data;
    struct ListenerEntry;

protected:
    EventSource();
    ~EventSource() override;

private:
    HRESULT deliver(IEvent *aEvent, LONG aTimeout, BOOL *aResult, IEventListener *aOnly);

    std::unique_ptr<Data> m;
};
