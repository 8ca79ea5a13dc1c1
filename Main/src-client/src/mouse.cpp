// The console's mouse: MouseT's logic over the console's side (a component object of the
// console, its display and integration device, a GuestMouse event per call).
#include <client/mouse.h>

#include "mouse-impl.h"

#include <client/console.h>
#include <client/display.h>
#include <client/vmmdev.h>

#include <main/event-desc.h>
#include <main/event-source.h>

#include <glue/result-codes.h>

#include <com/object.h>

namespace {

/** The API's button bits as the devices take them; the wheel bits travel as dz and dw. */
uint32_t mouseButtonsToDevice(LONG fButtonState)
{
    uint32_t fButtons = 0;
    if (fButtonState & MouseButtonState_LeftButton)
        fButtons |= PDMIMOUSEPORT_BUTTON_LEFT;
    if (fButtonState & MouseButtonState_RightButton)
        fButtons |= PDMIMOUSEPORT_BUTTON_RIGHT;
    if (fButtonState & MouseButtonState_MiddleButton)
        fButtons |= PDMIMOUSEPORT_BUTTON_MIDDLE;
    if (fButtonState & MouseButtonState_XButton1)
        fButtons |= 0x08;
    if (fButtonState & MouseButtonState_XButton2)
        fButtons |= 0x10;
    return fButtons;
}

} // namespace

template class MouseT<ConsoleMouseBase>;

ConsoleMouseBase::ConsoleMouseBase() = default;
ConsoleMouseBase::~ConsoleMouseBase() = default;

HRESULT ConsoleMouseBase::init(Console *aParent)
{
    HRESULT hrc = ConsoleChild<quilapifake::IMouseNotImpl>::init(aParent);
    if (FAILED(hrc))
    {
        if (!aParent)
            reportAssertion("parent", __FILE__, __LINE__, "Mouse::init");
        return hrc;
    }
    hrc = mEventSource.createObject();
    if (SUCCEEDED(hrc))
        hrc = mEventSource->init();
    if (SUCCEEDED(hrc))
    {
        mpMouseEvent = std::make_unique<EventDesc>();
        hrc = mpMouseEvent->init(mEventSource, QuilEventType_OnGuestMouse, FALSE, 0, 0, 0, 0, 0);
    }
    return hrc;
}

void ConsoleMouseBase::uninit()
{
    mpMouseEvent.reset();
    if (mEventSource)
        mEventSource->uninit();
    mEventSource.setNull();
    ConsoleChild<quilapifake::IMouseNotImpl>::uninit();
}

HRESULT ConsoleMouseBase::get_EventSource(IEventSource **aEventSource)
{
    if (HRESULT const hrc = outPointerCheck(aEventSource, "aEventSource"); FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    IEventSource *pSource = mEventSource;
    if (pSource)
        pSource->AddRef();
    *aEventSource = pSource;
    return S_OK;
}

Display *ConsoleMouseBase::display()
{
    Console *pConsole = parent();
    return pConsole ? pConsole->getDisplay() : nullptr;
}

PDMIVMMDEVPORT *ConsoleMouseBase::vmmDevPort()
{
    Console *pConsole = parent();
    VMMDev *pVMMDev = pConsole ? pConsole->getVMMDev() : nullptr;
    return pVMMDev ? pVMMDev->getPort() : nullptr;
}

void ConsoleMouseBase::onCapabilityChange(bool fAbsolute, bool fRelative, bool fNeedsHostCursor)
{
    if (Console *pConsole = parent())
        pConsole->onMouseCapabilityChange(fAbsolute, fRelative, fNeedsHostCursor);
}

void ConsoleMouseBase::fireMouseEvent(bool fAbsolute, LONG x, LONG y, LONG dz, LONG dw, LONG fButtons)
{
    // Events with buttons are never merged: each gets an object of its own.
    if (fButtons != 0)
    {
        EventDesc evDesc;
        if (SUCCEEDED(evDesc.init(mEventSource, QuilEventType_OnGuestMouse, BOOL(fAbsolute), x, y, dz, dw, fButtons)))
            evDesc.fire(0);
        return;
    }
    util::AutoWriteLock alock(this);
    if (mpMouseEvent
        && SUCCEEDED(mpMouseEvent->reinit(QuilEventType_OnGuestMouse, BOOL(fAbsolute), x, y, dz, dw, fButtons)))
        mpMouseEvent->fire(0);
}

uint32_t ConsoleMouseBase::buttonsToDevice(LONG fButtonState)
{
    return mouseButtonsToDevice(fButtonState);
}

HRESULT ConsoleMouseBase::deviceError(int vrc)
{
    return setError(QUIL_E_RUNTIME_ERROR, "Could not send the mouse event to the virtual mouse (%Rrc)", vrc);
}

HRESULT ConsoleMouseBase::assertionFailed(const char *pszExpr, const char *pszFile, int iLine, const char *pszFunction)
{
    return reportAssertion(pszExpr, pszFile, iLine, pszFunction);
}
