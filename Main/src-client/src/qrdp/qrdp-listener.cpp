// QRDPConsoleListener: the glue's handler on the console's event source for the pointer
// shape (43), the mouse capabilities (44) and the keyboard LEDs (45), through the console
// library's listener.
#include "qrdp-internal.h"

#include "../console-listener.h"

#include <glue/com-ptr.h>
#include <glue/safearray.h>

#include <QuilAPI.h>

// Passes guest state changes from the console's event source on to the remote display server.
// qrdpListenerCreate hands handleEvent and the server, as its owner pointer, to the console
// library's listener, and qrdpListenerDetach ends that link. LED and mouse capability events just
// update flags on the server object, while a pointer event goes through onMousePointerShapeChange,
// which converts the shape and sends it on or hides the pointer.
struct QRDPConsoleListener
{
    static HRESULT handleEvent(void *pvOwner, QuilEventType enmType, IEvent *aEvent);
    static void onMousePointerShapeChange(ConsoleQRDPServer *pThis, bool fVisible, bool fAlpha, uint32_t xHot,
                                          uint32_t yHot, uint32_t uWidth, uint32_t uHeight, const uint8_t *pu8Shape,
                                          size_t cbShape);
};

// Pixels with a non-zero size are converted and sent, whatever fVisible says. With no pixels, the
// pointer is hidden if fVisible is false; an empty shape that is still visible changes nothing.
void QRDPConsoleListener::onMousePointerShapeChange(ConsoleQRDPServer *pThis, bool fVisible, bool fAlpha,
                                                    uint32_t xHot, uint32_t yHot, uint32_t uWidth, uint32_t uHeight,
                                                    const uint8_t *pu8Shape, size_t cbShape)
{
    if (pu8Shape && cbShape && uWidth && uHeight)
    {
        // Left uninitialised because the conversion fills the whole record before it returns true.
        // When it refuses a shape, for example one wider than 8192 pixels, nothing is sent.
        QRDECOLORPOINTER pointer;
        if (qrdpConvertPointerShape(fAlpha, xHot, yHot, uWidth, uHeight, pu8Shape, cbShape, &pointer))
            pThis->MousePointerColor(&pointer);
    }
    else if (!cbShape && !fVisible)
        pThis->MousePointerHide();
}

// Returns S_OK even for unknown types and failed interface queries, so a bad event is dropped
// without an error to the event source.
HRESULT QRDPConsoleListener::handleEvent(void *pvOwner, QuilEventType enmType, IEvent *aEvent)
{
    ConsoleQRDPServer *pThis = static_cast<ConsoleQRDPServer *>(pvOwner);
    switch (enmType)
    {
        case QuilEventType_OnKeyboardLedsChanged:
        {
            ComPtr<IKeyboardLedsChangedEvent> pEvent;
            if (FAILED(aEvent->QueryInterface(comIIDOf<IKeyboardLedsChangedEvent>(),
                                              reinterpret_cast<void **>(pEvent.asOutParam()))))
                break;
            BOOL fNumLock = FALSE, fCapsLock = FALSE, fScrollLock = FALSE;
            pEvent->get_NumLock(&fNumLock);
            pEvent->get_CapsLock(&fCapsLock);
            pEvent->get_ScrollLock(&fScrollLock);
            // Compared with the client's state, not the guest's previous one. If the client has
            // Num Lock on and the guest reports it off, the counter is set to 2; if they agree, it
            // keeps its value. Scroll Lock has no such counter.
            if (pThis->mfClientNumLock != bool(fNumLock))
                pThis->mcNumLockAdaptions = 2;
            if (pThis->mfClientCapsLock != bool(fCapsLock))
                pThis->mcCapsLockAdaptions = 2;
            pThis->mfGuestNumLock = bool(fNumLock);
            pThis->mfGuestCapsLock = bool(fCapsLock);
            pThis->mfGuestScrollLock = bool(fScrollLock);
            break;
        }
        case QuilEventType_OnMouseCapabilityChanged:
        {
            ComPtr<IMouseCapabilityChangedEvent> pEvent;
            if (FAILED(aEvent->QueryInterface(comIIDOf<IMouseCapabilityChangedEvent>(),
                                              reinterpret_cast<void **>(pEvent.asOutParam()))))
                break;
            BOOL fAbsolute = FALSE;
            pEvent->get_SupportsAbsolute(&fAbsolute);
            pThis->mfGuestSupportsAbsolute = bool(fAbsolute);
            break;
        }
        case QuilEventType_OnMousePointerShapeChanged:
        {
            ComPtr<IMousePointerShapeChangedEvent> pEvent;
            if (FAILED(aEvent->QueryInterface(comIIDOf<IMousePointerShapeChangedEvent>(),
                                              reinterpret_cast<void **>(pEvent.asOutParam()))))
                break;
            BOOL fVisible = FALSE, fAlpha = FALSE;
            ULONG xHot = 0, yHot = 0, cx = 0, cy = 0;
            pEvent->get_Visible(&fVisible);
            pEvent->get_Alpha(&fAlpha);
            pEvent->get_Xhot(&xHot);
            pEvent->get_Yhot(&yHot);
            pEvent->get_Width(&cx);
            pEvent->get_Height(&cy);
            // Owns the pixel bytes until the case ends, so the raw pointer passed below must not
            // be kept beyond the call.
            com::SafeArray<BYTE> shape;
            pEvent->get_Shape(shape.outParam());
            onMousePointerShapeChange(pThis, fVisible, fAlpha, xHot, yHot, cx, cy, shape.raw(), shape.size());
            break;
        }
        default:
            break;
    }
    return S_OK;
}

// On failure *ppListener is left untouched. On success the caller gets a reference of its own,
// since the local ComPtr drops its reference on return.
HRESULT qrdpListenerCreate(ConsoleQRDPServer *pThis, IEventListener **ppListener)
{
    ComPtr<IEventListener> pListener;
    HRESULT const hrc = ConsoleEventListener::create(QRDPConsoleListener::handleEvent, pThis, pListener);
    if (FAILED(hrc))
        return hrc;
    *ppListener = pListener;
    (*ppListener)->AddRef();
    return S_OK;
}

void qrdpListenerDetach(IEventListener *pListener)
{
    ConsoleEventListener::detach(pListener);
}
