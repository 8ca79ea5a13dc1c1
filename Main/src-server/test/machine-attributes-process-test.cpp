// A machine's hardware attributes, CPU hot-plug, console window and extra data through the
// server program: refusals with their texts, the client's session hearing of an unplugged CPU
// (and reading the machine meanwhile), the window request answered by the client, and a veto
// from a listener of the client's own.
#include "event-test-support.h"
#include "fake-session.h"
#include "server-fixture.h"

#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class MachineAttributesProcessTest : public ServerTest<>
{
};

TEST_F(MachineAttributesProcessTest, RefusalsHotPlugConsoleWindowAndVeto)
{
    ComPtr<IQuillstone> pRoot;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                     reinterpret_cast<void **>(pRoot.asOutParam())));
    ComPtr<IMachine> pMachine;
    ASSERT_EQ(S_OK, pRoot->CreateMachine(com::Bstr((m_folder.path() / "vms/Hw/Hw.quil").c_str()).raw(),
                                         com::Bstr("Hw").raw(), nullptr, nullptr, FALSE, pMachine.asOutParam()))
        << lastErrorText();
    ASSERT_EQ(S_OK, pRoot->RegisterMachine(pMachine)) << lastErrorText();
    ComPtr<FakeSession> pSession = FakeSession::create();
    ASSERT_EQ(S_OK, pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write)) << lastErrorText();
    ComPtr<IMachine> pSM;
    ASSERT_EQ(S_OK, pSession->get_Machine(pSM.asOutParam()));

    // Refusals keep their codes and texts across the process boundary.
    EXPECT_EQ(E_INVALIDARG, pSM->put_ChipsetType(ChipsetType_Null));
    EXPECT_EQ("Argument aChipsetType is invalid (must be a value the settings file has a name for)", lastErrorText());
    EXPECT_EQ(E_NOTIMPL, pSM->SetBootOrder(1, DeviceType_USB));
    EXPECT_EQ("Booting from USB device is currently not supported", lastErrorText());
    EXPECT_EQ(E_INVALIDARG, pSM->put_HardwareVersion(com::Bstr("3").raw()));
    EXPECT_EQ("Invalid hardware version: 3\n", lastErrorText());

    // The client's session hears of the unplugged CPU while the server holds no lock.
    ASSERT_EQ(S_OK, pSM->put_CPUCount(4));
    ASSERT_EQ(S_OK, pSM->put_CPUHotPlugEnabled(TRUE));
    ASSERT_EQ(S_OK, pSM->HotUnplugCPU(3)) << lastErrorText();
    ASSERT_FALSE(pSession->cpuChanges().empty());
    EXPECT_EQ("OnCPUChange(3, 1)", pSession->cpuChanges().back());

    // The console window calls reach the client that holds the machine.
    BOOL fCanShow = FALSE;
    EXPECT_EQ(S_OK, pMachine->CanShowConsoleWindow(&fCanShow)) << lastErrorText();
    EXPECT_TRUE(fCanShow);
    LONG64 idWindow = 0;
    EXPECT_EQ(S_OK, pMachine->ShowConsoleWindow(&idWindow)) << lastErrorText();
    EXPECT_EQ(FakeSession::kWindowId, idWindow);

    // A listener of this client refuses an extra data change.
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, pRoot->get_EventSource(pSource.asOutParam()));
    ComPtr<TestListener> pVeto = TestListener::create();
    pVeto->m_fnOnEvent = [](IEvent *aEvent) {
        ComPtr<IVetoEvent> p;
        aEvent->QueryInterface(IID_IVetoEvent, reinterpret_cast<void **>(p.asOutParam()));
        if (p)
            p->AddVeto(com::Bstr("busy").raw());
    };
    ASSERT_EQ(S_OK, pSource->RegisterListener(pVeto, TestArray({QuilEventType_OnExtraDataCanChange}), TRUE));
    EXPECT_EQ(E_ACCESSDENIED, pSM->SetExtraData(com::Bstr("GUI/x").raw(), com::Bstr("1").raw()));
    EXPECT_EQ("Could not set extra data because someone refused the requested change of 'GUI/x' to '1': busy",
              lastErrorText());
    pSource->UnregisterListener(pVeto);
    ASSERT_EQ(S_OK, pSM->SetExtraData(com::Bstr("GUI/x").raw(), com::Bstr("1").raw())) << lastErrorText();
    EXPECT_NE(std::string::npos, readFile(m_folder.path() / "vms/Hw/Hw.quil").find("name=\"GUI/x\" value=\"1\""));

    pSM.setNull();
    EXPECT_EQ(S_OK, pSession->UnlockMachine());
}

} // namespace
