// API events into Qt signals. A COM object implementing IEventListener (ListenerImpl) forwards
// every delivered event to a UIMainEventListener, which reads the event through the wrapper
// classes and emits one signal per event type. Each owner builds its own pair, registers it
// with one event source for the types it wants, and unregisters it before letting it go.
//
// Linux notes:
// - There is no type library here: GetTypeInfo, GetIDsOfNames and Invoke answer E_NOTIMPL
//   (nothing calls through them); GetTypeInfoCount and the argument checks stay.
#pragma once

#include "QuilAPI.h"
#include "QuilGuiWrappers.h"

#include <com/marshal.h>
#include <com/object.h>

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVector>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

class UIMainEventListener : public QObject
{
    Q_OBJECT

signals:
    void sigMachineStateChange(QString strId, KMachineState state);
    void sigMachineDataChange(QString strId);
    void sigExtraDataCanChange(QString strId, QString strKey, QString strValue, bool &fVeto, QString &strVetoReason);
    void sigExtraDataChange(QString strId, QString strKey, QString strValue);
    void sigMachineRegistered(QString strId, bool fRegistered);
    void sigSessionStateChange(QString strId, KSessionState state);
    void sigSnapshotChange(QString strId, QString strSnapshotId);
    void sigMousePointerShapeChange(bool fVisible, bool fAlpha, QPoint hotCorner, QSize size, QVector<uint8_t> shape);
    void sigMouseCapabilityChange(bool fSupportsAbsolute, bool fSupportsRelative, bool fNeedsHostCursor);
    void sigKeyboardLedsChangeEvent(bool fNumLock, bool fCapsLock, bool fScrollLock);
    void sigStateChange(KMachineState state);
    void sigAdditionsChange();
    void sigNetworkAdapterChange(CNetworkAdapter adapter);
    void sigMediumChange(CMediumAttachment attachment);
    void sigQRDEChange();
    void sigUSBControllerChange();
    void sigUSBDeviceStateChange(CUSBDevice device, bool fAttached, CQuillstoneErrorInfo error);
    void sigSharedFolderChange();
    void sigRuntimeError(bool fFatal, QString strId, QString strMessage);
    void sigCanShowWindow(bool &fVeto, QString &strReason);
    void sigShowWindow(LONG64 &winId);
    void sigCPUExecutionCapChange();

public:
    /** Registers the types that queued connections copy. */
    UIMainEventListener();

    HRESULT init(QObject *pParent);
    void uninit() {}

    /** Emits the signal of the event's own type (the type argument is not consulted); always S_OK.
     *  Once detached, emits nothing. */
    virtual HRESULT HandleEvent(KQuilEventType enmType, IEvent *pEvent);

    /**
     * Emits no signal from now on and waits for the events being handled on other threads, so
     * that the receivers of its direct connections may go once it returns (events arrive on the
     * transport's threads, unregistering does not wait for those under way). Not from a slot.
     */
    void detach();

private:
    HRESULT emitFor(IEvent *pEvent);

    std::mutex m_DeliveryLock;
    std::condition_variable m_Delivered;
    unsigned m_cDelivering = 0;
    bool m_fDetached = false;
};

/** The COM side of a listener: forwards each event to the wrapped listener of type T. */
template <class T, class TParam>
class ListenerImpl : public com::ComObjectRoot, public IEventListener
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {
            com::interfaceEntry<ListenerImpl, IEventListener>(),
            com::interfaceEntry<ListenerImpl, IDispatch, IEventListener>(),
            com::aggregateEntry<ListenerImpl, IMarshal>([](ListenerImpl *p) { return p->m_pFreeThreadedMarshaler; }),
        };
        return s_aMap;
    }

    HRESULT FinalConstruct() noexcept
    {
        return CoCreateFreeThreadedMarshaler(static_cast<IEventListener *>(this), &m_pFreeThreadedMarshaler);
    }
    void FinalRelease() noexcept
    {
        if (m_pListener)
        {
            m_pListener->uninit();
            delete m_pListener;
            m_pListener = nullptr;
        }
        if (m_pFreeThreadedMarshaler)
        {
            m_pFreeThreadedMarshaler->Release();
            m_pFreeThreadedMarshaler = nullptr;
        }
    }

    /** Takes the listener over and initialises it with the parameter. */
    HRESULT init(T *pListener, TParam param)
    {
        m_pListener = pListener;
        return m_pListener->init(param);
    }
    T *getWrapped() const noexcept { return m_pListener; }

    HRESULT GetTypeInfoCount(UINT *pcInfo) override
    {
        if (!pcInfo)
            return E_POINTER;
        *pcInfo = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT iInfo, LCID, ITypeInfo **ppInfo) override
    {
        if (!ppInfo)
            return E_POINTER;
        *ppInfo = nullptr;
        if (iInfo != 0)
            return DISP_E_BADINDEX;
        return E_NOTIMPL; /* no type library on this platform */
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) override
    {
        return E_NOTIMPL;
    }

    HRESULT HandleEvent(IEvent *aEvent) override
    {
        KQuilEventType const enmType = CEvent(aEvent).GetType(); /* 0 when the read fails */
        return m_pListener ? m_pListener->HandleEvent(enmType, aEvent) : S_OK;
    }

private:
    T *m_pListener = nullptr;
    IUnknown *m_pFreeThreadedMarshaler = nullptr;
};

using UIMainEventListenerImpl = CComObject<ListenerImpl<UIMainEventListener, QObject *>>;

/**
 * Makes a listener pair (the COM object and a new UIMainEventListener initialised with pParent)
 * and registers it as an active listener for the types with the root's event source. Returns
 * the wrapper to unregister later and, in *ppWrapped, the listener whose signals to connect;
 * an empty wrapper and null when the object could not be made.
 */
CEventListener registerMainEventListener(const CQuillstone &root, const QVector<KQuilEventType> &types,
                                         QObject *pParent, UIMainEventListener **ppWrapped);
