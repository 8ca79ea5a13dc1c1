// EventSourceAggregator: one event source over several. Its clients' listeners are registered
// on an inner source; for each of them a proxy listener, registered actively on every
// subordinate source, fires what those sources deliver on the inner source.
#pragma once

#include <main/quillstone-base.h>

#include <glue/com-ptr.h>

#include <com/dispatch-impl.h>
#include <QuilAPI.h>

#include <map>
#include <vector>

class EventSource;

class EventSourceAggregator : public QuillstoneBase, public com::DispatchImpl<IEventSource>
{
public:
    QUIL_API_OBJECT(EventSourceAggregator, IEventSource)

    /** Unregisters the proxies from the subordinates, then lets the inner source go. */
    void FinalRelease() noexcept;

    /**
     * Creates the inner source and keeps the non-null sources of aSubordinates (an array of
     * IEventSource; any other array, or null, is empty).
     */
    HRESULT init(SAFEARRAY *aSubordinates);

    // IEventSource
    HRESULT CreateListener(IEventListener **aListener) override;
    HRESULT CreateAggregator(SAFEARRAY *aSubordinates, IEventSource **aResult) override;
    HRESULT RegisterListener(IEventListener *aListener, SAFEARRAY *aInteresting, BOOL aActive) override;
    HRESULT UnregisterListener(IEventListener *aListener) override;
    HRESULT FireEvent(IEvent *aEvent, LONG aTimeout, BOOL *aResult) override;
    HRESULT GetEvent(IEventListener *aListener, LONG aTimeout, IEvent **aEvent) override;
    HRESULT EventProcessed(IEventListener *aListener, IEvent *aEvent) override;

protected:
    EventSourceAggregator();
    ~EventSourceAggregator() override;

private:
    HRESULT createProxyListener(IEventListener *aListener, ComPtr<IEventListener> &rProxy);
    HRESULT getProxyListener(IEventListener *aListener, ComPtr<IEventListener> &rProxy);
    HRESULT removeProxyListener(IEventListener *aListener);

    std::vector<ComPtr<IEventSource>> mSubordinates;
    std::map<IEventListener *, ComPtr<IEventListener>> mProxies;
    ComObjPtr<EventSource> mInnerSource;
};
