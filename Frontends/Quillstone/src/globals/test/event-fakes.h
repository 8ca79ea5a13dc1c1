// Events for the listener's tests: a plain event of any type (its typed interfaces missing,
// so typed wrappers come out null) and fakes of the types whose attributes the tests read.
#pragma once

#include "fake-api.h"

#include <string>
#include <vector>

namespace fakeevents {

// The length is passed explicitly, so an empty string still gives an allocated, empty BSTR rather
// than null. The new string belongs to the caller of the getter that hands it out.
inline BSTR bstrOf(const std::u16string &str)
{
    return SysAllocStringLen(str.data(), static_cast<UINT>(str.size()));
}

/** The event base of every fake: type and, for vetoable events, the vetoes. */
template <class Self, class NotImpl, class I, class... Chain>
class Event : public com::ComObjectRoot, public NotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {
            com::interfaceEntry<Self, I>(),
            com::interfaceEntry<Self, Chain, I>()...,
        };
        return s_aMap;
    }
    QuilEventType enmType = QuilEventType_Invalid;
    // Filled only by the fakes that override AddVeto, one entry per call, so its size tells how
    // many vetoes arrived.
    std::vector<std::u16string> vetoes;

    HRESULT get_Type(QuilEventType *aType) override
    {
        *aType = enmType;
        return S_OK;
    }
};

// Chain is empty here, so the map holds IEvent alone and a query for a typed interface finds no
// entry, whatever enmType says.
class Plain : public Event<Plain, quilapifake::IEventNotImpl, IEvent>
{
};

class ExtraDataCanChange
    : public Event<ExtraDataCanChange, quilapifake::IExtraDataCanChangeEventNotImpl, IExtraDataCanChangeEvent,
                   IVetoEvent, IEvent>
{
public:
    // Strings that a test leaves unset are delivered as empty attributes, not as errors.
    std::u16string strId, strKey, strValue;
    HRESULT get_MachineId(BSTR *a) override { *a = bstrOf(strId); return S_OK; }
    HRESULT get_Key(BSTR *a) override { *a = bstrOf(strKey); return S_OK; }
    HRESULT get_Value(BSTR *a) override { *a = bstrOf(strValue); return S_OK; }
    HRESULT AddVeto(BSTR aReason) override
    {
        // A null reason is stored as an empty string, because building a u16string from null is
        // undefined; the call is still counted.
        vetoes.emplace_back(aReason ? std::u16string(aReason) : std::u16string());
        return S_OK;
    }
};

class ExtraDataChanged
    : public Event<ExtraDataChanged, quilapifake::IExtraDataChangedEventNotImpl, IExtraDataChangedEvent, IEvent>
{
public:
    std::u16string strId, strKey, strValue;
    HRESULT get_MachineId(BSTR *a) override { *a = bstrOf(strId); return S_OK; }
    HRESULT get_Key(BSTR *a) override { *a = bstrOf(strKey); return S_OK; }
    HRESULT get_Value(BSTR *a) override { *a = bstrOf(strValue); return S_OK; }
};

class MachineStateChanged
    : public Event<MachineStateChanged, quilapifake::IMachineStateChangedEventNotImpl, IMachineStateChangedEvent,
                   IMachineEvent, IEvent>
{
public:
    HRESULT get_MachineId(BSTR *a) override { *a = bstrOf(u"m1"); return S_OK; }
    HRESULT get_State(MachineState *a) override { *a = MachineState_Paused; return S_OK; }
};

class MousePointerShapeChanged
    : public Event<MousePointerShapeChanged, quilapifake::IMousePointerShapeChangedEventNotImpl,
                   IMousePointerShapeChangedEvent, IEvent>
{
public:
    // Independent of the fixed 16x8 size below, so a test may send three bytes, or none, for the
    // same pointer.
    std::vector<BYTE> shape;
    HRESULT get_Visible(BOOL *a) override { *a = TRUE; return S_OK; }
    HRESULT get_Alpha(BOOL *a) override { *a = FALSE; return S_OK; }
    HRESULT get_Xhot(ULONG *a) override { *a = 3; return S_OK; }
    HRESULT get_Yhot(ULONG *a) override { *a = 4; return S_OK; }
    HRESULT get_Width(ULONG *a) override { *a = 16; return S_OK; }
    HRESULT get_Height(ULONG *a) override { *a = 8; return S_OK; }
    HRESULT get_Shape(SAFEARRAY **a) override
    {
        // The bytes are copied into a new array that detachTo hands to the caller, while shape
        // keeps its own. With an empty shape the loop does not run and an array of no elements
        // goes out.
        com::SafeArray<BYTE> arr(shape.size());
        for (size_t i = 0; i < shape.size(); ++i)
            arr[i] = shape[i];
        arr.detachTo(a);
        return S_OK;
    }
};

class KeyboardLedsChanged
    : public Event<KeyboardLedsChanged, quilapifake::IKeyboardLedsChangedEventNotImpl, IKeyboardLedsChangedEvent, IEvent>
{
public:
    HRESULT get_NumLock(BOOL *a) override { *a = TRUE; return S_OK; }
    HRESULT get_CapsLock(BOOL *a) override { *a = FALSE; return S_OK; }
    // True, but not 1: a listener that compared with TRUE would take this lock for off. The test
    // expects "Leds(1,0,1)".
    HRESULT get_ScrollLock(BOOL *a) override { *a = 7; return S_OK; }
};

class RuntimeError : public Event<RuntimeError, quilapifake::IRuntimeErrorEventNotImpl, IRuntimeErrorEvent, IEvent>
{
public:
    HRESULT get_Fatal(BOOL *a) override { *a = TRUE; return S_OK; }
    HRESULT get_Id(BSTR *a) override { *a = bstrOf(u"BadThing"); return S_OK; }
    HRESULT get_Message(BSTR *a) override { *a = bstrOf(u"went wrong"); return S_OK; }
};

class CanShowWindow
    : public Event<CanShowWindow, quilapifake::ICanShowWindowEventNotImpl, ICanShowWindowEvent, IVetoEvent, IEvent>
{
public:
    HRESULT AddVeto(BSTR aReason) override
    {
        vetoes.emplace_back(aReason ? std::u16string(aReason) : std::u16string());
        return S_OK;
    }
};

class ShowWindow : public Event<ShowWindow, quilapifake::IShowWindowEventNotImpl, IShowWindowEvent, IEvent>
{
public:
    // Starts at a value no test handler gives, so that reading 0 afterwards proves that put_WinId
    // was called.
    LONG64 winId = -1;
    HRESULT get_WinId(LONG64 *a) override { *a = winId; return S_OK; }
    HRESULT put_WinId(LONG64 a) override { winId = a; return S_OK; }
};

/** A new event of class T and type enmType with one reference for the caller. */
template <class T>
fakeapi::Object<T> *make(QuilEventType enmType)
{
    // The caller's single reference is normally given back by the test fixture's deliver(); a
    // caller that still needs the event afterwards has to take another one first.
    fakeapi::Object<T> *p = fakeapi::make<T>();
    p->enmType = enmType;
    return p;
}

} // namespace fakeevents
