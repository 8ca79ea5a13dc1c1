// The listener objects of the event system: PassiveEventListener, the handle a client gets
// from CreateListener to poll a source with (never called itself), and ProxyEventListener,
// which an aggregator registers on each of its sources to fire their events on its own
// inner source.
#pragma once

#include <main/quillstone-base.h>

#include <glue/com-ptr.h>

#include <com/dispatch-impl.h>
#include <QuilAPI.h>

class EventSource;

class PassiveEventListener : public QuillstoneBase, public com::DispatchImpl<IEventListener>
{
public:
    QUIL_API_OBJECT(PassiveEventListener, IEventListener)

    /** Always E_FAIL with an assertion report: a passive listener is only an identity. */
    HRESULT HandleEvent(IEvent *aEvent) override;

protected:
    PassiveEventListener() = default;
    ~PassiveEventListener() override = default;
};

class ProxyEventListener : public QuillstoneBase, public com::DispatchImpl<IEventListener>
{
public:
    QUIL_API_OBJECT(ProxyEventListener, IEventListener)

    void FinalRelease() noexcept;
    /** Set once, before the proxy is registered anywhere: the inner source and its client. */
    void setTarget(EventSource *aTarget, IEventListener *aClient);

    /**
     * Delivers the event to the client's registration on the target with time-out 0; S_OK
     * without a target.
     */
    HRESULT HandleEvent(IEvent *aEvent) override;

protected:
    ProxyEventListener() = default;
    ~ProxyEventListener() override = default;

private:
    ComObjPtr<EventSource> mTarget;
    IEventListener *mClient = nullptr; ///< identity only: the target's registration holds it
};
