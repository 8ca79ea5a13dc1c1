// A machine's hardware and CPU attributes, boot order, CPUID overrides, CPU hot-plug, the console
// window requests and its extra data, through a write-locked fake session and the plain machine.
#include "registered-machine-fixture.h"
#include "wait-until.h"

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/uuid.h>

#include <chrono>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace {

/** A registered machine "Alpha", and, after lockIt(), its session machine m_pSM. */
class MachineAttributeTest : public RegisteredMachineTest
{
protected:
    // The machine is left unlocked because some tests examine the plain object first. A test that
    // needs m_pSM or m_pSession calls lockIt() itself.
    void SetUp() override
    {
        RegisteredMachineTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(registerNewMachine("Alpha"));
    }
    void lockIt() { lockWrite(m_pMachine); }
    bool modified(IMachine *p)
    {
        // Starts at TRUE so that a getter that writes nothing can't pass for an unmodified
        // machine.
        BOOL f = TRUE;
        EXPECT_EQ(p->get_SettingsModified(&f), S_OK) << lastErrorText();
        return f != FALSE;
    }
    // Parses the file anew on each call, independently of what the server holds in memory, so it
    // shows what a save really wrote.
    settings::MachineConfigFile readFile()
    {
        com::Utf8Str const strPath(m_settings.c_str());
        return settings::MachineConfigFile(&strPath);
    }
    ComPtr<IEventSource> source()
    {
        ComPtr<IEventSource> p;
        EXPECT_EQ(m_pRoot->get_EventSource(p.asOutParam()), S_OK);
        return p;
    }
    // Registers an active listener, which the source calls by itself. It stays registered when the
    // returned pointer goes, so a listener that must stop acting has to be unregistered by the
    // test.
    ComPtr<TestListener> listen(std::initializer_list<int32_t> types)
    {
        ComPtr<TestListener> p = TestListener::create();
        EXPECT_EQ(source()->RegisterListener(p, TestArray(types), TRUE), S_OK);
        return p;
    }
    // An absent key is no error: the call succeeds with an empty text, so the result alone doesn't
    // tell a missing key from an empty value.
    static std::string extra(IMachine *p, const char *pszKey)
    {
        com::Bstr bstr;
        EXPECT_EQ(p->GetExtraData(com::Bstr(pszKey).raw(), bstr.asOutParam()), S_OK);
        return str(bstr);
    }
    // An empty value removes the key.
    static HRESULT setExtra(IMachine *p, const char *pszKey, const char *pszValue)
    {
        return p->SetExtraData(com::Bstr(pszKey).raw(), com::Bstr(pszValue).raw());
    }
};

// One row of the limits test. The expected result also decides what is checked afterwards: a
// refusal must leave the machine unmodified, while an accepted value must modify it and then be
// saved.
struct SetterCase
{
    const char *pszWhat;
    std::function<HRESULT(IMachine *)> fnSet;
    HRESULT hrc;
    const char *pszText; ///< the error text of a refusal; null when it has none to check
};

TEST_F(MachineAttributeTest, LimitsAndRefusedValuesLeaveTheMachineUnmodified)
{
    lockIt();
    // The new session machine is saved first because the check that a refusal changes nothing
    // means something only from an unmodified start.
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK);
    ASSERT_FALSE(modified(m_pSM));
    const char *const pszNamed = "a value the settings file has a name for";
    // This text and the next are built before the table and must outlive it, since the rows keep
    // just the pointers from c_str().
    std::string const strBadDevice = std::string("Argument aDevice is invalid (must be ") + pszNamed + ")";
    std::string const strBadChipset = std::string("Argument aChipsetType is invalid (must be ") + pszNamed + ")";
    // The rows run in this order on one machine and accepted values stay. The balloon rows
    // therefore come before the RAM rows: with 4 MB the limit would be (4 * 9) / 10 = 3, and 114
    // would be refused.
    std::vector<SetterCase> const cases = {
        // The balloon limit follows the default 128 MB: (128 * 9) / 10 = 115.
        {"balloon 114", [](IMachine *p) { return p->put_MemoryBalloonSize(114); }, S_OK, nullptr},
        {"balloon 115", [](IMachine *p) { return p->put_MemoryBalloonSize(115); }, E_INVALIDARG,
         "Invalid memory balloon size: 115 MB (must be in range [0, 115] MB)"},
        {"RAM 4", [](IMachine *p) { return p->put_MemorySize(4); }, S_OK, nullptr},
        {"RAM 2097152", [](IMachine *p) { return p->put_MemorySize(2097152); }, S_OK, nullptr},
        {"RAM 3", [](IMachine *p) { return p->put_MemorySize(3); }, E_INVALIDARG,
         "Invalid RAM size: 3 MB (must be in range [4, 2097152] MB)"},
        {"RAM 2097153", [](IMachine *p) { return p->put_MemorySize(2097153); }, E_INVALIDARG,
         "Invalid RAM size: 2097153 MB (must be in range [4, 2097152] MB)"},
        {"CPUs 0", [](IMachine *p) { return p->put_CPUCount(0); }, E_INVALIDARG,
         "Invalid virtual CPU count: 0 (must be in range [1, 32])"},
        {"CPUs 33", [](IMachine *p) { return p->put_CPUCount(33); }, E_INVALIDARG,
         "Invalid virtual CPU count: 33 (must be in range [1, 32])"},
        {"CPUs 32", [](IMachine *p) { return p->put_CPUCount(32); }, S_OK, nullptr},
        {"VRAM 257", [](IMachine *p) { return p->put_VRAMSize(257); }, E_INVALIDARG,
         "Invalid VRAM size: 257 MB (must be in range [1, 256] MB)"},
        {"monitors 9", [](IMachine *p) { return p->put_MonitorCount(9); }, E_INVALIDARG,
         "Invalid monitor count: 9 (must be in range [1, 8])"},
        {"cap 0", [](IMachine *p) { return p->put_CPUExecutionCap(0); }, E_INVALIDARG,
         "Invalid CPU execution cap value: 0 (must be in range [1, 100])"},
        {"teleporter port 65535", [](IMachine *p) { return p->put_TeleporterPort(65535); }, S_OK, nullptr},
        {"teleporter port 65536", [](IMachine *p) { return p->put_TeleporterPort(65536); }, E_INVALIDARG,
         "Invalid port number 65536"},
        {"fault tolerance port 65536", [](IMachine *p) { return p->put_FaultTolerancePort(65536); }, S_OK, nullptr},
        {"hardware version 1", [](IMachine *p) { return p->put_HardwareVersion(com::Bstr("1").raw()); }, S_OK,
         nullptr},
        {"hardware version 3", [](IMachine *p) { return p->put_HardwareVersion(com::Bstr("3").raw()); },
         E_INVALIDARG, "Invalid hardware version: 3\n"},
        {"hardware version ' 2'", [](IMachine *p) { return p->put_HardwareVersion(com::Bstr(" 2").raw()); },
         E_INVALIDARG, "Invalid hardware version:  2\n"},
        {"hardware UUID garbage", [](IMachine *p) { return p->put_HardwareUUID(com::Bstr("x").raw()); },
         E_INVALIDARG, nullptr},
        {"CPUID 0x9", [](IMachine *p) { return p->SetCPUIDLeaf(0x9, 1, 2, 3, 4); }, S_OK, nullptr},
        {"CPUID 0x80000009", [](IMachine *p) { return p->SetCPUIDLeaf(0x80000009, 1, 2, 3, 4); }, S_OK, nullptr},
        {"CPUID 0xA", [](IMachine *p) { return p->SetCPUIDLeaf(0xA, 1, 2, 3, 4); }, E_INVALIDARG,
         "CpuId override leaf 0xa is out of range"},
        {"CPUID 0x7FFFFFFF", [](IMachine *p) { return p->SetCPUIDLeaf(0x7FFFFFFF, 0, 0, 0, 0); }, E_INVALIDARG,
         "CpuId override leaf 0x7fffffff is out of range"},
        {"CPUID 0x8000000A", [](IMachine *p) { return p->SetCPUIDLeaf(0x8000000A, 0, 0, 0, 0); }, E_INVALIDARG,
         "CpuId override leaf 0x8000000a is out of range"},
        {"CPUID remove 0xFFFFFFFF", [](IMachine *p) { return p->RemoveCPUIDLeaf(0xFFFFFFFF); }, E_INVALIDARG,
         "CpuId override leaf 0xffffffff is out of range"},
        {"boot position 0", [](IMachine *p) { return p->SetBootOrder(0, DeviceType_DVD); }, E_INVALIDARG,
         "Invalid boot position: 0 (must be in range [1, 4])"},
        {"boot position 5", [](IMachine *p) { return p->SetBootOrder(5, DeviceType_DVD); }, E_INVALIDARG,
         "Invalid boot position: 5 (must be in range [1, 4])"},
        {"boot USB", [](IMachine *p) { return p->SetBootOrder(1, DeviceType_USB); }, E_NOTIMPL,
         "Booting from USB device is currently not supported"},
        {"boot shared folder", [](IMachine *p) { return p->SetBootOrder(1, DeviceType_SharedFolder); },
         E_INVALIDARG, strBadDevice.c_str()},
        {"boot 7", [](IMachine *p) { return p->SetBootOrder(1, static_cast<DeviceType>(7)); }, E_INVALIDARG,
         strBadDevice.c_str()},
        {"boot None", [](IMachine *p) { return p->SetBootOrder(4, DeviceType_Null); }, S_OK, nullptr},
        {"chipset Null", [](IMachine *p) { return p->put_ChipsetType(ChipsetType_Null); }, E_INVALIDARG,
         strBadChipset.c_str()},
        {"chipset ICH9", [](IMachine *p) { return p->put_ChipsetType(ChipsetType_ICH9); }, S_OK, nullptr},
        {"firmware Null", [](IMachine *p) { return p->put_FirmwareType(FirmwareType_Null); }, E_INVALIDARG,
         nullptr},
        {"firmware 6", [](IMachine *p) { return p->put_FirmwareType(static_cast<FirmwareType>(6)); },
         E_INVALIDARG, nullptr},
        {"firmware EFIDUAL", [](IMachine *p) { return p->put_FirmwareType(FirmwareType_EFIDUAL); }, S_OK, nullptr},
        {"pointing Null", [](IMachine *p) { return p->put_PointingHidType(PointingHidType_Null); }, E_INVALIDARG,
         nullptr},
        {"keyboard 5", [](IMachine *p) { return p->put_KeyboardHidType(static_cast<KeyboardHidType>(5)); },
         E_INVALIDARG, nullptr},
        {"clipboard Disabled", [](IMachine *p) { return p->put_ClipboardMode(ClipboardMode_Disabled); }, S_OK,
         nullptr},
        {"clipboard 4", [](IMachine *p) { return p->put_ClipboardMode(static_cast<ClipboardMode>(4)); },
         E_INVALIDARG, nullptr},
        {"fault tolerance Null",
         [](IMachine *p) { return p->put_FaultToleranceState(FaultToleranceState_Null); }, E_INVALIDARG, nullptr},
        {"teleporter address U+0001",
         [](IMachine *p) { return p->put_TeleporterAddress(com::Bstr("a\x01" "b").raw()); }, E_INVALIDARG,
         "Argument aAddress is invalid (must be text a settings file can hold)"},
        {"snapshot folder U+0002",
         [](IMachine *p) { return p->put_SnapshotFolder(com::Bstr("snap\x02").raw()); }, E_INVALIDARG,
         "Argument aSnapshotFolder is invalid (must be text a settings file can hold)"},
        {"unknown CPU property", [](IMachine *p) { return p->SetCPUProperty(static_cast<CPUPropertyType>(9), TRUE); },
         E_INVALIDARG, nullptr},
        {"webcam", [](IMachine *p) { return p->put_EmulatedUSBWebcameraEnabled(TRUE); }, E_NOTIMPL, nullptr},
    };
    for (const SetterCase &c : cases)
    {
        // Adds the row's name to every failure reported in this round; without it a failure would
        // show just the line shared by all rows.
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(c.fnSet(m_pSM), c.hrc);
        if (FAILED(c.hrc))
        {
            std::string const strText = lastErrorText();
            // Rows without a text check the result code alone.
            if (c.pszText)
            {
                EXPECT_EQ(strText, c.pszText);
            }
            // The row before ended either refused or saved, so a modification seen here could come
            // only from this refused call.
            EXPECT_FALSE(modified(m_pSM));
        }
        else
        {
            // Every accepted value has a form in the file.
            EXPECT_TRUE(modified(m_pSM));
            // Saving after each accepted value proves that the file can hold it and gives the next
            // row an unmodified machine.
            EXPECT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
            EXPECT_FALSE(modified(m_pSM));
        }
    }
    // The accepted values came back from the file when the machine reads it again.
    settings::MachineConfigFile const file = readFile();
    EXPECT_EQ(file.hardwareMachine.chipsetType, ChipsetType_ICH9);
    // Boot positions count from 1 in the interface and from 0 in the file, so position 4 is found
    // under key 3.
    EXPECT_EQ(file.hardwareMachine.mapBootOrder.at(3), DeviceType_Null);
    EXPECT_EQ(file.userData.uFaultTolerancePort, 65536u);
}

TEST_F(MachineAttributeTest, SessionChangesAreSharedSavedAndDiscarded)
{
    lockIt();
    RTUUIDVALUE uuid;
    RTUuidCreate(&uuid);
    // Kept as text because the setter takes text and the value read from the file is compared in
    // the same form.
    std::string const strHwUuid = com::Guid(uuid).toString().c_str();
    ASSERT_EQ(m_pSM->put_VRAMSize(32), S_OK);
    ASSERT_EQ(m_pSM->put_CPUCount(2), S_OK);
    ASSERT_EQ(m_pSM->put_HpetEnabled(TRUE), S_OK);
    ASSERT_EQ(m_pSM->put_FirmwareType(FirmwareType_EFI), S_OK);
    ASSERT_EQ(m_pSM->SetCPUProperty(CPUPropertyType_PAE, FALSE), S_OK);
    ASSERT_EQ(m_pSM->SetHWVirtExProperty(HWVirtExPropertyType_Exclusive, 7), S_OK); // stored as 1
    // The four registers get different values, so mixing up their order would show in the check of
    // the last one.
    ASSERT_EQ(m_pSM->SetCPUIDLeaf(0x80000001, 11, 12, 13, 14), S_OK);
    ASSERT_EQ(m_pSM->SetBootOrder(1, DeviceType_Network), S_OK);
    ASSERT_EQ(m_pSM->put_TeleporterAddress(com::Bstr("10.0.0.1").raw()), S_OK);
    ASSERT_EQ(m_pSM->put_TeleporterEnabled(5), S_OK); // stored as 1
    ASSERT_EQ(m_pSM->put_RTCUseUTC(TRUE), S_OK);
    ASSERT_EQ(m_pSM->put_IoCacheSize(7), S_OK);
    ASSERT_EQ(m_pSM->put_HardwareUUID(com::Bstr(strHwUuid.c_str()).raw()), S_OK);

    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    // The plain machine has the saved values.
    ULONG u = 0;
    BOOL f = FALSE;
    DeviceType enmDev = DeviceType_Null;
    // From here on the values are read through the plain object, which has them only because the
    // save handed them over.
    EXPECT_EQ(m_pMachine->get_VRAMSize(&u), S_OK);
    EXPECT_EQ(u, 32u);
    EXPECT_EQ(m_pMachine->GetHWVirtExProperty(HWVirtExPropertyType_Exclusive, &f), S_OK);
    // TRUE is 1, so the exact comparison fails if the 7 given to the setter was stored as it came;
    // the 5 for the teleporter is checked the same way.
    EXPECT_EQ(f, TRUE);
    EXPECT_EQ(m_pMachine->get_TeleporterEnabled(&f), S_OK);
    EXPECT_EQ(f, TRUE);
    EXPECT_EQ(m_pMachine->GetBootOrder(1, &enmDev), S_OK);
    EXPECT_EQ(enmDev, DeviceType_Network);
    ULONG aRegs[4] = {};
    EXPECT_EQ(m_pMachine->GetCPUIDLeaf(0x80000001, &aRegs[0], &aRegs[1], &aRegs[2], &aRegs[3]), S_OK);
    // The fourth register was set to 14.
    EXPECT_EQ(aRegs[3], 14u);
    // Leaf 0x5 has no override on this machine, and the getter refuses instead of answering zeros.
    EXPECT_EQ(m_pMachine->GetCPUIDLeaf(0x5, &aRegs[0], &aRegs[1], &aRegs[2], &aRegs[3]), E_INVALIDARG);
    // The same absent leaf with a null output gives E_POINTER, so the pointers are checked before
    // the leaf is looked up.
    EXPECT_EQ(m_pMachine->GetCPUIDLeaf(0x5, nullptr, &aRegs[1], &aRegs[2], &aRegs[3]), E_POINTER);
    EXPECT_EQ(m_pMachine->GetCPUProperty(CPUPropertyType_PAE, nullptr), E_POINTER);

    settings::MachineConfigFile const file = readFile();
    EXPECT_EQ(file.hardwareMachine.ulVRAMSizeMB, 32u);
    EXPECT_EQ(file.hardwareMachine.cCPUs, 2u);
    EXPECT_TRUE(file.hardwareMachine.fHPETEnabled);
    EXPECT_EQ(file.hardwareMachine.firmwareType, FirmwareType_EFI);
    EXPECT_FALSE(file.hardwareMachine.fPAE);
    EXPECT_TRUE(file.hardwareMachine.fHardwareVirtExclusive);
    // Key 0 is boot position 1, set to Network above.
    EXPECT_EQ(file.hardwareMachine.mapBootOrder.at(0), DeviceType_Network);
    EXPECT_EQ(file.userData.strTeleporterAddress, "10.0.0.1");
    EXPECT_TRUE(file.userData.fTeleporterEnabled);
    EXPECT_TRUE(file.userData.fRTCUseUTC);
    EXPECT_EQ(file.hardwareMachine.ioSettings.ulIOCacheSize, 7u);
    EXPECT_EQ(file.hardwareMachine.uuid.toString(), strHwUuid.c_str());
    // An assertion and not an expectation, because front() on an empty list in the next check
    // would be undefined.
    ASSERT_EQ(file.hardwareMachine.llCpuIdLeafs.size(), 1u);
    EXPECT_EQ(file.hardwareMachine.llCpuIdLeafs.front().ulId, 0x80000001u);

    // The machine's own UUID as hardware UUID stores null; the getter still answers it.
    com::Bstr bstrId;
    ASSERT_EQ(m_pMachine->get_Id(bstrId.asOutParam()), S_OK);
    ASSERT_EQ(m_pSM->put_HardwareUUID(bstrId.raw()), S_OK);
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    // The file holds no hardware UUID now, so the value the getter gives below is the machine's
    // own id.
    EXPECT_TRUE(readFile().hardwareMachine.uuid.isEmpty());
    com::Bstr bstrHw;
    EXPECT_EQ(m_pMachine->get_HardwareUUID(bstrHw.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrHw), str(bstrId));
    // Until a save, the session's changes are its own: the machine shows the saved values (a
    // change backs the shared record up and works on a copy; the save hands the copy over).
    ASSERT_EQ(m_pSM->put_VRAMSize(64), S_OK);
    // The address belongs to the user data and the VRAM size to the hardware data. Changing one of
    // each checks that both records are kept apart until a save.
    ASSERT_EQ(m_pSM->put_TeleporterAddress(com::Bstr("10.0.0.2").raw()), S_OK);
    // Not saved, so the discard below has to bring the leaf back.
    ASSERT_EQ(m_pSM->RemoveAllCPUIDLeaves(), S_OK);
    EXPECT_EQ(m_pSM->get_VRAMSize(&u), S_OK);
    EXPECT_EQ(u, 64u);
    EXPECT_EQ(m_pMachine->get_VRAMSize(&u), S_OK);
    EXPECT_EQ(u, 32u);
    com::Bstr bstrAddress;
    EXPECT_EQ(m_pMachine->get_TeleporterAddress(bstrAddress.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrAddress), "10.0.0.1");
    // A discard puts the saved values back in both.
    ASSERT_EQ(m_pSM->DiscardSettings(), S_OK);
    // The session machine had 64 and the second address, the plain one still the saved values;
    // after the discard both must answer the same.
    for (IMachine *p : {static_cast<IMachine *>(m_pMachine), static_cast<IMachine *>(m_pSM)})
    {
        EXPECT_EQ(p->get_VRAMSize(&u), S_OK);
        EXPECT_EQ(u, 32u);
        EXPECT_EQ(p->get_TeleporterAddress(bstrAddress.asOutParam()), S_OK);
        EXPECT_EQ(str(bstrAddress), "10.0.0.1");
    }
    EXPECT_EQ(m_pMachine->get_HardwareUUID(bstrHw.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrHw), str(bstrId));
    // The saved override is there again although the session had removed all leaves.
    EXPECT_EQ(m_pMachine->GetCPUIDLeaf(0x80000001, &aRegs[0], &aRegs[1], &aRegs[2], &aRegs[3]), S_OK);
}

TEST_F(MachineAttributeTest, PlainObjectOfARegisteredMachine)
{
    // The machine is powered off, but a registered machine's settings are changed through a locked
    // session, so the plain object refuses.
    EXPECT_EQ(m_pMachine->put_MemorySize(256), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(lastErrorText(), "The machine is not mutable (state is PoweredOff)");
    // This setter has a check and a message of its own, and the check concerns switching on: the
    // FALSE below is accepted in the same state.
    EXPECT_EQ(m_pMachine->put_TeleporterEnabled(TRUE), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(lastErrorText(), "The machine is not powered off (state is PoweredOff)");
    EXPECT_EQ(m_pMachine->put_TeleporterEnabled(FALSE), S_OK);
    // The settings a running machine changes have no state check.
    EXPECT_EQ(m_pMachine->put_MemoryBalloonSize(10), S_OK);
    EXPECT_EQ(m_pMachine->put_PageFusionEnabled(TRUE), S_OK);
    EXPECT_EQ(m_pMachine->put_CPUExecutionCap(50), S_OK);

    // Console window requests need a locked session.
    BOOL fCanShow = TRUE;
    LONG64 idWin = 1;
    EXPECT_EQ(m_pMachine->CanShowConsoleWindow(&fCanShow), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(lastErrorText(), "Machine is not locked for session (session state: Unlocked)");
    EXPECT_EQ(fCanShow, FALSE);
    EXPECT_EQ(m_pMachine->ShowConsoleWindow(&idWin), E_FAIL);
    EXPECT_EQ(idWin, 0);
    // The calls below go to the same plain object as before. The lock alone makes the difference:
    // the server now has a session to pass the request to.
    lockIt();
    EXPECT_EQ(m_pMachine->CanShowConsoleWindow(&fCanShow), S_OK);
    EXPECT_EQ(fCanShow, TRUE);
    EXPECT_EQ(m_pMachine->ShowConsoleWindow(&idWin), S_OK);
    // The id is the fake session's own constant, so it has travelled from the session through the
    // server back to the caller.
    EXPECT_EQ(idWin, FakeSession::kWindowId);
}

TEST_F(MachineAttributeTest, SavedSessionMachineRefusesMutableSetters)
{
    // A machine whose file names a saved state is Saved.
    m_pMachine.setNull();
    fs::path const file = m_base / "Quillstone VMs" / "Saved" / "Saved.quil";
    fs::create_directories(file.parent_path());
    RTUUIDVALUE uuid;
    RTUuidCreate(&uuid);
    // The null path starts an empty configuration instead of reading a file; the fields set below
    // are what the test gives the new machine.
    settings::MachineConfigFile config(nullptr);
    config.uuid = com::Guid(uuid);
    config.userData.strName = "Saved";
    config.userData.strOsType = "Other";
    config.hardwareMachine.ulMemorySizeMB = 128;
    // The state file itself is not created. Naming it in the settings is enough for the machine to
    // come up as Saved.
    config.strStateFile = "Saved.sav";
    config.write(com::Utf8Str(file.c_str()));
    // The fixture's path follows the new machine, so that helpers reading m_settings look at the
    // right file.
    m_settings = file.string();
    ASSERT_EQ(m_pRoot->OpenMachine(com::Bstr(file.c_str()).raw(), m_pMachine.asOutParam()), S_OK) << lastErrorText();
    ASSERT_EQ(m_pRoot->RegisterMachine(m_pMachine), S_OK) << lastErrorText();
    // Works on m_pMachine, so the machine has to be opened and registered before this.
    lockIt();
    // Unlike for the plain object, the lock is there and the state is what forbids the change.
    EXPECT_EQ(m_pSM->put_VRAMSize(16), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(lastErrorText(), "The machine is not mutable (state is Saved)");
    EXPECT_EQ(m_pSM->put_TeleporterEnabled(TRUE), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(lastErrorText(), "The machine is not powered off (state is Saved)");
    // Switching the teleporter off passes even here, as it does on the plain object.
    EXPECT_EQ(m_pSM->put_TeleporterEnabled(FALSE), S_OK);
    EXPECT_EQ(m_pSM->SetBootOrder(1, DeviceType_DVD), QUIL_E_INVALID_VM_STATE);
}

TEST_F(MachineAttributeTest, AnInaccessibleMachineRefusesBeforeReadingItsData)
{
    // A registered machine whose file is gone has no hardware data.
    m_pMachine.setNull();
    // The root has to be closed before the list of machines is replaced, and opened afterwards, so
    // that it reads the new list.
    closeRoot();
    RTUUIDVALUE uuid;
    RTUuidCreate(&uuid);
    com::Guid const id(uuid);
    // The entry points into a folder that is not created, so the machine is registered but its
    // settings can't be read.
    writeGlobalFile({{id, (m_base / "gone/Gone.quil").c_str()}});
    ASSERT_EQ(openRoot(), S_OK);
    // Looked up by id, because the name would have come from the absent file.
    ASSERT_EQ(find(id.toString().c_str(), m_pMachine), S_OK) << lastErrorText();
    BOOL f = TRUE;
    ASSERT_EQ(m_pMachine->get_Accessible(&f), S_OK);
    ASSERT_FALSE(f);
    ULONG u = 0;
    DeviceType enmDevice = DeviceType_Null;
    com::Bstr bstr;
    // The calls run in order while the list is built, so all of them are made before the first
    // check. Their outputs share a few variables, as only the result codes matter; each call must
    // fail without touching hardware data that isn't there.
    std::vector<std::pair<const char *, HRESULT>> const results = {
        {"balloon", m_pMachine->put_MemoryBalloonSize(1)},
        {"cap", m_pMachine->put_CPUExecutionCap(50)},
        {"hot-plug", m_pMachine->HotPlugCPU(1)},
        {"status", m_pMachine->GetCPUStatus(1, &f)},
        {"boot order", m_pMachine->GetBootOrder(1, &enmDevice)},
        {"VRAM", m_pMachine->get_VRAMSize(&u)},
        {"extra data", m_pMachine->GetExtraData(com::Bstr("k").raw(), bstr.asOutParam())},
        {"set extra data", m_pMachine->SetExtraData(com::Bstr("k").raw(), com::Bstr("v").raw())},
        {"console", m_pMachine->CanShowConsoleWindow(&f)},
    };
    for (auto const &[pszWhat, hrc] : results)
        EXPECT_TRUE(FAILED(hrc)) << pszWhat;
    lastErrorText();
}

TEST_F(MachineAttributeTest, CpuHotPlugWithFourCpus)
{
    lockIt();
    BOOL f = FALSE;
    // Hot-plug off: the CPUs below the count are attached and nothing can be plugged.
    ASSERT_EQ(m_pSM->put_CPUCount(2), S_OK);
    // An id beyond the count is a valid question: 2 and 40 succeed and answer FALSE, while 0 and 1
    // are below the count of 2 and attached.
    for (ULONG idCpu : {0u, 1u, 2u, 40u})
    {
        EXPECT_EQ(m_pSM->GetCPUStatus(idCpu, &f), S_OK);
        EXPECT_EQ(f, idCpu < 2 ? TRUE : FALSE) << idCpu;
    }
    EXPECT_EQ(m_pSM->GetCPUStatus(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_pSM->HotPlugCPU(1), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "CPU hotplug is not enabled");
    // On with 2 attaches CPUs 0 and 1, and off again at once is fine.
    ASSERT_EQ(m_pSM->put_CPUHotPlugEnabled(TRUE), S_OK);
    // Switching off requires that as many CPUs are attached as the count says, and right after
    // switching on both are 2.
    EXPECT_EQ(m_pSM->put_CPUHotPlugEnabled(FALSE), S_OK);

    // The count is raised while hot-plug is off; switching it on then attaches CPUs 0 to 3.
    ASSERT_EQ(m_pSM->put_CPUCount(4), S_OK);
    ASSERT_EQ(m_pSM->put_CPUHotPlugEnabled(TRUE), S_OK);
    // With four CPUs the ids run from 0 to 3, so 4 is the first one outside.
    EXPECT_EQ(m_pSM->HotPlugCPU(4), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "CPU id exceeds number of possible CPUs [0:3]");
    EXPECT_EQ(m_pSM->HotPlugCPU(3), QUIL_E_OBJECT_IN_USE);
    EXPECT_EQ(lastErrorText(), "CPU 3 is already attached");
    EXPECT_EQ(m_pSM->HotUnplugCPU(0), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "It is not possible to detach CPU 0");
    // The limit here is the overall maximum of 32 CPUs, where the plug above was measured against
    // the machine's own count of 4.
    EXPECT_EQ(m_pSM->HotUnplugCPU(32), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "CPU index exceeds maximum CPU count (must be in range [0:32])");

    // The VM process refuses: nothing is recorded.
    m_pSession->failCall("OnCPUChange", E_ACCESSDENIED);
    EXPECT_EQ(m_pSM->HotUnplugCPU(2), E_ACCESSDENIED);
    // Restores the fake session's consent; without it the unplug of CPU 3 below would be refused
    // too.
    m_pSession->failCall("OnCPUChange", S_OK);
    EXPECT_EQ(m_pSM->GetCPUStatus(2, &f), S_OK);
    EXPECT_EQ(f, TRUE);

    // The client hears of the unplug (and may read the machine meanwhile).
    EXPECT_EQ(m_pSM->HotUnplugCPU(3), S_OK) << lastErrorText();
    // The second number is 1 for an unplug; the plug in the next test reports 0.
    EXPECT_EQ(m_pSession->cpuChanges().back(), "OnCPUChange(3, 1)");
    EXPECT_EQ(m_pSM->GetCPUStatus(3, &f), S_OK);
    EXPECT_EQ(f, FALSE);
    EXPECT_EQ(m_pSM->HotUnplugCPU(3), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "CPU 3 is not attached");
    // Three CPUs are attached and the count is 4. Lowering the count to 3 below makes the two
    // equal, and then switching off works.
    EXPECT_EQ(m_pSM->put_CPUHotPlugEnabled(FALSE), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "CPU hotplugging can't be disabled because the maximum number of CPUs is not equal "
                               "to the amount of CPUs attached");
    // Going from 4 to 2 removes sockets 2 and 3. Socket 3 is empty already, but CPU 2 is still
    // attached, so the change is refused.
    EXPECT_EQ(m_pSM->put_CPUCount(2), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "There is still a CPU attached to socket 2.Detach the CPU before removing the socket");
    // This removes just socket 3, which the unplug has emptied.
    EXPECT_EQ(m_pSM->put_CPUCount(3), S_OK);
    EXPECT_EQ(m_pSM->put_CPUHotPlugEnabled(FALSE), S_OK);
}

TEST_F(MachineAttributeTest, OnlineHotPlugAndExecutionCapWriteTheFileAtOnce)
{
    lockIt();
    ASSERT_EQ(m_pSM->put_CPUCount(4), S_OK);
    ASSERT_EQ(m_pSM->put_CPUHotPlugEnabled(TRUE), S_OK);
    // Detached and saved while the machine is off, so the file starts with three CPUs and the
    // fourth found later can only come from the online plug.
    ASSERT_EQ(m_pSM->HotUnplugCPU(3), S_OK);
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK);
    ComPtr<IInternalMachineControl> pControl;
    ASSERT_EQ(m_pSM->QueryInterface(IID_IInternalMachineControl, (void **)pControl.asOutParam()), S_OK);
    // The control interface plays the VM process, which reports its start; nothing really runs.
    ASSERT_EQ(pControl->UpdateState(MachineState_Starting), S_OK);
    ASSERT_EQ(pControl->UpdateState(MachineState_Running), S_OK);

    // Offline the cap waits for the next save; online the file has it at once.
    ASSERT_EQ(m_pSM->put_CPUExecutionCap(40), S_OK);
    // No save was requested since the cap was set.
    EXPECT_EQ(readFile().hardwareMachine.ulCpuExecutionCap, 40u);
    ASSERT_EQ(m_pSM->HotPlugCPU(3), S_OK);
    // The list holds the attached CPUs: the three saved before the start and the one just plugged.
    EXPECT_EQ(readFile().hardwareMachine.llCpus.size(), 4u);
    EXPECT_EQ(m_pSession->cpuChanges().back(), "OnCPUChange(3, 0)");
    std::vector<std::string> const calls = m_pSession->calls();
    // The running VM is told of the new cap as well. The calls are copied into a local first, so
    // that both iterators belong to the same vector.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "OnCPUExecutionCapChange"), calls.end());
    // Ends the pretended run, so that the teardown doesn't meet a running machine.
    ASSERT_EQ(pControl->UpdateState(MachineState_PoweredOff), S_OK);
}

TEST_F(MachineAttributeTest, ExtraDataVetoSaveAndEvents)
{
    // The machine-data event is included to show that it stays away for changes through the plain
    // object and comes with those through the session.
    ComPtr<TestListener> pEvents = listen({QuilEventType_OnExtraDataCanChange, QuilEventType_OnExtraDataChanged,
                                           QuilEventType_OnMachineDataChanged});
    // Keys come back in byte order; an absent key is the empty text; the same value is no change.
    int cChanged = 0;
    for (auto [pszKey, pszValue] : {std::pair{"b", "1"}, {"B", "2"}, {"a", "3"}})
    {
        ASSERT_EQ(setExtra(m_pMachine, pszKey, pszValue), S_OK);
        // The change event is queued: wait for it before the next change is asked for.
        ASSERT_TRUE(waitUntil([&] { return pEvents->count(QuilEventType_OnExtraDataChanged) == cChanged + 1; }));
        cChanged++;
    }
    com::SafeArray<BSTR> aKeys;
    ASSERT_EQ(m_pMachine->GetExtraDataKeys(aKeys.outParam()), S_OK);
    ASSERT_EQ(aKeys.size(), 3u);
    // Byte order puts capitals first: B is 0x42, a is 0x61 and b is 0x62.
    EXPECT_EQ(str(com::Bstr(aKeys[0])) + str(com::Bstr(aKeys[1])) + str(com::Bstr(aKeys[2])), "Bab");
    EXPECT_EQ(extra(m_pMachine, "none"), "");
    // Three changes with a question and an announcement each make six events.
    ASSERT_TRUE(waitUntil([&] { return pEvents->types().size() == 6; }));
    // Through the plain machine: asked, then announced, no machine-data event.
    EXPECT_EQ(pEvents->types(), (std::vector<int>{35, 34, 35, 34, 35, 34}));
    ASSERT_EQ(setExtra(m_pMachine, "a", "3"), S_OK);
    // Neither removing an absent key nor setting the same value again is announced; the count of
    // five at the end of the test would not hold otherwise.
    ASSERT_EQ(setExtra(m_pMachine, "absent", ""), S_OK);
    EXPECT_EQ(readFile().mapExtraDataItems.at("B"), "2"); // written at once
    EXPECT_EQ(setExtra(m_pMachine, "", "1"), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aKey is empty or NULL");
    EXPECT_EQ(setExtra(m_pMachine, "k", "bad\x01"), E_INVALIDARG);

    // A veto with a reason, and one without.
    for (const char *pszReason : {"busy", ""})
    {
        // Each round has a listener of its own, which refuses every change it is asked about as
        // long as it is registered.
        ComPtr<TestListener> pVeto = listen({QuilEventType_OnExtraDataCanChange});
        pVeto->m_fnOnEvent = [&](IEvent *aEvent) {
            ComPtr<IVetoEvent> p;
            aEvent->QueryInterface(IID_IVetoEvent, reinterpret_cast<void **>(p.asOutParam()));
            // The temporary Bstr lives until the end of the statement, so its raw pointer is valid
            // during the call. Null stands for a veto without a reason.
            p->AddVeto(*pszReason ? com::Bstr(pszReason).raw() : nullptr);
        };
        // The setter has to wait for the listeners' answers before it stores anything, otherwise
        // the veto would come too late.
        EXPECT_EQ(setExtra(m_pMachine, "b", "x"), E_ACCESSDENIED);
        EXPECT_EQ(lastErrorText(), std::string("Could not set extra data because someone refused the requested "
                                               "change of 'b' to 'x'")
                                       + (*pszReason ? ": busy" : ""));
        // Needed in each round: a listener left registered would refuse the later changes too, and
        // its callback refers to the loop's variable.
        source()->UnregisterListener(pVeto);
    }
    EXPECT_EQ(extra(m_pMachine, "b"), "1");

    // Through the session machine the forced save also announces the machine data change.
    lockIt();
    // The refused attempts have added questions without announcements, so from here on events are
    // counted from this mark and not from zero.
    size_t const cBefore = pEvents->types().size();
    ASSERT_EQ(setExtra(m_pSM, "GUI/LastCloseAction", "PowerOff"), S_OK);
    EXPECT_EQ(extra(m_pMachine, "GUI/LastCloseAction"), "PowerOff"); // one shared map
    // One change through the session machine brings three events: the question, the machine-data
    // change of the save and the announcement.
    ASSERT_TRUE(waitUntil([&] { return pEvents->types().size() == cBefore + 3; }));
    std::vector<int> const types = pEvents->types();
    // The order matters: the question (35) comes first, and the extra-data announcement (34)
    // follows the machine-data event (33) of the save.
    EXPECT_EQ(std::vector<int>(types.begin() + cBefore, types.end()), (std::vector<int>{35, 33, 34}));
    // Removing announces the empty value.
    ASSERT_EQ(setExtra(m_pSM, "a", ""), S_OK);
    // The key itself is gone from the file, not kept with an empty value.
    EXPECT_EQ(readFile().mapExtraDataItems.count("a"), 0u);

    // A save that fails keeps the old value and announces nothing.
    size_t const cAfter = cBefore + 6;
    // The events of the removal have to be in before the failing saves, so that none arrives late
    // and gets counted against them.
    ASSERT_TRUE(waitUntil([&] { return pEvents->types().size() == cAfter; }));
    fs::remove(m_settings);
    fs::create_directory(m_settings); // a folder where the file goes: no user can write it
    EXPECT_TRUE(FAILED(setExtra(m_pSM, "b", "new")));
    // The refused value was taken back in memory too: the shared map must not run ahead of the
    // file.
    EXPECT_EQ(extra(m_pMachine, "b"), "1");
    EXPECT_TRUE(FAILED(setExtra(m_pMachine, "fresh", "1")));
    // For a key that did not exist before, taking the change back means removing it again.
    EXPECT_EQ(extra(m_pMachine, "fresh"), "");
    // There is no event to wait for, so the pause gives a wrongly sent one the time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Three keys at the start, the GUI key and the removal of "a" make five; the vetoed, unchanged
    // and failed ones add nothing.
    EXPECT_EQ(pEvents->count(QuilEventType_OnExtraDataChanged), 5);
    // Removes the empty folder, so that nothing but a file can stand at the settings path during
    // the teardown.
    fs::remove(m_settings);
}

} // namespace
