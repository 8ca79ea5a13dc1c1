// The client watcher: the "Watcher" thread that notices ended clients and session processes.
// For now it waits for its update event only; the sessions it watches come with the machine
// registry, which adds them to its wait.
#include "quillstone-data.h"

#include <main/auto-caller.h>

#include <glue/com-init.h>

#include <rt/err.h>

int Quillstone::clientWatcherThread(RTTHREAD, void *pvUser)
{
    auto *pRoot = static_cast<Quillstone *>(pvUser);
    RTSEMEVENT const hUpdate = pRoot->m->watcherUpdateEvent;
    com::initializeCom(false);
    for (;;)
    {
        {
            // Held only while not waiting: uninit waits for callers and signals the event.
            AutoCaller autoCaller(pRoot);
            if (!autoCaller.isOk())
                break;
        }
        RTSemEventWait(hUpdate, RT_INDEFINITE_WAIT);
    }
    com::shutdownCom();
    return VINF_SUCCESS;
}

HRESULT Quillstone::startClientWatcher()
{
    int vrc = RTSemEventCreate(&m->watcherUpdateEvent);
    if (RT_SUCCESS(vrc))
        vrc = RTThreadCreate(&m->watcherThreadHandle, clientWatcherThread, this, 0, RTTHREADTYPE_USER_NORMAL_6,
                             RTTHREADFLAGS_WAITABLE, "Watcher");
    if (RT_FAILURE(vrc))
    {
        m->watcherThreadHandle = NIL_RTTHREAD;
        reportAssertion("RT_SUCCESS(vrc)", __FILE__, __LINE__, "Quillstone::init",
                        com::Utf8StrFmt("%Rra", vrc).c_str());
        return E_FAIL;
    }
    return S_OK;
}

void Quillstone::stopClientWatcher()
{
    if (m->watcherThreadHandle != NIL_RTTHREAD)
    {
        RTSemEventSignal(m->watcherUpdateEvent);
        RTThreadWait(m->watcherThreadHandle, RT_INDEFINITE_WAIT, nullptr);
        m->watcherThreadHandle = NIL_RTTHREAD;
    }
    if (m->watcherUpdateEvent != NIL_RTSEMEVENT)
    {
        RTSemEventDestroy(m->watcherUpdateEvent);
        m->watcherUpdateEvent = NIL_RTSEMEVENT;
    }
}

void Quillstone::updateClientWatcher()
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return;
    if (m->watcherThreadHandle != NIL_RTTHREAD)
        RTSemEventSignal(m->watcherUpdateEvent);
}

void Quillstone::reapSessionProcess(RTPROCESS)
{
    AutoCaller autoCaller(this); // nothing more: the host reaps ended children itself
}
