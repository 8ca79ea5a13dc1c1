// The machine's logs and saved-state path, its shared folders, host PCI assignments and the
// snapshot lookups of a machine without snapshots (a new, unregistered machine: mutable).
#include "fake-session.h"
#include "registry-fixture.h"

#include <server/session/session-machine.h>

#include <glue/auto-lock.h>

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Each test starts from a new machine whose folder, taken from its settings path, is kept in
// m_folder; files planted there or under m_base are what the machine's methods then find, read or
// delete. The machine starts out unregistered and so can be changed directly. Tests of registered
// behaviour first register it, then write-lock it through a FakeSession, and must drop their
// session machine references and unlock before TearDown releases the machine and closes the root.
class MachineLogsTest : public RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        ASSERT_EQ(openRoot(), S_OK);
        m_pMachine = createMachine("Logs");
        com::Bstr bstrPath;
        ASSERT_EQ(m_pMachine->get_SettingsFilePath(bstrPath.asOutParam()), S_OK);
        m_folder = fs::path(str(bstrPath)).parent_path();
    }
    void TearDown() override
    {
        // The fixture's reference goes first, so that it holds no machine when the root is closed;
        // the steps undo SetUp in reverse.
        m_pMachine.setNull();
        closeRoot();
        RegistryTest::TearDown();
    }
    // Returns the result code unchecked, so that tests can expect failures too. The array must be
    // non-null even then, and rData is replaced on each call, so a failed read leaves it empty
    // rather than holding the previous chunk.
    HRESULT readLog(ULONG uIdx, LONG64 iOffset, LONG64 iSize, std::string &rData)
    {
        com::SafeArray<BYTE> data;
        HRESULT const hrc = m_pMachine->ReadLog(uIdx, iOffset, iSize, data.outParam());
        EXPECT_FALSE(data.isNull()); // also after a failure
        rData.assign(reinterpret_cast<const char *>(data.raw()), data.size());
        return hrc;
    }

    ComPtr<IMachine> m_pMachine;
    fs::path m_folder;
};

TEST_F(MachineLogsTest, ReadLogInChunks)
{
    fs::create_directories(m_folder / "Logs");
    std::string content(100000, '\0');
    // The letters repeat every 26 bytes, so the first letters of a chunk show whether it came from
    // the right offset.
    for (size_t i = 0; i < content.size(); i++)
        content[i] = static_cast<char>('a' + i % 26);
    // The temporary stream is closed at the end of the statement, so the whole log is on disk
    // before the first read.
    std::ofstream(m_folder / "Logs" / "Quil.log", std::ios::binary) << content;

    com::Bstr bstr;
    ASSERT_EQ(m_pMachine->get_LogFolder(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), (m_folder / "Logs").string());
    ASSERT_EQ(m_pMachine->QueryLogFilename(0, bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), (m_folder / "Logs" / "Quil.log").string());
    // An index without a file succeeds with an empty name. Index 0 is the plain log name and index
    // 3 adds ".3", which is found as soon as that file exists.
    ASSERT_EQ(m_pMachine->QueryLogFilename(3, bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "");
    std::ofstream(m_folder / "Logs" / "Quil.log.3") << "old";
    ASSERT_EQ(m_pMachine->QueryLogFilename(3, bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), (m_folder / "Logs" / "Quil.log.3").string());

    // A client pulls the whole log with growing offsets until an empty array.
    std::string all, chunk;
    std::vector<size_t> sizes;
    do
    {
        // The bytes received so far are the next offset. The request for 100000 bytes is cut to
        // 32768 each time: three full chunks make 98304, the fourth brings the last 1696, and the
        // read at offset 100000 returns nothing, which ends the loop.
        ASSERT_EQ(readLog(0, static_cast<LONG64>(all.size()), 100000, chunk), S_OK) << lastErrorText();
        sizes.push_back(chunk.size());
        all += chunk;
    } while (!chunk.empty() && sizes.size() < 10);
    EXPECT_EQ(sizes, (std::vector<size_t>{32768, 32768, 32768, 1696, 0}));
    EXPECT_EQ(all, content);

    // A request of exactly the chunk limit is served in full. Offset 10 holds 'a' + 10, so the
    // data starts with "klm".
    ASSERT_EQ(readLog(0, 10, 32768, chunk), S_OK);
    EXPECT_EQ(chunk.size(), 32768u);
    EXPECT_EQ(chunk.substr(0, 3), "klm");
    EXPECT_EQ(readLog(0, 0, 0, chunk), S_OK);
    EXPECT_TRUE(chunk.empty());
    // An offset beyond the 100000 bytes counts as the end of the log, not as an error; a client's
    // loop relies on this to stop.
    EXPECT_EQ(readLog(0, 200000, 10, chunk), S_OK);
    EXPECT_TRUE(chunk.empty());
    EXPECT_EQ(readLog(3, 0, 10, chunk), S_OK);
    EXPECT_EQ(chunk, "old");

    com::SafeArray<BYTE> none;
    // Called directly because readLog expects an array back and cannot pass a null out pointer.
    EXPECT_EQ(m_pMachine->ReadLog(0, 0, -1, none.outParam()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "The size argument (-1) is negative");
    EXPECT_EQ(m_pMachine->ReadLog(0, 0, 1, nullptr), E_POINTER);

    // Unlike QueryLogFilename, which reports a missing log by an empty name, reading one is an
    // error.
    EXPECT_EQ(readLog(1, 0, 10, chunk), QUIL_E_RUNTIME_ERROR);
    EXPECT_TRUE(chunk.empty());
    std::string const strPrefix = "Could not open log file '" + (m_folder / "Logs" / "Quil.log.1").string() + "' (";
    // rfind with position 0 matches only at the very start, so the reason after the bracket is
    // left open.
    EXPECT_EQ(lastErrorText().rfind(strPrefix, 0), 0u) << lastErrorText();
}

TEST_F(MachineLogsTest, NoSavedState)
{
    // Starts non-empty, so the check fails if the getter leaves the string untouched.
    com::Bstr bstr("x");
    ASSERT_EQ(m_pMachine->get_StateFilePath(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "");
}

TEST_F(MachineLogsTest, SharedFolders)
{
    fs::create_directories(m_base / "share");
    std::string const strShare = (m_base / "share").string();
    // The path is passed with a trailing slash, but the listing below expects it without one.
    ASSERT_EQ(m_pMachine->CreateSharedFolder(com::Bstr("data").raw(), com::Bstr((strShare + "/").c_str()).raw(), TRUE, FALSE),
              S_OK)
        << lastErrorText();
    // Names count case.
    EXPECT_EQ(m_pMachine->CreateSharedFolder(com::Bstr("Data").raw(), com::Bstr(strShare.c_str()).raw(), FALSE, TRUE), S_OK);
    // Only the name must be unique: "Data" above shares the same host path and is accepted.
    EXPECT_EQ(m_pMachine->CreateSharedFolder(com::Bstr("data").raw(), com::Bstr(strShare.c_str()).raw(), FALSE, FALSE),
              QUIL_E_OBJECT_IN_USE);
    EXPECT_EQ(lastErrorText(), "Shared folder named 'data' already exists");
    EXPECT_EQ(m_pMachine->CreateSharedFolder(com::Bstr("rel").raw(), com::Bstr("share").raw(), FALSE, FALSE),
              E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Shared folder path 'share' is not absolute");

    auto listed = [&] {
        com::SafeIfaceArray<ISharedFolder> folders;
        EXPECT_EQ(m_pMachine->get_SharedFolders(folders.outParam()), S_OK);
        std::vector<std::string> result;
        for (size_t i = 0; i < folders.size(); i++)
        {
            com::Bstr bstrName, bstrPath;
            folders[i]->get_Name(bstrName.asOutParam());
            folders[i]->get_HostPath(bstrPath.asOutParam());
            result.push_back(str(bstrName) + "=" + str(bstrPath));
        }
        return result;
    };
    // The folders are listed in the order they were created.
    EXPECT_EQ(listed(), (std::vector<std::string>{"data=" + strShare, "Data=" + strShare}));

    EXPECT_EQ(m_pMachine->RemoveSharedFolder(com::Bstr("DATA").raw()), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Could not find a shared folder named 'DATA'");
    EXPECT_EQ(m_pMachine->RemoveSharedFolder(com::Bstr("").raw()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aName is empty or NULL");
    EXPECT_EQ(m_pMachine->RemoveSharedFolder(com::Bstr("data").raw()), S_OK);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Data=" + strShare}));
}

TEST_F(MachineLogsTest, HostPciDevices)
{
    EXPECT_EQ(m_pMachine->AttachHostPciDevice(0x1A3, 0x20, FALSE), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Host PCI attachment only supported with ICH9 chipset");
    // An opened (unregistered, so mutable) machine with the ICH9 chipset.
    std::string const strFile = (m_base / "ich9" / "Ich9.quil").string();
    {
        std::filesystem::create_directories(m_base / "ich9");
        settings::MachineConfigFile file(nullptr);
        file.uuid = com::Guid("6d1c2a4e-0f3b-4c5d-9e8f-a1b2c3d4e5f6");
        file.userData.strName = "Ich9";
        file.userData.strOsType = "Other";
        file.hardwareMachine.ulMemorySizeMB = 128;
        file.hardwareMachine.chipsetType = ChipsetType_ICH9;
        file.write(com::Utf8Str(strFile.c_str()));
    }
    // This replaces the fixture's machine, so TearDown releases the opened one, while m_folder
    // still names the first machine's folder.
    ASSERT_EQ(m_pRoot->OpenMachine(com::Bstr(strFile.c_str()).raw(), m_pMachine.asOutParam()), S_OK)
        << lastErrorText();
    // The host address packs bus, device and function: 0x1A3 is bus 1, device 0x14, function 3,
    // hence the name "host01:14.3" below, and 0x100 gives "host01:00.0".
    ASSERT_EQ(m_pMachine->AttachHostPciDevice(0x1A3, 0x20, TRUE), S_OK) << lastErrorText();
    ASSERT_EQ(m_pMachine->AttachHostPciDevice(0x100, 0x28, FALSE), S_OK);
    // The guest address 0x30 is free, so the refusal comes from the repeated host address alone.
    EXPECT_EQ(m_pMachine->AttachHostPciDevice(0x1A3, 0x30, FALSE), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Device with host PCI address already attached to this VM");

    com::SafeIfaceArray<IPciDeviceAttachment> list;
    ASSERT_EQ(m_pMachine->get_PciDeviceAssignments(list.outParam()), S_OK);
    ASSERT_EQ(list.size(), 2u);
    com::Bstr bstrName;
    LONG lHost = 0, lGuest = 0;
    BOOL fPhysical = FALSE;
    list[0]->get_Name(bstrName.asOutParam());
    list[0]->get_HostAddress(&lHost);
    list[0]->get_GuestAddress(&lGuest);
    list[0]->get_IsPhysicalDevice(&fPhysical);
    EXPECT_EQ(str(bstrName), "host01:14.3");
    EXPECT_EQ(lHost, 0x1A3);
    EXPECT_EQ(lGuest, 0x20);
    EXPECT_TRUE(fPhysical);

    // A detach announces the removed device (event 67, not plugged, success).
    auto pListener = TestListener::create();
    std::mutex lock;
    std::vector<std::string> events;
    // The handler captures lock and events by reference, so it must be unregistered before these
    // locals go out of scope.
    pListener->m_fnOnEvent = [&](IEvent *pEvent) {
        ComPtr<IHostPciDevicePlugEvent> p;
        if (FAILED(pEvent->QueryInterface(IID_IHostPciDevicePlugEvent, (void **)p.asOutParam())))
            return;
        // Both flags start as the opposite of what is expected, so a getter that wrote nothing
        // would show up in the recorded text.
        BOOL fPlugged = TRUE, fSuccess = FALSE;
        ComPtr<IPciDeviceAttachment> pAttachment;
        com::Bstr bstrMachine, bstrDevice;
        p->get_MachineId(bstrMachine.asOutParam());
        p->get_Plugged(&fPlugged);
        p->get_Success(&fSuccess);
        p->get_Attachment(pAttachment.asOutParam());
        if (pAttachment)
            pAttachment->get_Name(bstrDevice.asOutParam());
        // Taken only after the getters have run, so the mutex covers no call into the event
        // object.
        std::lock_guard guard(lock);
        events.push_back(str(bstrMachine) + " " + std::to_string(fPlugged) + std::to_string(fSuccess) + " " +
                         str(bstrDevice));
    };
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(m_pRoot->get_EventSource(pSource.asOutParam()), S_OK);
    // Registered after both attachments, so only the detach below can be recorded.
    ASSERT_EQ(pSource->RegisterListener(pListener, TestArray({QuilEventType_OnHostPciDevicePlug}), TRUE), S_OK);

    EXPECT_EQ(m_pMachine->DetachHostPciDevice(0x100), S_OK);
    // The second detach finds nothing and must announce nothing, as exactly one event is expected.
    // The message prints the address as eight hex digits.
    EXPECT_EQ(m_pMachine->DetachHostPciDevice(0x100), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "No host PCI device 00000100 attached");
    // The event may arrive after the detach has returned, so this polls for up to 200 times 10 ms,
    // about two seconds. The guard's inner block ends before the sleep, letting the handler in.
    for (int i = 0; i < 200; i++)
    {
        {
            std::lock_guard guard(lock);
            if (!events.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pSource->UnregisterListener(pListener);
    std::lock_guard guard(lock);
    // "01" is plugged 0 followed by success 1.
    EXPECT_EQ(events, std::vector<std::string>{idOf(m_pMachine) + " 01 host01:00.0"});
    ASSERT_EQ(m_pMachine->get_PciDeviceAssignments(list.outParam()), S_OK);
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(MachineLogsTest, NoSnapshots)
{
    ComPtr<ISnapshot> pSnapshot;
    ULONG cSnapshots = 1;
    BOOL fModified = TRUE;
    EXPECT_EQ(m_pMachine->get_CurrentSnapshot(pSnapshot.asOutParam()), S_OK);
    EXPECT_FALSE(pSnapshot);
    EXPECT_EQ(m_pMachine->get_SnapshotCount(&cSnapshots), S_OK);
    EXPECT_EQ(cSnapshots, 0u);
    EXPECT_EQ(m_pMachine->get_CurrentStateModified(&fModified), S_OK);
    EXPECT_FALSE(fModified);

    // The result code depends on the kind of argument: a UUID fails differently from a name, while
    // the error text is the same for each row.
    struct
    {
        const char *pszNameOrId;
        HRESULT hrc;
    } const aCases[] = {
        {"", E_FAIL},
        {"c0ffee00-1234-4321-8765-123456789abc", E_FAIL},
        {"00000000-0000-0000-0000-000000000000", QUIL_E_OBJECT_NOT_FOUND}, // the null UUID is a name
        {"Before the upgrade", QUIL_E_OBJECT_NOT_FOUND},
    };
    for (const auto &c : aCases)
    {
        EXPECT_EQ(m_pMachine->FindSnapshot(com::Bstr(c.pszNameOrId).raw(), pSnapshot.asOutParam()), c.hrc)
            << c.pszNameOrId;
        EXPECT_EQ(lastErrorText(), "This machine does not have any snapshots");
        EXPECT_FALSE(pSnapshot);
    }
}

// A saved-state file no longer used is deleted, but never the machine's own one and never a
// file outside the machine's folders.
TEST_F(MachineLogsTest, DeleteStateFileIfNotInUse)
{
    useOwnRuntimeDir();
    ASSERT_EQ(m_pRoot->RegisterMachine(m_pMachine), S_OK) << lastErrorText();
    auto pSession = FakeSession::create();
    ASSERT_EQ(m_pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write), S_OK) << lastErrorText();
    // The object itself is needed rather than its interface, since deleteStateFileIfNotInUse is
    // called on the class. The vector keeps the reference; pSM is only a raw pointer into it.
    std::vector<ComObjPtr<SessionMachine>> opened;
    m_pRoot->getOpenedMachines(opened, nullptr);
    ASSERT_EQ(opened.size(), 1u);
    SessionMachine *pSM = opened[0];

    fs::create_directories(m_folder / "Snapshots");
    fs::path const own = m_folder / "Snapshots" / "own.sav", other = m_folder / "Snapshots" / "other.sav",
                   inFolder = m_folder / "old.sav", outside = m_base / "outside.sav";
    for (const fs::path &path : {own, other, inFolder, outside})
        std::ofstream(path) << "state";
    // The relative path is resolved against the machine's folder, so the getter below returns the
    // absolute path of own.sav.
    ASSERT_EQ(pSM->AdoptSavedState(com::Bstr("Snapshots/own.sav").raw()), S_OK) << lastErrorText();
    com::Bstr bstr;
    ASSERT_EQ(m_pMachine->get_StateFilePath(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), own.string());

    {
        // The calls run under the machine's write lock; the block releases it before the session
        // is unlocked.
        util::AutoWriteLock alock(pSM);
        pSM->deleteStateFileIfNotInUse(com::Utf8Str(""), nullptr);
        pSM->deleteStateFileIfNotInUse(com::Utf8Str(own.c_str()), nullptr);
        pSM->deleteStateFileIfNotInUse(com::Utf8Str(other.c_str()), nullptr);
        pSM->deleteStateFileIfNotInUse(com::Utf8Str(inFolder.c_str()), nullptr);
        pSM->deleteStateFileIfNotInUse(com::Utf8Str(outside.c_str()), nullptr);
        // No file exists at this path, and the call must cope with that.
        pSM->deleteStateFileIfNotInUse(com::Utf8Str((m_folder / "missing.sav").c_str()), nullptr);
    }
    EXPECT_TRUE(fs::exists(own));
    EXPECT_FALSE(fs::exists(other));
    EXPECT_FALSE(fs::exists(inFolder));
    EXPECT_TRUE(fs::exists(outside));

    // Drops the reference to the session machine before the session ends; pSM must not be used
    // after this.
    opened.clear();
    EXPECT_EQ(pSession->UnlockMachine(), S_OK);
}

// A registered machine changes its folders only through a session, which tells its client.
TEST_F(MachineLogsTest, SharedFoldersOfARegisteredMachine)
{
    useOwnRuntimeDir();
    ASSERT_EQ(m_pRoot->RegisterMachine(m_pMachine), S_OK) << lastErrorText();
    std::string const strShare = m_base.string();
    EXPECT_EQ(m_pMachine->CreateSharedFolder(com::Bstr("s").raw(), com::Bstr(strShare.c_str()).raw(), TRUE, TRUE),
              QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(lastErrorText(), "The machine is not mutable (state is PoweredOff)");
    // No folder "s" and no device 0x100 exist here, so these codes show that mutability is checked
    // before the lookup.
    EXPECT_EQ(m_pMachine->RemoveSharedFolder(com::Bstr("s").raw()), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(m_pMachine->DetachHostPciDevice(0x100), QUIL_E_INVALID_VM_STATE);

    auto pSession = FakeSession::create();
    ASSERT_EQ(m_pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write), S_OK) << lastErrorText();
    ComPtr<IMachine> pSM;
    ASSERT_EQ(pSession->get_Machine(pSM.asOutParam()), S_OK);
    ASSERT_EQ(pSM->CreateSharedFolder(com::Bstr("s").raw(), com::Bstr(strShare.c_str()).raw(), TRUE, TRUE), S_OK)
        << lastErrorText();
    ASSERT_EQ(pSM->RemoveSharedFolder(com::Bstr("s").raw()), S_OK) << lastErrorText();
    auto const calls = pSession->calls();
    // One call for the creation and one for the removal; the refused attempts came before the
    // session existed.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "OnSharedFolderChange"), 2);
    pSM.setNull();
    EXPECT_EQ(pSession->UnlockMachine(), S_OK);
}

} // namespace
