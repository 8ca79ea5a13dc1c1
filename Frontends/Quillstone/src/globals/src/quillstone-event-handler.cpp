// The machine event handler: the listener emits on the thread that delivers the event; queued
// connections carry each emission to the GUI thread in arrival order.
#include <globals/UIQuillstoneEventHandler.h>

#include <globals/QuilGlobal.h>
#include <globals/UIMainEventListener.h>

namespace {

UIQuillstoneEventHandler *g_pMachineEventHandler = nullptr;

} // namespace

UIQuillstoneEventHandler *UIQuillstoneEventHandler::instance()
{
    if (!g_pMachineEventHandler)
        g_pMachineEventHandler = new UIQuillstoneEventHandler();
    return g_pMachineEventHandler;
}

void UIQuillstoneEventHandler::destroy()
{
    delete g_pMachineEventHandler;
    g_pMachineEventHandler = nullptr;
}

void UIQuillstoneEventHandler::releaseRoot()
{
    if (g_pMachineEventHandler)
        g_pMachineEventHandler->unregisterListener();
}

void UIQuillstoneEventHandler::registerWithRoot()
{
    if (g_pMachineEventHandler && !g_pMachineEventHandler->m_listener.hasInterface())
        g_pMachineEventHandler->registerListener();
}

UIQuillstoneEventHandler::UIQuillstoneEventHandler()
{
    registerListener();
}

UIQuillstoneEventHandler::~UIQuillstoneEventHandler()
{
    unregisterListener();
}

void UIQuillstoneEventHandler::registerListener()
{
    CQuillstone const root = QuilGlobal::instance().quillstone();

    UIMainEventListener *pWrapped = nullptr;
    m_listener = registerMainEventListener(
        root,
        {KQuilEventType_OnMachineStateChanged, KQuilEventType_OnMachineDataChanged, KQuilEventType_OnMachineRegistered,
         KQuilEventType_OnSessionStateChanged, KQuilEventType_OnSnapshotChanged},
        this, &pWrapped);
    if (!pWrapped)
        return; /* no listener: the signals never fire */
    connect(pWrapped, &UIMainEventListener::sigMachineStateChange, this,
            &UIQuillstoneEventHandler::sigMachineStateChange, Qt::QueuedConnection);
    connect(pWrapped, &UIMainEventListener::sigMachineDataChange, this,
            &UIQuillstoneEventHandler::sigMachineDataChange, Qt::QueuedConnection);
    connect(pWrapped, &UIMainEventListener::sigMachineRegistered, this,
            &UIQuillstoneEventHandler::sigMachineRegistered, Qt::QueuedConnection);
    connect(pWrapped, &UIMainEventListener::sigSessionStateChange, this,
            &UIQuillstoneEventHandler::sigSessionStateChange, Qt::QueuedConnection);
    connect(pWrapped, &UIMainEventListener::sigSnapshotChange, this,
            &UIQuillstoneEventHandler::sigSnapshotChange, Qt::QueuedConnection);
}

void UIQuillstoneEventHandler::unregisterListener()
{
    /* A failed unregistration (the server gone) changes nothing for the program. */
    if (m_listener.hasInterface())
        QuilGlobal::instance().quillstone().GetEventSource().UnregisterListener(m_listener);
    m_listener.release();
}
