// PassiveEventListener and ProxyEventListener.
#include <main/event-listeners.h>

#include <main/event-source.h>

HRESULT PassiveEventListener::HandleEvent(IEvent *)
{
    return reportAssertion("false", __FILE__, __LINE__, "PassiveEventListener::HandleEvent",
                           "HandleEvent() of wrapper shall never be called");
}

void ProxyEventListener::FinalRelease() noexcept
{
    QuillstoneBase::finalRelease();
    mTarget.setNull();
}

void ProxyEventListener::setTarget(EventSource *aTarget, IEventListener *aClient)
{
    mTarget = aTarget;
    mClient = aClient;
}

HRESULT ProxyEventListener::HandleEvent(IEvent *aEvent)
{
    if (mTarget.isNull())
        return S_OK;
    return mTarget->fireEventTo(aEvent, mClient);
}
