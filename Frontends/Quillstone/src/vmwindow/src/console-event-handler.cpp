#include <vmwindow/UIConsoleEventHandler.h>

#include <vmwindow/UISession.h>

#include <globals/UIMainEventListener.h>

UIConsoleEventHandler *UIConsoleEventHandler::s_pInstance = nullptr;

UIConsoleEventHandler *UIConsoleEventHandler::instance(UISession *pSession)
{
    if (!s_pInstance)
        s_pInstance = new UIConsoleEventHandler(pSession);
    return s_pInstance;
}

void UIConsoleEventHandler::destroy()
{
    delete s_pInstance;
    s_pInstance = nullptr;
}

QVector<KQuilEventType> UIConsoleEventHandler::eventTypes()
{
    return {KQuilEventType_OnMousePointerShapeChanged, KQuilEventType_OnMouseCapabilityChanged,
            KQuilEventType_OnKeyboardLedsChanged,      KQuilEventType_OnStateChanged,
            KQuilEventType_OnAdditionsStateChanged,    KQuilEventType_OnNetworkAdapterChanged,
            KQuilEventType_OnMediumChanged,            KQuilEventType_OnQRDEServerChanged,
            KQuilEventType_OnQRDEServerInfoChanged,    KQuilEventType_OnUSBControllerChanged,
            KQuilEventType_OnUSBDeviceStateChanged,    KQuilEventType_OnSharedFolderChanged,
            KQuilEventType_OnRuntimeError,             KQuilEventType_OnCanShowWindow,
            KQuilEventType_OnShowWindow,               KQuilEventType_OnCPUExecutionCapChanged};
}

UIConsoleEventHandler::UIConsoleEventHandler(UISession *pSession) : m_pSession(pSession)
{
    UIMainEventListenerImpl *pListener = nullptr;
    if (FAILED(UIMainEventListenerImpl::createInstance(&pListener)))
        return;
    pListener->AddRef();
    pListener->init(new UIMainEventListener(), this);
    m_listener = CEventListener(static_cast<IEventListener *>(pListener));
    m_pSession->session().GetConsole().GetEventSource().RegisterListener(m_listener, eventTypes(), TRUE);

    UIMainEventListener *pQt = pListener->getWrapped();
    auto const queued = Qt::QueuedConnection;
    connect(pQt, &UIMainEventListener::sigMousePointerShapeChange, this,
            &UIConsoleEventHandler::sigMousePointerShapeChange, queued);
    connect(pQt, &UIMainEventListener::sigMouseCapabilityChange, this,
            &UIConsoleEventHandler::sigMouseCapabilityChange, queued);
    connect(pQt, &UIMainEventListener::sigKeyboardLedsChangeEvent, this,
            &UIConsoleEventHandler::sigKeyboardLedsChangeEvent, queued);
    connect(pQt, &UIMainEventListener::sigStateChange, this, &UIConsoleEventHandler::sigStateChange, queued);
    connect(pQt, &UIMainEventListener::sigAdditionsChange, this, &UIConsoleEventHandler::sigAdditionsChange, queued);
    connect(pQt, &UIMainEventListener::sigNetworkAdapterChange, this, &UIConsoleEventHandler::sigNetworkAdapterChange,
            queued);
    connect(pQt, &UIMainEventListener::sigMediumChange, this, &UIConsoleEventHandler::sigMediumChange, queued);
    connect(pQt, &UIMainEventListener::sigQRDEChange, this, &UIConsoleEventHandler::sigQRDEChange, queued);
    connect(pQt, &UIMainEventListener::sigUSBControllerChange, this, &UIConsoleEventHandler::sigUSBControllerChange,
            queued);
    connect(pQt, &UIMainEventListener::sigUSBDeviceStateChange, this, &UIConsoleEventHandler::sigUSBDeviceStateChange,
            queued);
    connect(pQt, &UIMainEventListener::sigSharedFolderChange, this, &UIConsoleEventHandler::sigSharedFolderChange,
            queued);
    connect(pQt, &UIMainEventListener::sigRuntimeError, this, &UIConsoleEventHandler::sigRuntimeError, queued);
    connect(pQt, &UIMainEventListener::sigCPUExecutionCapChange, this,
            &UIConsoleEventHandler::sigCPUExecutionCapChange, queued);
    /* The two questions need their answer before the event returns: on the firing thread. */
    connect(pQt, &UIMainEventListener::sigCanShowWindow, this, &UIConsoleEventHandler::sltCanShowWindow,
            Qt::DirectConnection);
    connect(pQt, &UIMainEventListener::sigShowWindow, this, &UIConsoleEventHandler::sltShowWindow,
            Qt::DirectConnection);
    pListener->Release(); /* the wrapper keeps its own reference */
}

UIConsoleEventHandler::~UIConsoleEventHandler()
{
    if (!m_listener.hasInterface())
        return;
    m_pSession->session().GetConsole().GetEventSource().UnregisterListener(m_listener);
    m_listener = CEventListener();
}

void UIConsoleEventHandler::sltCanShowWindow(bool &, QString &)
{
    /* The VM window never vetoes showing itself. */
}

void UIConsoleEventHandler::sltShowWindow(LONG64 &winId)
{
    winId = m_pSession->winId();
}
