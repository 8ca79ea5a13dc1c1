// The console library's active listener on an event source: it hands each event, with its
// type, to a handler and the owner it was made for. It holds the owner without a reference;
// the owner detaches it before going away, so a late call from the source finds no owner.
#pragma once

#include <glue/com-ptr.h>

#include <QuilAPI.h>

class ConsoleEventListener
{
public:
    /** Called for each event while the owner is attached, with the listener's lock held; its
     * result is what HandleEvent returns. */
    using Handler = HRESULT (*)(void *pvOwner, QuilEventType enmType, IEvent *pEvent);

    static HRESULT create(Handler pfnHandler, void *pvOwner, ComPtr<IEventListener> &rListener);
    /** The listener forgets its owner (listeners made by create only). */
    static void detach(IEventListener *pListener);
};
