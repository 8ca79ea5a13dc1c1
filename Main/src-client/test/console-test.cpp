// The console: readiness, attributes, VM users with a stand-in VM, the events it fires and the
// show-window questions.
#include "session-fixture.h"

#include "event-test-support.h"

#include <client/console-events.h>
#include <client/console.h>
#include <client/monitor-user-methods.h>
#include <client/vm-users.h>

#include <main/ext-pack-manager.h>
#include <main/progress.h>

#include <com/apartment.h>
#include <glue/result-codes.h>
#include <vmm/vm.h>
#include <vmm/vmreq.h>

#include <rt/err.h>

#include <functional>
#include <thread>

namespace {

/** The console of a locked session, as the object. */
Console *consoleObject(IConsole *pConsole)
{
    return static_cast<Console *>(pConsole);
}

int emptyTree(PUVM, PVM, void *)
{
    return VINF_SUCCESS;
}

} // namespace

TEST_F(SessionTest, ConsoleNeverInitedIsNotReady)
{
    CComObject<Console> *pConsole = nullptr;
    ASSERT_EQ(S_OK, CComObject<Console>::createInstance(&pConsole));
    ComPtr<IConsole> pHolder(static_cast<IConsole *>(pConsole));
    ComPtr<IMachine> pMachine;
    EXPECT_EQ(E_ACCESSDENIED, pHolder->get_Machine(pMachine.asOutParam()));
    ComPtr<IGuest> pGuest;
    EXPECT_EQ(E_ACCESSDENIED, pHolder->get_Guest(pGuest.asOutParam()));
}

TEST_F(SessionTest, ConsoleAttributes)
{
    ASSERT_EQ(S_OK, lock());
    ComPtr<IConsole> pConsole = console();
    ComPtr<IMachineDebugger> pFirst, pSecond;
    EXPECT_EQ(S_OK, pConsole->get_Debugger(pFirst.asOutParam()));
    EXPECT_EQ(S_OK, pConsole->get_Debugger(pSecond.asOutParam()));
    EXPECT_TRUE(pFirst && pFirst == pSecond);

    BOOL fOn = FALSE;
    EXPECT_EQ(S_OK, pConsole->put_UseHostClipboard(5));
    EXPECT_EQ(S_OK, pConsole->get_UseHostClipboard(&fOn));
    EXPECT_EQ(TRUE, fOn);

    EXPECT_EQ(E_POINTER, pConsole->get_Guest(reinterpret_cast<IGuest **>(0x10)));
    EXPECT_EQ(0u, lastErrorText().find("Output argument aGuest points to invalid memory location ("));
    // Array getters refuse only null.
    EXPECT_EQ(E_POINTER, pConsole->get_AttachedPciDevices(nullptr));
    com::SafeIfaceArray<IPciDeviceAttachment> aAttached;
    EXPECT_EQ(S_OK, pConsole->get_AttachedPciDevices(aAttached.outParam()));
    EXPECT_EQ(0u, aAttached.size());
    ComPtr<IGuest> pGuest;
    ComPtr<IDisplay> pDisplay;
    EXPECT_EQ(S_OK, pConsole->get_Guest(pGuest.asOutParam()));
    EXPECT_EQ(S_OK, pConsole->get_Display(pDisplay.asOutParam()));
    EXPECT_TRUE(pGuest && pDisplay);

    // The VM process's extension pack manager refuses pack files.
    ComPtr<IExtPackFile> pFile;
    EXPECT_EQ(E_UNEXPECTED, consoleObject(pConsole)->getExtPackManager()->OpenExtPackFile(com::Bstr("/x.qext").raw(),
                                                                                         pFile.asOutParam()));
    // A progress of the console needs its initiator.
    ComObjPtr<Progress> pProgress;
    ASSERT_EQ(S_OK, pProgress.createObject());
    EXPECT_EQ(E_INVALIDARG, pProgress->init(nullptr, nullptr, com::Bstr("x").raw(), FALSE, 1, 1, com::Bstr("y").raw(), 1));
    ComObjPtr<Progress> pProgress2;
    ASSERT_EQ(S_OK, pProgress2.createObject());
    ASSERT_EQ(S_OK, pProgress2->init(nullptr, pConsole, com::Bstr("x").raw(), FALSE, 1, 1, com::Bstr("y").raw(), 1));
    ComPtr<IUnknown> pInitiator, pConsoleId;
    EXPECT_EQ(S_OK, pProgress2->get_Initiator(pInitiator.asOutParam()));
    pConsole->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(pConsoleId.asOutParam()));
    EXPECT_EQ(static_cast<IUnknown *>(pConsoleId), static_cast<IUnknown *>(pInitiator));
    EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
}

TEST_F(SessionTest, VMUsersWithAStandInVM)
{
    ASSERT_EQ(S_OK, lock());
    ComPtr<IConsole> pHolder = console();
    Console *pConsole = consoleObject(pHolder);
    {
        SafeVMPointer ptr(pConsole);
        EXPECT_EQ(E_ACCESSDENIED, ptr.rc());
        EXPECT_EQ("The virtual machine is not powered up", lastErrorText());
    }
    EXPECT_EQ(0u, pConsole->vmUserCount());

    PVM pVM = nullptr;
    ASSERT_EQ(VINF_SUCCESS, VMR3Create(2, &pConsole->monitorUserMethods()->Core, nullptr, nullptr, emptyTree, nullptr, &pVM));
    PUVM pUVM = VMR3GetUVM(pVM);
    pConsole->setUserVM(pUVM);

    // Every emulation thread joined the multithreaded apartment through the record.
    for (VMCPUID idCpu = 0; idCpu < 2; idCpu++)
    {
        HRESULT hrcInit = E_FAIL;
        auto fnProbe = [](HRESULT *phrc) {
            *phrc = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            CoUninitialize();
            return VINF_SUCCESS;
        };
        using PfnProbe = int (*)(HRESULT *);
        ASSERT_EQ(VINF_SUCCESS, VMR3ReqCallWait(pVM, idCpu, reinterpret_cast<PFNRT>(static_cast<PfnProbe>(fnProbe)), 1, &hrcInit));
        EXPECT_EQ(S_FALSE, hrcInit) << "CPU " << idCpu;
    }

    {
        SafeVMPointer ptr(pConsole);
        ASSERT_EQ(S_OK, ptr.rc());
        EXPECT_EQ(pVM, ptr.vm());
        EXPECT_EQ(1u, pConsole->vmUserCount());
        ptr.release();
        EXPECT_EQ(E_FAIL, ptr.rc());
        EXPECT_EQ(0u, pConsole->vmUserCount());
    }
    EXPECT_EQ(0u, pConsole->vmUserCount());

    // Power-down's drain: new users are refused until the present one leaves.
    auto pUser = std::make_unique<AutoVMUser>(pConsole);
    ASSERT_TRUE(pUser->isOk());
    std::thread drainer([pConsole] { pConsole->drainVMUsers(); });
    while (SafeVMPointerQuiet(pConsole).isOk())
        std::this_thread::yield();
    {
        AutoVMUser user(pConsole);
        EXPECT_EQ(E_ACCESSDENIED, user.rc());
        EXPECT_EQ("The virtual machine is being powered down", lastErrorText());
        SafeVMPointer ptr(pConsole);
        EXPECT_EQ(E_ACCESSDENIED, ptr.rc());
    }
    pUser.reset();
    drainer.join();
    pConsole->endVMUsersDrain();

    // A handle whose VM is gone: the user is added, the pointers are not, the user leaves again.
    VMR3RetainUVM(pUVM);
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOff(pVM));
    ASSERT_EQ(VINF_SUCCESS, VMR3Destroy(pVM));
    {
        SafeVMPointer ptr(pConsole);
        EXPECT_EQ(E_ACCESSDENIED, ptr.rc());
        EXPECT_EQ("The virtual machine is was powered off", lastErrorText());
    }
    EXPECT_EQ(0u, pConsole->vmUserCount());
    pConsole->setUserVM(nullptr);
    VMR3ReleaseUVM(pUVM);
    EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
}

TEST_F(SessionTest, EachEmitterFiresItsType)
{
    TestEventSource pSource = newEventSource();
    ComPtr<TestListener> pListener = TestListener::create();
    std::vector<std::string> aFirstValues;
    pListener->m_fnOnEvent = [&](IEvent *pEvent) {
        ComPtr<ICPUChangedEvent> pCpu;
        if (SUCCEEDED(pEvent->QueryInterface(comIIDOf<ICPUChangedEvent>(), reinterpret_cast<void **>(pCpu.asOutParam()))))
        {
            ULONG uCpu = 0;
            BOOL fAdd = FALSE;
            pCpu->get_Cpu(&uCpu);
            pCpu->get_Add(&fAdd);
            aFirstValues.push_back("cpu " + std::to_string(uCpu) + " add " + std::to_string(fAdd));
        }
        ComPtr<IStateChangedEvent> pState;
        if (SUCCEEDED(pEvent->QueryInterface(comIIDOf<IStateChangedEvent>(), reinterpret_cast<void **>(pState.asOutParam()))))
        {
            MachineState enmState = MachineState_Null;
            pState->get_State(&enmState);
            aFirstValues.push_back("state " + std::to_string(enmState));
        }
    };
    ASSERT_EQ(S_OK, pSource->RegisterListener(pListener, TestArray({QuilEventType_Any}), TRUE));
    IEventSource *p = pSource;
    struct Case
    {
        std::function<void()> fnEmit;
        QuilEventType enmType;
    };
    Case const aCases[] = {
        {[&] { emitMousePointerShapeChanged(p, TRUE, FALSE, 1, 2, 3, 4, nullptr); }, QuilEventType_OnMousePointerShapeChanged},
        {[&] { emitMouseCapabilityChanged(p, TRUE, TRUE, FALSE); }, QuilEventType_OnMouseCapabilityChanged},
        {[&] { emitKeyboardLedsChanged(p, TRUE, FALSE, TRUE); }, QuilEventType_OnKeyboardLedsChanged},
        {[&] { emitStateChanged(p, MachineState_Running); }, QuilEventType_OnStateChanged},
        {[&] { emitAdditionsStateChanged(p); }, QuilEventType_OnAdditionsStateChanged},
        {[&] { emitNetworkAdapterChanged(p, nullptr); }, QuilEventType_OnNetworkAdapterChanged},
        {[&] { emitSerialPortChanged(p, nullptr); }, QuilEventType_OnSerialPortChanged},
        {[&] { emitParallelPortChanged(p, nullptr); }, QuilEventType_OnParallelPortChanged},
        {[&] { emitStorageControllerChanged(p); }, QuilEventType_OnStorageControllerChanged},
        {[&] { emitMediumChanged(p, nullptr); }, QuilEventType_OnMediumChanged},
        {[&] { emitQRDEServerChanged(p); }, QuilEventType_OnQRDEServerChanged},
        {[&] { emitUSBControllerChanged(p); }, QuilEventType_OnUSBControllerChanged},
        {[&] { emitUSBDeviceStateChanged(p, nullptr, TRUE, nullptr); }, QuilEventType_OnUSBDeviceStateChanged},
        {[&] { emitSharedFolderChanged(p, Scope_Machine); }, QuilEventType_OnSharedFolderChanged},
        {[&] { emitRuntimeError(p, TRUE, u"Id", u"Message"); }, QuilEventType_OnRuntimeError},
        {[&] { emitCPUChanged(p, 3, TRUE); }, QuilEventType_OnCPUChanged},
        {[&] { emitQRDEServerInfoChanged(p); }, QuilEventType_OnQRDEServerInfoChanged},
        {[&] { emitCPUExecutionCapChanged(p, 50); }, QuilEventType_OnCPUExecutionCapChanged},
        {[&] { emitBandwidthGroupChanged(p, nullptr); }, QuilEventType_OnBandwidthGroupChanged},
        {[&] { emitStorageDeviceChanged(p, nullptr, TRUE); }, QuilEventType_OnStorageDeviceChanged},
    };
    std::vector<int> aExpected{QuilEventType_OnEventSourceChanged}; // the registration's own
    for (Case const &c : aCases)
    {
        c.fnEmit();
        aExpected.push_back(c.enmType);
    }
    EXPECT_EQ(aExpected, pListener->types());
    EXPECT_EQ((std::vector<std::string>{"state 5", "cpu 3 add 1"}), aFirstValues);
    emitStateChanged(nullptr, MachineState_Running); // a console without source: nothing
    pSource->UnregisterListener(pListener);
}

TEST_F(SessionTest, ShowWindowQuestions)
{
    ASSERT_EQ(S_OK, lock());
    ComPtr<IConsole> pConsole = console();
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, pConsole->get_EventSource(pSource.asOutParam()));
    BOOL fCanShow = FALSE;
    LONG64 idWindow = 1;

    // Nobody answers (the wait is the test wait): the window may be shown, with no id.
    EXPECT_EQ(S_OK, control()->OnShowWindow(TRUE, &fCanShow, &idWindow));
    EXPECT_EQ(TRUE, fCanShow);
    EXPECT_EQ(S_OK, control()->OnShowWindow(FALSE, &fCanShow, &idWindow));
    EXPECT_EQ(0, idWindow);

    ComPtr<TestListener> pListener = TestListener::create();
    pListener->m_fnOnEvent = [](IEvent *pEvent) {
        ComPtr<IVetoEvent> pVeto;
        if (SUCCEEDED(pEvent->QueryInterface(comIIDOf<IVetoEvent>(), reinterpret_cast<void **>(pVeto.asOutParam()))))
            pVeto->AddVeto(com::Bstr("no").raw());
        ComPtr<IShowWindowEvent> pShow;
        if (SUCCEEDED(pEvent->QueryInterface(comIIDOf<IShowWindowEvent>(), reinterpret_cast<void **>(pShow.asOutParam()))))
            pShow->put_WinId(42);
    };
    ASSERT_EQ(S_OK, pSource->RegisterListener(pListener, TestArray({QuilEventType_Any}), TRUE));
    EXPECT_EQ(S_OK, control()->OnShowWindow(TRUE, &fCanShow, &idWindow));
    EXPECT_EQ(FALSE, fCanShow);
    EXPECT_EQ(S_OK, control()->OnShowWindow(FALSE, &fCanShow, &idWindow));
    EXPECT_EQ(42, idWindow);
    pSource->UnregisterListener(pListener);
    EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
}

TEST(QuilCModuleTest, StaysLoadedWhileItsObjectsLive)
{
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(S_OK, DllCanUnloadNow());
    {
        ComPtr<ISession> pSession = SessionTest::newSessionForModule();
        EXPECT_EQ(S_FALSE, DllCanUnloadNow());
    }
    EXPECT_EQ(S_OK, DllCanUnloadNow());

    // An event queued for a passive listener counts as long as it is queued.
    {
        TestEventSource pSource = newEventSource();
        ComPtr<IEventListener> pListener;
        ASSERT_EQ(S_OK, pSource->CreateListener(pListener.asOutParam()));
        ASSERT_EQ(S_OK, pSource->RegisterListener(pListener, TestArray({QuilEventType_Any}), FALSE));
        int32_t const cBefore = com::module().lockCount();
        emitAdditionsStateChanged(pSource);
        EXPECT_EQ(cBefore + 1, com::module().lockCount());
        ComPtr<IEvent> pEvent;
        ASSERT_EQ(S_OK, pSource->GetEvent(pListener, 0, pEvent.asOutParam()));
        pSource->EventProcessed(pListener, pEvent);
        pEvent.setNull();
        EXPECT_EQ(cBefore, com::module().lockCount());
        pSource->UnregisterListener(pListener);
    }
    EXPECT_EQ(S_OK, DllCanUnloadNow());

    ComPtr<IClassFactory> pFactory;
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
              DllGetClassObject(CLSID_Quillstone, IID_IClassFactory, reinterpret_cast<void **>(pFactory.asOutParam())));
    EXPECT_EQ(S_OK, DllCanUnloadNow());
}
