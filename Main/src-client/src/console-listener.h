// The console's listener on the API server's event source: an active listener that hands
// each event's type to its console. It holds the console without a reference; the console's
// uninit detaches it before letting it go, so a late call from the server finds no console.
#pragma once

#include <glue/com-ptr.h>

#include <QuilAPI.h>

class Console;

class ConsoleEventListener
{
public:
    static HRESULT create(Console *pConsole, ComPtr<IEventListener> &rListener);
    /** The listener forgets its console (the listener made by create only). */
    static void detach(IEventListener *pListener);
};
