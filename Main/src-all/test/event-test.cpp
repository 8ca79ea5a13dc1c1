// The event system in one process: event objects, the generated event classes and their
// factory, the source with active and passive listeners, and the aggregator.
#include "event-test-support.h"

#include <main/event-listeners.h>
#include <main/quil-event.h>

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <com/marshal.h>

#include <set>
#include <thread>

namespace {

/** Default values for every attribute of aType (null strings, interfaces and arrays; 0). */
std::vector<EventArg> defaultArgs(QuilEventType aType)
{
    // Follows the type's attribute table, so the list has the length and order that initV expects.
    // A type without an entry gives an empty list.
    std::vector<EventArg> aArgs;
    if (EventTypeInfo const *pInfo = eventTypeInfo(aType))
        for (EventAttrKind enmKind : pInfo->attrs)
        {
            if (enmKind == EventAttrKind::Int32 || enmKind == EventAttrKind::Int64)
                aArgs.emplace_back(0);
            else
                aArgs.emplace_back(nullptr);
        }
    return aArgs;
}

/** Builds an event of aType with default values on pSource and fires it. */
HRESULT fireType(IEventSource *pSource, int aType, LONG aTimeout = 0, BOOL *pfProcessed = nullptr)
{
    // The descriptor ends with this function, so afterwards the event lives on just where a queue
    // or listener holds it. The result is that of the firing; a failed build is reported by the
    // expectation.
    EventDesc evDesc;
    auto const aArgs = defaultArgs(QuilEventType(aType));
    EXPECT_EQ(evDesc.initV(pSource, QuilEventType(aType), aArgs), S_OK);
    return evDesc.fire(aTimeout, pfProcessed);
}

ComPtr<IEvent> makeEvent(IEventSource *pSource, int aType)
{
    EventDesc evDesc;
    auto const aArgs = defaultArgs(QuilEventType(aType));
    EXPECT_EQ(evDesc.initV(pSource, QuilEventType(aType), aArgs), S_OK);
    // event() gives a plain pointer. The ComPtr result takes its reference before evDesc is
    // destroyed, which keeps the event alive for the caller.
    return evDesc.event();
}

int typeOf(IEvent *pEvent)
{
    QuilEventType enmType = QuilEventType_Invalid;
    pEvent->get_Type(&enmType);
    return enmType;
}

BOOL waitProcessed(IEvent *pEvent, LONG aTimeout)
{
    // 7 is neither TRUE nor FALSE, so a result that was never written fails a check for FALSE or a
    // comparison with TRUE.
    BOOL f = 7;
    EXPECT_EQ(pEvent->WaitProcessed(aTimeout, &f), S_OK);
    return f;
}

ComPtr<IEventListener> passiveListener(EventSource *pSource, std::initializer_list<int32_t> interests)
{
    // The source makes the listener object and keeps its queue; events are fetched with GetEvent.
    // With an interest in OnEventSourceChanged the queue starts with the listener's own
    // registration, which callers have to drain or count.
    ComPtr<IEventListener> pListener;
    EXPECT_EQ(pSource->CreateListener(pListener.asOutParam()), S_OK);
    EXPECT_EQ(pSource->RegisterListener(pListener, TestArray(interests), FALSE), S_OK);
    return pListener;
}

/** Every event queued for a passive listener now, in order. */
std::vector<ComPtr<IEvent>> drain(IEventSource *pSource, IEventListener *pListener)
{
    std::vector<ComPtr<IEvent>> aEvents;
    for (;;)
    {
        ComPtr<IEvent> pEvent;
        EXPECT_EQ(pSource->GetEvent(pListener, 0, pEvent.asOutParam()), S_OK);
        // Timeout 0 makes an empty queue show as S_OK with a null event, the end of the loop.
        // Draining does not acknowledge: a waitable event stays pending until EventProcessed is
        // called for it.
        if (pEvent.isNull())
            return aEvents;
        aEvents.push_back(pEvent);
    }
}

// Event objects

TEST(QuilEvent, NonWaitableEventIsProcessedFromTheStart)
{
    auto pSource = newEventSource();
    ComPtr<IEvent> pEvent = makeEvent(pSource, QuilEventType_OnMachineStateChanged);
    BOOL fWaitable = TRUE;
    EXPECT_EQ(pEvent->get_Waitable(&fWaitable), S_OK);
    EXPECT_FALSE(fWaitable);
    EXPECT_TRUE(waitProcessed(pEvent, 0));
    EXPECT_TRUE(waitProcessed(pEvent, 100));
    EXPECT_EQ(pEvent->SetProcessed(), S_OK);
    // An unlimited wait would hang here if the event were not processed already. SetProcessed
    // before it is accepted and changes nothing.
    EXPECT_TRUE(waitProcessed(pEvent, -1));
}

TEST(QuilEvent, WaitableEventWakesEveryWaiterOnce)
{
    auto pSource = newEventSource();
    ComObjPtr<QuilEvent> pEvent;
    // Built directly and not through EventDesc, so that init can be tried with a null source. The
    // refused init leaves the object fit for a second one.
    ASSERT_EQ(pEvent.createObject<com::NoLock>(), S_OK);
    EXPECT_EQ(pEvent->init(nullptr, QuilEventType_OnEventSourceChanged, TRUE), E_INVALIDARG);
    ASSERT_EQ(pEvent->init(pSource, QuilEventType_OnEventSourceChanged, TRUE), S_OK);

    // Timeout 0 polls and 20 waits and gives up. Both calls succeed and report FALSE, as
    // waitProcessed also checks for S_OK.
    EXPECT_FALSE(waitProcessed(pEvent, 0));
    EXPECT_FALSE(waitProcessed(pEvent, 20));
    std::atomic<int> cTrue{0};
    std::vector<std::thread> aWaiters;
    for (int i = 0; i < 3; i++)
        aWaiters.emplace_back([&] { cTrue += waitProcessed(pEvent, -1) == TRUE; });
    // Lets the three threads reach their wait. A thread that is late finds the event processed, so
    // the count is 3 either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pEvent->SetProcessed(), S_OK);
    EXPECT_EQ(pEvent->SetProcessed(), S_OK);
    for (auto &t : aWaiters)
        t.join();
    EXPECT_EQ(cTrue, 3);
    // The processed state stays set; it is not a pulse that a later waiter could miss.
    EXPECT_TRUE(waitProcessed(pEvent, -1));

    // Uninit leaves it usable, processed, without type or source.
    pEvent->uninit();
    pEvent->uninit();
    EXPECT_EQ(typeOf(pEvent), 0);
    ComPtr<IEventSource> pGot;
    EXPECT_EQ(pEvent->get_Source(pGot.asOutParam()), S_OK);
    EXPECT_TRUE(pGot.isNull());
    EXPECT_TRUE(waitProcessed(pEvent, -1));
}

TEST(QuilEvent, ArgumentErrors)
{
    auto pSource = newEventSource();
    ComPtr<IEvent> pEvent = makeEvent(pSource, QuilEventType_OnMachineStateChanged);
    // A null pointer gives E_INVALIDARG in these three methods, while the bad address passed to
    // get_Source gives E_POINTER. The error text belongs to the thread's last call, so it is read
    // before the next one.
    EXPECT_EQ(pEvent->get_Type(nullptr), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aType is NULL");
    EXPECT_EQ(pEvent->get_Waitable(nullptr), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aWaitable is NULL");
    EXPECT_EQ(pEvent->WaitProcessed(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aResult is NULL");
    // 0x10 is not null but no usable address. The call must refuse it without writing there, and
    // the text shows the pointer in 16 hex digits.
    EXPECT_EQ(pEvent->get_Source(reinterpret_cast<IEventSource **>(0x10)), E_POINTER);
    EXPECT_EQ(lastErrorText(), "Output argument aSource points to invalid memory location (0000000000000010)");
}

TEST(QuilEvent, VetoReasonsKeepTheirOrderAndNullReasonsOnlyVeto)
{
    auto pSource = newEventSource();
    ComObjPtr<QuilVetoEvent> pVeto;
    ASSERT_EQ(pVeto.createObject<com::NoLock>(), S_OK);
    // This init takes no waitable flag: a veto event reports itself waitable, since the one who
    // fires it needs the answers.
    ASSERT_EQ(pVeto->init(pSource, QuilEventType_OnCanShowWindow), S_OK);
    BOOL f = TRUE;
    EXPECT_EQ(pVeto->get_Waitable(&f), S_OK);
    EXPECT_TRUE(f);
    EXPECT_EQ(pVeto->IsVetoed(&f), S_OK);
    EXPECT_FALSE(f);

    // The flag and the list of reasons are separate. After a null reason the event is vetoed and
    // the list still has 0 entries.
    EXPECT_EQ(pVeto->AddVeto(nullptr), S_OK);
    EXPECT_EQ(pVeto->IsVetoed(&f), S_OK);
    EXPECT_TRUE(f);
    SAFEARRAY *psa = nullptr;
    EXPECT_EQ(pVeto->GetVetos(&psa), S_OK);
    {
        // The wrapper's scope ends before the array is destroyed, so it never refers to a freed
        // array.
        com::SafeArray<BSTR> aReasons(psa);
        EXPECT_EQ(aReasons.size(), 0u);
    }
    SafeArrayDestroy(psa);

    // An empty string counts as a reason, unlike null. After three vetoes the list therefore has 2
    // entries, "" and "busy", in the order they were added.
    EXPECT_EQ(pVeto->AddVeto(com::Bstr(u"").raw()), S_OK);
    EXPECT_EQ(pVeto->AddVeto(com::Bstr("busy").raw()), S_OK);
    EXPECT_EQ(pVeto->GetVetos(&psa), S_OK);
    {
        com::SafeArray<BSTR> aReasons(psa);
        ASSERT_EQ(aReasons.size(), 2u);
        EXPECT_EQ(str(aReasons[0]), "");
        EXPECT_NE(aReasons[0], nullptr);
        EXPECT_EQ(str(aReasons[1]), "busy");
    }
    SafeArrayDestroy(psa);
    EXPECT_EQ(pVeto->GetVetos(nullptr), E_POINTER);

    // IEvent is the identity and reports no error information; the rest do.
    EXPECT_EQ(pVeto->InterfaceSupportsErrorInfo(IID_IEvent), S_FALSE);
    EXPECT_EQ(pVeto->InterfaceSupportsErrorInfo(IID_IVetoEvent), S_OK);
    EXPECT_EQ(pVeto->InterfaceSupportsErrorInfo(IID_IDispatch), S_OK);
    EXPECT_EQ(pVeto->InterfaceSupportsErrorInfo(IID_IMarshal), S_OK);
}

// Generated event classes and the factory

TEST(EventClasses, SnapshotTakenEventInterfaces)
{
    auto pSource = newEventSource();
    ComPtr<IEvent> pEvent = makeEvent(pSource, QuilEventType_OnSnapshotTaken);
    ComPtr<ISupportErrorInfo> pSupport(static_cast<IEvent *>(pEvent));
    ASSERT_TRUE(pSupport.isNotNull());
    // The chain runs from the most derived interface to its bases. Each is available and supports
    // error information, except ISupportErrorInfo, which is available but answers S_FALSE for
    // itself.
    for (IID const *piid : {&IID_ISnapshotTakenEvent, &IID_ISnapshotEvent, &IID_IMachineEvent, &IID_IEvent,
                            &IID_IDispatch, &IID_IMarshal, &IID_ISupportErrorInfo})
    {
        IUnknown *pUnk = nullptr;
        EXPECT_EQ(pEvent->QueryInterface(*piid, reinterpret_cast<void **>(&pUnk)), S_OK);
        // A successful QueryInterface added a reference that has to be given back.
        if (pUnk)
            pUnk->Release();
        EXPECT_EQ(pSupport->InterfaceSupportsErrorInfo(*piid), *piid == IID_ISupportErrorInfo ? S_FALSE : S_OK);
    }
    IUnknown *pUnk = nullptr;
    EXPECT_EQ(pEvent->QueryInterface(IID_IVetoEvent, reinterpret_cast<void **>(&pUnk)), E_NOINTERFACE);
    EXPECT_EQ(pSupport->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
    EXPECT_EQ(pSupport->InterfaceSupportsErrorInfo(IID_IVetoEvent), S_FALSE);
}

TEST(EventClasses, AttributeValuesAsTheyAreKept)
{
    auto pSource = newEventSource();
    EventDesc evDesc;

    // Strings: a null or empty value reads as "".
    ASSERT_EQ(evDesc.init(pSource, QuilEventType_OnGuestPropertyChanged, u"vm-1", u"name", u"", nullptr), S_OK);
    ComPtr<IGuestPropertyChangedEvent> pProp(evDesc.event());
    ASSERT_TRUE(pProp.isNotNull());
    com::Bstr bstr;
    EXPECT_EQ(pProp->get_MachineId(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "vm-1");
    EXPECT_EQ(pProp->get_Flags(bstr.asOutParam()), S_OK);
    // The null given for the flags comes back as an allocated empty string, so a reader need not
    // check for null.
    EXPECT_NE(bstr.raw(), nullptr);
    EXPECT_EQ(str(bstr), "");
    // An attribute getter accepts a null output and does nothing, unlike get_Type and
    // get_Waitable.
    EXPECT_EQ(pProp->get_Value(nullptr), S_OK);

    // A 64-bit window id keeps 64 bits; a 32-bit attribute takes the low 32 of a wide value.
    ASSERT_EQ(evDesc.init(pSource, QuilEventType_OnShowWindow, int64_t(0x123456789a)), S_OK);
    LONG64 winId = 0;
    EXPECT_EQ(ComPtr<IShowWindowEvent>(evDesc.event())->get_WinId(&winId), S_OK);
    EXPECT_EQ(winId, 0x123456789a);
    // 0x700000005 has 7 in its high half and 5 in its low half; the 32-bit state reads as 5.
    ASSERT_EQ(evDesc.init(pSource, QuilEventType_OnStateChanged, int64_t(0x700000005)), S_OK);
    MachineState enmState = MachineState_Null;
    EXPECT_EQ(ComPtr<IStateChangedEvent>(evDesc.event())->get_State(&enmState), S_OK);
    EXPECT_EQ(enmState, 5);

    // Arrays: bytes travel as VT_I1; a VT_UI1 array is taken as empty.
    for (VARTYPE vt : {VARTYPE(VT_I1), VARTYPE(VT_UI1)})
    {
        TestArray aShape({1, 2, 3}, vt);
        ASSERT_EQ(evDesc.init(pSource, QuilEventType_OnMousePointerShapeChanged, TRUE, FALSE, 1u, 2u, 3u, 4u,
                              static_cast<SAFEARRAY *>(aShape)),
                  S_OK);
        SAFEARRAY *psa = nullptr;
        EXPECT_EQ(ComPtr<IMousePointerShapeChangedEvent>(evDesc.event())->get_Shape(&psa), S_OK);
        VARTYPE vtGot = VT_EMPTY;
        SafeArrayGetVartype(psa, &vtGot);
        EXPECT_EQ(vtGot, VT_I1);
        com::SafeArray<BYTE> aGot(psa);
        // The same three bytes give 3 elements as VT_I1 and 0 as VT_UI1. The vartype read back is
        // VT_I1 in both cases.
        EXPECT_EQ(aGot.size(), vt == VT_I1 ? 3u : 0u);
        // The array from get_Shape is the caller's to destroy. The wrapper lets go of it first, as
        // it outlives the destruction here.
        aGot.setNull();
        SafeArrayDestroy(psa);
    }

    // Interfaces: null reads as null; a held listener lives as long as the event.
    ASSERT_EQ(evDesc.init(pSource, QuilEventType_OnNetworkAdapterChanged, nullptr), S_OK);
    ComPtr<INetworkAdapter> pAdapter;
    EXPECT_EQ(ComPtr<INetworkAdapterChangedEvent>(evDesc.event())->get_NetworkAdapter(pAdapter.asOutParam()), S_OK);
    EXPECT_TRUE(pAdapter.isNull());

    // An interface value is held by the event, and let go with it.
    auto pHeld = TestListener::create();
    // Taken before the event exists, so the count can be compared both while the event holds the
    // listener and after it is gone.
    ULONG const cRefsBefore = pHeld->refs();
    {
        EventDesc evHeld;
        ASSERT_EQ(evHeld.init(pSource, QuilEventType_OnEventSourceChanged, static_cast<IEventListener *>(pHeld), TRUE),
                  S_OK);
        EXPECT_GT(pHeld->refs(), cRefsBefore);
        // Declared after evHeld and in the same scope, so its own reference is gone too when the
        // count is compared below.
        ComPtr<IEventListener> pGot;
        EXPECT_EQ(ComPtr<IEventSourceChangedEvent>(evHeld.event())->get_Listener(pGot.asOutParam()), S_OK);
        EXPECT_EQ(static_cast<IEventListener *>(pGot), static_cast<IEventListener *>(pHeld));
    }
    EXPECT_EQ(pHeld->refs(), cRefsBefore);

    // Values that do not fit the type are refused and create nothing new.
    IEvent *pBefore = evDesc.event();
    EXPECT_EQ(evDesc.init(pSource, QuilEventType_OnMachineStateChanged, 5, u"x"), E_INVALIDARG);
    EXPECT_EQ(evDesc.init(pSource, QuilEventType_OnMachineStateChanged, u"x"), E_INVALIDARG);
    EXPECT_EQ(evDesc.event(), pBefore);
}

TEST(EventClasses, WaitableAndVetoableByType)
{
    auto pSource = newEventSource();
    struct
    {
        int type;
        bool fWaitable;
        bool fVeto;
    } const aCases[] = {
        {QuilEventType_OnEventSourceChanged, true, false},
        {QuilEventType_OnHostPciDevicePlug, true, false},
        {QuilEventType_OnExtraDataCanChange, true, true},
        {QuilEventType_OnCanShowWindow, true, true},
        {QuilEventType_OnExtraDataChanged, false, false},
    };
    // In this table each vetoable type is waitable, but not the other way round. IVetoEvent can be
    // queried exactly where the table says so.
    for (auto const &c : aCases)
    {
        ComPtr<IEvent> pEvent = makeEvent(pSource, c.type);
        BOOL f = 7;
        EXPECT_EQ(pEvent->get_Waitable(&f), S_OK);
        EXPECT_EQ(f != FALSE, c.fWaitable) << c.type;
        EXPECT_EQ(typeOf(pEvent), c.type);
        ComPtr<IVetoEvent> pVeto(static_cast<IEvent *>(pEvent));
        EXPECT_EQ(pVeto.isNotNull(), c.fVeto) << c.type;
        if (pVeto.isNotNull())
        {
            EXPECT_EQ(pVeto->AddVeto(nullptr), S_OK);
            EXPECT_EQ(pVeto->IsVetoed(&f), S_OK);
            EXPECT_TRUE(f);
        }
    }
}

TEST(EventDesc, TypesWithoutClassAndReuse)
{
    auto pSource = newEventSource();
    auto pListener = TestListener::create();
    ASSERT_EQ(pSource->RegisterListener(pListener, TestArray({QuilEventType_Any}), TRUE), S_OK);
    // The listener asked for everything and so has heard its own registration; the comparison
    // below starts from this count.
    size_t const cBefore = pListener->types().size();
    // These lie just outside 32 to 71, the range of types that have an event class. init accepts
    // them but makes no event, and firing succeeds with nothing delivered.
    for (int type : {31, 72})
    {
        EventDesc evDesc;
        EXPECT_EQ(evDesc.init(pSource, QuilEventType(type)), S_OK);
        EXPECT_EQ(evDesc.source(), static_cast<IEventSource *>(pSource));
        EXPECT_EQ(evDesc.event(), nullptr);
        BOOL fDelivered = TRUE;
        EXPECT_EQ(evDesc.fire(0, &fDelivered), S_OK);
        EXPECT_FALSE(fDelivered);
    }
    EXPECT_EQ(pListener->types().size(), cBefore);

    EventDesc evDesc;
    EXPECT_EQ(evDesc.reinit(QuilEventType_OnGuestMouse, 1, 2, 3, 4, 5, 6), E_FAIL); // nothing held
    ASSERT_EQ(evDesc.init(pSource, QuilEventType_OnGuestMouse, TRUE, 10, 20, 0, 0, 1), S_OK);
    // Holds the first event across the calls below, which shows whether reinit changes that object
    // or makes another.
    ComPtr<IGuestMouseEvent> pMouse(evDesc.event());
    ULONG uGeneration = 0;
    EXPECT_EQ(pMouse->get_Generation(&uGeneration), S_OK);
    EXPECT_EQ(uGeneration, 1u);
    // Another type than the held event's is not an error, but it leaves the event as it was: the
    // generation stays 1.
    EXPECT_EQ(evDesc.reinit(QuilEventType_OnGuestKeyboard, nullptr), S_OK);
    EXPECT_EQ(pMouse->get_Generation(&uGeneration), S_OK);
    EXPECT_EQ(uGeneration, 1u);
    // With the same type the values are replaced in the existing object and its generation goes
    // from 1 to 2. X changes from 10 to 11 and W from 0 to 2.
    EXPECT_EQ(evDesc.reinit(QuilEventType_OnGuestMouse, FALSE, 11, 21, 1, 2, 0), S_OK);
    EXPECT_EQ(pMouse->get_Generation(&uGeneration), S_OK);
    EXPECT_EQ(uGeneration, 2u);
    LONG x = 0, w = 0;
    BOOL fAbsolute = TRUE;
    pMouse->get_X(&x);
    pMouse->get_W(&w);
    pMouse->get_Absolute(&fAbsolute);
    EXPECT_EQ(x, 11);
    EXPECT_EQ(w, 2);
    EXPECT_FALSE(fAbsolute);
    EXPECT_EQ(pMouse->get_X(nullptr), S_OK);
    EXPECT_EQ(evDesc.fire(0), S_OK);
    // Described twice but fired once, so one delivery.
    EXPECT_EQ(pListener->count(QuilEventType_OnGuestMouse), 1);
}

// The event source

TEST(EventSource, InterestValuesSelectTypes)
{
    // Interests 2 to 5 each stand for a group of types, and 71 for itself. 0, 6, 31, 72 and -1
    // name neither a group nor a type with a class and select nothing, without an error.
    struct
    {
        std::initializer_list<int32_t> interests;
        std::set<int> expected;
    } const aCases[] = {
        {{0}, {}},
        {{6}, {}},
        {{31}, {}},
        {{72}, {}},
        {{-1}, {}},
        {{2}, {35, 58}},
        {{3}, {32, 33, 37, 38, 42}},
        {{4}, {39, 40, 41}},
        {{5}, {43, 44, 45}},
        {{45, 45, 5}, {43, 44, 45}}, // selected twice, delivered once
        {{71}, {71}},
    };
    for (auto const &c : aCases)
    {
        // A fresh source for each case, so no listener hears the registrations or events of
        // another case.
        auto pSource = newEventSource();
        auto pListener = TestListener::create();
        ASSERT_EQ(pSource->RegisterListener(pListener, TestArray(c.interests), TRUE), S_OK);
        for (int type = 32; type <= 71; type++)
        {
            // This type is also fired by the source itself on registration, so it is left out
            // here. The check of all forty below includes it.
            if (type != QuilEventType_OnEventSourceChanged)
            {
                EXPECT_EQ(fireType(pSource, type), S_OK);
            }
        }
        auto const aTypes = pListener->types();
        // A multiset keeps repeats. With interests 45, 45, 5 a second delivery of type 45 would
        // make the comparison fail, where a set would hide it.
        std::multiset<int> const got(aTypes.begin(), aTypes.end());
        EXPECT_EQ(got, std::multiset<int>(c.expected.begin(), c.expected.end()));
    }

    // Any selects all forty; an array of another element type selects nothing.
    auto pSource = newEventSource();
    auto pAny = TestListener::create();
    auto pBytes = TestListener::create();
    ASSERT_EQ(pSource->RegisterListener(pAny, TestArray({1}), TRUE), S_OK);
    ASSERT_EQ(pSource->RegisterListener(pBytes, TestArray({1}, VT_UI1), TRUE), S_OK);
    // By now pAny has heard registrations. Subtracting them leaves the fired events, 71 - 32 + 1 =
    // 40.
    size_t const cBefore = pAny->types().size();
    for (int type = 32; type <= 71; type++)
        fireType(pSource, type);
    EXPECT_EQ(pAny->types().size() - cBefore, 40u);
    EXPECT_TRUE(pBytes->types().empty());
}

TEST(EventSource, OwnRegistrationIsAnnouncedButNotOwnRemoval)
{
    auto pSource = newEventSource();
    auto pListener = TestListener::create();
    ASSERT_EQ(pSource->RegisterListener(pListener, TestArray({QuilEventType_OnEventSourceChanged}), TRUE), S_OK);
    // The listener is already in place when its registration is announced, and already out when
    // its removal is, so it hears one event in all.
    EXPECT_EQ(pListener->types(), std::vector<int>{QuilEventType_OnEventSourceChanged});
    ASSERT_EQ(pSource->UnregisterListener(pListener), S_OK);
    EXPECT_EQ(pListener->types().size(), 1u);
    EXPECT_EQ(pSource->UnregisterListener(pListener), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Listener was never registered");
}

TEST(EventSource, UnheardEventsAreProcessed)
{
    auto pSource = newEventSource();
    // One waitable type and one that is not. With no listener there is nobody to wait for, so the
    // waitable one is processed as well.
    for (int type : {QuilEventType_OnEventSourceChanged, QuilEventType_OnMachineStateChanged})
    {
        ComPtr<IEvent> pEvent = makeEvent(pSource, type);
        BOOL fProcessed = FALSE;
        EXPECT_EQ(pSource->FireEvent(pEvent, 0, &fProcessed), S_OK);
        EXPECT_TRUE(fProcessed);
    }
    // A non-waitable event reports processed even while a passive listener still holds it.
    auto pPassive = passiveListener(pSource, {QuilEventType_Any});
    BOOL fProcessed = FALSE;
    EXPECT_EQ(fireType(pSource, QuilEventType_OnMachineStateChanged, 0, &fProcessed), S_OK);
    EXPECT_TRUE(fProcessed);
}

TEST(EventSource, PassiveListenerAcknowledgesWaitableEvents)
{
    auto pSource = newEventSource();
    auto pFirst = passiveListener(pSource, {QuilEventType_OnEventSourceChanged});
    auto pSecond = passiveListener(pSource, {QuilEventType_OnEventSourceChanged});
    // Empties the queues of registration events: the first listener has its own and the second's,
    // the second has its own.
    drain(pSource, pFirst);
    drain(pSource, pSecond);

    ComPtr<IEvent> pEvent = makeEvent(pSource, QuilEventType_OnEventSourceChanged);
    BOOL fProcessed = TRUE;
    // Both listeners owe an acknowledgement. With timeout 0 the firing does not wait for them: it
    // succeeds and reports FALSE.
    EXPECT_EQ(pSource->FireEvent(pEvent, 0, &fProcessed), S_OK);
    EXPECT_FALSE(fProcessed);
    // The same object fired again while it is the newest in the queues is not queued twice.
    EXPECT_EQ(pSource->FireEvent(pEvent, 0, &fProcessed), S_OK);
    auto aFirst = drain(pSource, pFirst);
    ASSERT_EQ(aFirst.size(), 1u);
    EXPECT_EQ(static_cast<IEvent *>(aFirst[0]), static_cast<IEvent *>(pEvent));
    // The first of two acknowledgements. The event stays unprocessed until the second listener has
    // given its own.
    EXPECT_EQ(pSource->EventProcessed(pFirst, pEvent), S_OK);
    EXPECT_FALSE(waitProcessed(pEvent, 0));
    EXPECT_EQ(drain(pSource, pSecond).size(), 1u);
    EXPECT_EQ(pSource->EventProcessed(pSecond, pEvent), S_OK);
    EXPECT_TRUE(waitProcessed(pEvent, 0));
    // A listener's acknowledgement counts once. After it the event is no longer pending for that
    // listener, so it is unknown.
    EXPECT_EQ(pSource->EventProcessed(pSecond, pEvent), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Unknown event");

    // A non-waitable event needs no acknowledgement.
    EXPECT_EQ(pSource->EventProcessed(pSecond, makeEvent(pSource, 32)), S_OK);

    // GetEvent waits for an event fired on another thread.
    std::thread firer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fireType(pSource, QuilEventType_OnEventSourceChanged);
    });
    ComPtr<IEvent> pGot;
    // A null event is no failure, so the call is repeated, up to 100 times. The queue was drained
    // above, so what arrives is the event from the other thread.
    for (int i = 0; i < 100 && pGot.isNull(); i++)
        EXPECT_EQ(pSource->GetEvent(pFirst, 1000, pGot.asOutParam()), S_OK);
    firer.join();
    ASSERT_TRUE(pGot.isNotNull());
    EXPECT_EQ(typeOf(pGot), QuilEventType_OnEventSourceChanged);
}

// Stands in for the source's clock, so that idle time can pass without waiting. It is global
// because testClock is passed as a plain function and cannot capture.
uint64_t g_msNow = 1000;
uint64_t testClock()
{
    return g_msNow;
}

TEST(EventSource, FullPassiveQueueDropsTheListener)
{
    for (bool fIdle : {false, true})
    {
        // The idle round moves the clock on, so each round sets its own start.
        g_msNow = 1000;
        auto pSource = newEventSource();
        pSource->setMilliClock(testClock);
        auto pListener = passiveListener(pSource, {QuilEventType_OnMachineStateChanged});
        // Moves the clock past 60000 ms after registration without a read in between, which halves
        // the room in the queue.
        if (fIdle)
            g_msNow += 60001;
        // A firing drops the listener when its queue already holds more than the limit, 1000 or,
        // once idle, 500. So 1001 or 501 events still fit, and the one after that would drop it.
        size_t const cFits = fIdle ? 501 : 1001;
        for (size_t i = 0; i < cFits; i++)
            ASSERT_EQ(fireType(pSource, QuilEventType_OnMachineStateChanged), S_OK);
        ComPtr<IEvent> pEvent;
        EXPECT_EQ(pSource->GetEvent(pListener, 0, pEvent.asOutParam()), S_OK) << fIdle;
        EXPECT_TRUE(pEvent.isNotNull());
        // The read made room for one again and reset the idle time.
        ASSERT_EQ(fireType(pSource, QuilEventType_OnMachineStateChanged), S_OK);
        if (!fIdle)
        {
            // The queue is back at 1001 after one read and one firing, so this event drops the
            // listener. The firing itself still succeeds; the loss shows at the listener's next
            // GetEvent.
            EXPECT_EQ(fireType(pSource, QuilEventType_OnMachineStateChanged), S_OK);
            EXPECT_EQ(pSource->GetEvent(pListener, 0, pEvent.asOutParam()), QUIL_E_OBJECT_NOT_FOUND);
            EXPECT_EQ(lastErrorText(), "Listener was never registered");
        }
        else
            EXPECT_EQ(pSource->GetEvent(pListener, 0, pEvent.asOutParam()), S_OK);
    }
}

TEST(EventSource, DroppedPassiveListenerReleasesItsShareOfAWaitableEvent)
{
    auto pSource = newEventSource();
    auto pListener = passiveListener(pSource, {QuilEventType_OnEventSourceChanged});
    // With the listener's own registration this makes 1001 queued events, the most that fit. Each
    // is a new object, so none is folded into the one before.
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(fireType(pSource, QuilEventType_OnEventSourceChanged), S_OK);
    BOOL fProcessed = FALSE;
    // This firing finds the queue full and drops the listener, the one client that owed an
    // acknowledgement. If its share were not released, the call would wait 5 seconds and report
    // FALSE.
    EXPECT_EQ(fireType(pSource, QuilEventType_OnEventSourceChanged, 5000, &fProcessed), S_OK);
    EXPECT_TRUE(fProcessed);
    EXPECT_EQ(pSource->UnregisterListener(pListener), QUIL_E_OBJECT_NOT_FOUND);
}

TEST(EventSource, ListenerThatIsGoneIsDropped)
{
    for (HRESULT hrc : {E_ABORT, HRESULT(0x800706BA), HRESULT(0x800706BE), HRESULT(0x800706BF)})
    {
        auto pSource = newEventSource();
        auto pListener = TestListener::create();
        ASSERT_EQ(pSource->RegisterListener(pListener, TestArray({32}), TRUE), S_OK);
        // Set after registration, so the listener is in place when it begins to fail. The first
        // firing reaches it and drops it, the second no longer does; both return S_OK to the one
        // who fires.
        pListener->m_hrcResult = hrc;
        EXPECT_EQ(fireType(pSource, 32), S_OK);
        EXPECT_EQ(fireType(pSource, 32), S_OK);
        EXPECT_EQ(pListener->count(32), 1);
        EXPECT_EQ(pSource->UnregisterListener(pListener), QUIL_E_OBJECT_NOT_FOUND);
    }
    // Any other failure is ignored.
    auto pSource = newEventSource();
    auto pListener = TestListener::create();
    ASSERT_EQ(pSource->RegisterListener(pListener, TestArray({32}), TRUE), S_OK);
    // This code does not say that the listener is gone, so it stays registered and gets both
    // events.
    pListener->m_hrcResult = E_FAIL;
    fireType(pSource, 32);
    fireType(pSource, 32);
    EXPECT_EQ(pListener->count(32), 2);
}

TEST(EventSource, ListenerUnregisteringItselfFinishesTheDelivery)
{
    auto pSource = newEventSource();
    auto pSelf = TestListener::create();
    auto pOther = TestListener::create();
    ASSERT_EQ(pSource->RegisterListener(pOther, TestArray({32}), TRUE), S_OK);
    ASSERT_EQ(pSource->RegisterListener(pSelf, TestArray({32}), TRUE), S_OK);
    // Called from within the delivery, so the source must neither wait for that delivery to end
    // nor lose its place among the listeners. pOther gets both events, pSelf the first.
    pSelf->m_fnOnEvent = [&](IEvent *) { EXPECT_EQ(pSource->UnregisterListener(pSelf), S_OK); };
    EXPECT_EQ(fireType(pSource, 32), S_OK);
    EXPECT_EQ(fireType(pSource, 32), S_OK);
    EXPECT_EQ(pSelf->count(32), 1);
    EXPECT_EQ(pOther->count(32), 2);
    pSelf->m_fnOnEvent = nullptr;
}

TEST(EventSource, Errors)
{
    auto pSource = newEventSource();
    auto pActive = TestListener::create();
    ASSERT_EQ(pSource->RegisterListener(pActive, TestArray({32}), TRUE), S_OK);
    // A waitable type on purpose: for one that is not waitable, EventProcessed returns S_OK
    // without an acknowledgement to look for.
    ComPtr<IEvent> pEvent = makeEvent(pSource, QuilEventType_OnEventSourceChanged);
    ComPtr<IEvent> pGot;
    BOOL f = FALSE;

    struct
    {
        // A callable per row lets calls to different methods share one table and one check.
        std::function<HRESULT()> call;
        HRESULT hrc;
        const char *pszText;
    } const aCases[] = {
        {[&] { return pSource->RegisterListener(pActive, TestArray({32}), TRUE); }, E_INVALIDARG,
         "This listener already registered"},
        {[&] { return pSource->RegisterListener(nullptr, TestArray({32}), TRUE); }, E_INVALIDARG,
         "Argument aListener is NULL"},
        {[&] { return pSource->RegisterListener(pActive, nullptr, TRUE); }, E_INVALIDARG,
         "Argument aInterested is NULL"},
        {[&] { return pSource->GetEvent(pActive, 0, pGot.asOutParam()); }, QUIL_E_INVALID_OBJECT_STATE,
         "Listener must be passive"},
        {[&] { return pSource->EventProcessed(pActive, pEvent); }, E_INVALIDARG,
         "Only applicable to passive listeners"},
        {[&] { return pSource->GetEvent(pActive, 0, nullptr); }, E_POINTER,
         "Output argument aEvent points to invalid memory location (0000000000000000)"},
        {[&] { return pSource->FireEvent(nullptr, 0, &f); }, E_INVALIDARG, "Argument aEvent is NULL"},
        {[&] { return pSource->FireEvent(pEvent, 0, nullptr); }, E_POINTER,
         "Output argument aProcessed points to invalid memory location (0000000000000000)"},
        {[&] { return pSource->CreateListener(nullptr); }, E_POINTER,
         "Output argument aListener points to invalid memory location (0000000000000000)"},
    };
    // The rows also fix the order of checks. GetEvent with an active listener and a null output
    // reports the output, and registering pActive again with a null array reports the array, not
    // the repeated registration.
    for (auto const &c : aCases)
    {
        EXPECT_EQ(c.call(), c.hrc) << c.pszText;
        EXPECT_EQ(lastErrorText(), c.pszText);
    }

    // An event of a type that is not concrete is refused.
    ComObjPtr<QuilEvent> pWildcard;
    // Built directly, which allows a wildcard as its type. The event itself accepts that; the
    // refusal comes from FireEvent.
    ASSERT_EQ(pWildcard.createObject<com::NoLock>(), S_OK);
    ASSERT_EQ(pWildcard->init(pSource, QuilEventType_Any, FALSE), S_OK);
    EXPECT_EQ(pSource->FireEvent(pWildcard, 0, &f), E_INVALIDARG);

    // The listener from CreateListener is never to be called.
    ComPtr<IEventListener> pPassive;
    ASSERT_EQ(pSource->CreateListener(pPassive.asOutParam()), S_OK);
    // A passive listener is served through its queue, so its HandleEvent is an error for whoever
    // calls it.
    EXPECT_EQ(pPassive->HandleEvent(pEvent), E_FAIL);
    EXPECT_NE(lastErrorText().find("HandleEvent() of wrapper shall never be called"), std::string::npos);

    // After uninit every method fails in the caller check.
    pSource->uninit();
    EXPECT_EQ(pSource->FireEvent(pEvent, 0, &f), E_ACCESSDENIED);
    EXPECT_EQ(pSource->UnregisterListener(pActive), E_ACCESSDENIED);
}

// The aggregator

/** An aggregator over the sources (an array of their IEventSource). */
ComPtr<IEventSource> aggregatorOver(EventSource *pCreator, std::vector<ComPtr<IEventSource>> const &aSources)
{
    com::SafeIfaceArray<IEventSource> aArray(aSources);
    SAFEARRAY *psa = nullptr;
    // Moves the array out of the wrapper, so this function owns it and destroys it after the call.
    // The aggregator must not depend on it later.
    aArray.detachTo(&psa);
    ComPtr<IEventSource> pAggregator;
    EXPECT_EQ(pCreator->CreateAggregator(psa, pAggregator.asOutParam()), S_OK);
    SafeArrayDestroy(psa);
    return pAggregator;
}

TEST(EventSourceAggregator, OverNoSources)
{
    auto pSource = newEventSource();
    ComPtr<IEventSource> pAggregator;
    // A null array is accepted and means no sources.
    ASSERT_EQ(pSource->CreateAggregator(nullptr, pAggregator.asOutParam()), S_OK);
    auto pListener = TestListener::create();
    ASSERT_EQ(pAggregator->RegisterListener(pListener, TestArray({1}), TRUE), S_OK);
    BOOL f = 7;
    EXPECT_EQ(pAggregator->FireEvent(makeEvent(pSource, 32), 0, &f), S_OK);
    // With no source to fire on, the output is not written although the call succeeds. A caller
    // has to initialise it.
    EXPECT_EQ(f, 7);
    EXPECT_EQ(pListener->count(32), 0);
}

TEST(EventSourceAggregator, DeliversTheEventsOfEverySource)
{
    auto pCreator = newEventSource();
    auto pA = newEventSource();
    auto pB = newEventSource();
    ComPtr<IEventSource> pAggregator = aggregatorOver(pCreator, {ComPtr<IEventSource>(static_cast<IEventSource *>(pA)), ComPtr<IEventSource>(static_cast<IEventSource *>(pB))});
    auto pActive = TestListener::create();
    ASSERT_EQ(pAggregator->RegisterListener(pActive, TestArray({32}), TRUE), S_OK);
    ComPtr<IEventListener> pPassive;
    ASSERT_EQ(pAggregator->CreateListener(pPassive.asOutParam()), S_OK);
    ASSERT_EQ(pAggregator->RegisterListener(pPassive, TestArray({32}), FALSE), S_OK);

    // Fired on the aggregator: once per source for the active listener (not once more for the
    // other client), folded for the passive one.
    BOOL f = FALSE;
    // The aggregator fires the event on each source in turn. The active listener hears it from
    // both, giving 2; the passive one has the same object twice in a row, which its queue keeps
    // once.
    EXPECT_EQ(pAggregator->FireEvent(makeEvent(pA, 32), 0, &f), S_OK);
    EXPECT_TRUE(f);
    EXPECT_EQ(pActive->count(32), 2);
    EXPECT_EQ(drain(pAggregator, pPassive).size(), 1u);

    // Fired on one source.
    EXPECT_EQ(fireType(pB, 32), S_OK);
    // A single source delivers once, so the count goes from 2 to 3.
    EXPECT_EQ(pActive->count(32), 3);
    EXPECT_EQ(drain(pAggregator, pPassive).size(), 1u);

    EXPECT_EQ(pAggregator->RegisterListener(pActive, TestArray({32}), TRUE), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "This listener already registered");
    EXPECT_EQ(pAggregator->UnregisterListener(pActive), S_OK);
    // The aggregator answers differently from a plain source, which returns
    // QUIL_E_OBJECT_NOT_FOUND and another text for an unknown listener.
    EXPECT_EQ(pAggregator->UnregisterListener(pActive), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "This listener never registered");
    EXPECT_EQ(fireType(pA, 32), S_OK);
    // The count stays at 3: removal from the aggregator also ends delivery of what its sources
    // fire.
    EXPECT_EQ(pActive->count(32), 3);

    // A listener may call into the aggregator from another thread and wait for it.
    auto pBlocking = TestListener::create();
    std::atomic<bool> fUnregistered{false};
    pBlocking->m_fnOnEvent = [&](IEvent *) {
        // The event arrives once per source, so the exchange lets just the first delivery
        // unregister. The callback then waits for the other thread, which would deadlock if the
        // aggregator held its lock while delivering.
        if (!fUnregistered.exchange(true))
            std::thread([&] { EXPECT_EQ(pAggregator->UnregisterListener(pPassive), S_OK); }).join();
    };
    ASSERT_EQ(pAggregator->RegisterListener(pBlocking, TestArray({33}), TRUE), S_OK);
    EXPECT_EQ(pAggregator->FireEvent(makeEvent(pA, 33), 0, &f), S_OK);
    pBlocking->m_fnOnEvent = nullptr;
}

} // namespace
