// The listener's dispatch: one signal per event type.
#include <globals/UIMainEventListener.h>

#include <QMetaType>

// Turns API events into Qt signals and lets an owner stop the flow. HandleEvent() counts each
// delivery in, has emitFor() wrap the event in its specific class and emit the matching signal,
// then counts it out. detach() uses the same lock and count to refuse new events and wait for
// running ones. registerMainEventListener() creates the listener and subscribes it to the chosen
// event types. The constructor registers the argument types first, because queued connections can
// only copy types known to Qt's meta-type system.
UIMainEventListener::UIMainEventListener()
{
    /* What queued connections copy; a name already known yields the known type. */
    qRegisterMetaType<KMachineState>("KMachineState");
    qRegisterMetaType<KSessionState>("KSessionState");
    qRegisterMetaType<QVector<uint8_t>>("QVector<uint8_t>");
    qRegisterMetaType<CNetworkAdapter>("CNetworkAdapter");
    qRegisterMetaType<CMediumAttachment>("CMediumAttachment");
    qRegisterMetaType<CUSBDevice>("CUSBDevice");
    qRegisterMetaType<CQuillstoneErrorInfo>("CQuillstoneErrorInfo");
}

HRESULT UIMainEventListener::init(QObject *)
{
    return S_OK;
}

// The type argument is ignored, since emitFor() reads the type from the event itself. After
// detach() events are accepted with S_OK but dropped.
HRESULT UIMainEventListener::HandleEvent(KQuilEventType, IEvent *pEvent)
{
    {
        std::lock_guard<std::mutex> guard(m_DeliveryLock);
        if (m_fDetached)
            return S_OK;
        m_cDelivering++;
    }
    // The signal is emitted without the lock, so slots may take their time and other events may be
    // delivered meanwhile. The raised count is what keeps detach() waiting.
    HRESULT const hrc = emitFor(pEvent);
    std::lock_guard<std::mutex> guard(m_DeliveryLock);
    // Notifying under the lock matters: detach() must take the lock again to return, so it cannot
    // do so before notify_all() has finished.
    if (--m_cDelivering == 0)
        m_Delivered.notify_all();
    return hrc;
}

// On return no delivery is running and no later one will emit. It must not be called from a slot
// that a delivery runs directly, because that delivery stays counted until the slot returns and
// the wait would never end.
void UIMainEventListener::detach()
{
    std::unique_lock<std::mutex> lock(m_DeliveryLock);
    // Setting the flag before waiting keeps new events from raising the count again. An event that
    // took the lock earlier is already counted and is waited for.
    m_fDetached = true;
    m_Delivered.wait(lock, [this] { return m_cDelivering == 0; });
}

HRESULT UIMainEventListener::emitFor(IEvent *pEvent)
{
    CEvent const event(pEvent);
    switch (event.GetType())
    {
        case KQuilEventType_OnMachineStateChanged:
        {
            CMachineStateChangedEvent const es(pEvent);
            emit sigMachineStateChange(es.GetMachineId(), es.GetState());
            break;
        }
        case KQuilEventType_OnMachineDataChanged:
        {
            CMachineDataChangedEvent const es(pEvent);
            emit sigMachineDataChange(es.GetMachineId());
            break;
        }
        case KQuilEventType_OnExtraDataChanged:
        {
            CExtraDataChangedEvent const es(pEvent);
            emit sigExtraDataChange(es.GetMachineId(), es.GetKey(), es.GetValue());
            break;
        }
        case KQuilEventType_OnExtraDataCanChange:
        {
            CExtraDataCanChangeEvent const es(pEvent);
            // The slot's answer comes back through these two variables, which are read as soon as
            // emit returns. A slot must therefore run directly or through a blocking connection; a
            // queued one would answer too late. Without an answer the change is allowed.
            bool fVeto = false;
            QString strReason;
            emit sigExtraDataCanChange(es.GetMachineId(), es.GetKey(), es.GetValue(), fVeto, strReason);
            if (fVeto)
                es.AddVeto(strReason);
            break;
        }
        case KQuilEventType_OnMachineRegistered:
        {
            CMachineRegisteredEvent const es(pEvent);
            emit sigMachineRegistered(es.GetMachineId(), es.GetRegistered() != 0);
            break;
        }
        case KQuilEventType_OnSessionStateChanged:
        {
            CSessionStateChangedEvent const es(pEvent);
            emit sigSessionStateChange(es.GetMachineId(), es.GetState());
            break;
        }
        case KQuilEventType_OnSnapshotChanged:
        {
            CSnapshotChangedEvent const es(pEvent);
            emit sigSnapshotChange(es.GetMachineId(), es.GetSnapshotId());
            break;
        }
        case KQuilEventType_OnMousePointerShapeChanged:
        {
            CMousePointerShapeChangedEvent const es(pEvent);
            const QVector<BYTE> bytes = es.GetShape();
            // The bytes are copied into the exact vector type registered in the constructor, so
            // that a queued connection can carry the shape.
            QVector<uint8_t> shape(bytes.begin(), bytes.end());
            emit sigMousePointerShapeChange(es.GetVisible() != 0, es.GetAlpha() != 0,
                                            QPoint(int(es.GetXhot()), int(es.GetYhot())),
                                            QSize(int(es.GetWidth()), int(es.GetHeight())), shape);
            break;
        }
        case KQuilEventType_OnMouseCapabilityChanged:
        {
            CMouseCapabilityChangedEvent const es(pEvent);
            emit sigMouseCapabilityChange(es.GetSupportsAbsolute() != 0, es.GetSupportsRelative() != 0,
                                          es.GetNeedsHostCursor() != 0);
            break;
        }
        case KQuilEventType_OnKeyboardLedsChanged:
        {
            CKeyboardLedsChangedEvent const es(pEvent);
            emit sigKeyboardLedsChangeEvent(es.GetNumLock() != 0, es.GetCapsLock() != 0, es.GetScrollLock() != 0);
            break;
        }
        case KQuilEventType_OnStateChanged:
        {
            CStateChangedEvent const es(pEvent);
            emit sigStateChange(es.GetState());
            break;
        }
        case KQuilEventType_OnAdditionsStateChanged:
            emit sigAdditionsChange();
            break;
        case KQuilEventType_OnNetworkAdapterChanged:
        {
            CNetworkAdapterChangedEvent const es(pEvent);
            emit sigNetworkAdapterChange(es.GetNetworkAdapter());
            break;
        }
        case KQuilEventType_OnMediumChanged:
        {
            CMediumChangedEvent const es(pEvent);
            emit sigMediumChange(es.GetMediumAttachment());
            break;
        }
        // Both server events lead to one signal without arguments, so a slot cannot tell which of
        // the two occurred and has to read the current state itself.
        case KQuilEventType_OnQRDEServerChanged:
        case KQuilEventType_OnQRDEServerInfoChanged:
            emit sigQRDEChange();
            break;
        case KQuilEventType_OnUSBControllerChanged:
            emit sigUSBControllerChange();
            break;
        case KQuilEventType_OnUSBDeviceStateChanged:
        {
            CUSBDeviceStateChangedEvent const es(pEvent);
            emit sigUSBDeviceStateChange(es.GetDevice(), es.GetAttached() != 0, es.GetError());
            break;
        }
        case KQuilEventType_OnSharedFolderChanged:
            emit sigSharedFolderChange();
            break;
        case KQuilEventType_OnRuntimeError:
        {
            CRuntimeErrorEvent const es(pEvent);
            emit sigRuntimeError(es.GetFatal() != 0, es.GetId(), es.GetMessage());
            break;
        }
        case KQuilEventType_OnCanShowWindow:
        {
            CCanShowWindowEvent const es(pEvent);
            // As with the extra-data question, the answer is needed before emit returns, and
            // silence means that the window can be shown.
            bool fVeto = false;
            QString strReason;
            emit sigCanShowWindow(fVeto, strReason);
            if (fVeto)
                es.AddVeto(strReason);
            break;
        }
        case KQuilEventType_OnShowWindow:
        {
            CShowWindowEvent const es(pEvent);
            // The id stays 0 when no slot fills it in, and that 0 is then reported to the event.
            // The slot has to run before emit returns here too.
            LONG64 winId = 0;
            emit sigShowWindow(winId);
            es.SetWinId(winId);
            break;
        }
        case KQuilEventType_OnCPUExecutionCapChanged:
            emit sigCPUExecutionCapChange();
            break;
        default:
            /* Outside 32..63, or a type this GUI does not follow. */
            break;
    }
    return S_OK;
}

// Returns the API wrapper of the new listener and hands the inner object, whose signals are to be
// connected, out through ppWrapped. On failure the wrapper is empty and *ppWrapped is null, as it
// is cleared before anything can fail.
CEventListener registerMainEventListener(const CQuillstone &root, const QVector<KQuilEventType> &types,
                                         QObject *pParent, UIMainEventListener **ppWrapped)
{
    *ppWrapped = nullptr;
    UIMainEventListenerImpl *pListener = nullptr;
    if (FAILED(UIMainEventListenerImpl::createInstance(&pListener)))
        return CEventListener();
    // This reference keeps the object alive during the set-up, until the wrapper has taken its
    // own.
    pListener->AddRef();
    pListener->init(new UIMainEventListener(), pParent);
    CEventListener listener(static_cast<IEventListener *>(pListener));
    // Registration follows init(), so the inner listener is in place before the first event can
    // arrive.
    root.GetEventSource().RegisterListener(listener, types, TRUE);
    *ppWrapped = pListener->getWrapped();
    pListener->Release(); /* the wrapper keeps its own reference */
    return listener;
}
