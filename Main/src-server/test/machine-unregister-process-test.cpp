// Storage changes, unregistering and deleting machines through the server program: the hot-plug
// rules while the fake front end runs the machine, the refusals of Unregister and Delete, and a
// deletion that leaves nothing of the machine but what the user put in its folders.
#include "event-test-support.h"
#include "front-end-fixture.h"

#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/** The result code and error text a progress completed with. */
std::pair<LONG, std::string> outcomeOf(IProgress *pProgress)
{
    // Result and error text are final only after completion, so the wait of at most 30 seconds
    // comes first.
    EXPECT_EQ(S_OK, pProgress->WaitForCompletion(30000));
    LONG lResult = -1;
    EXPECT_EQ(S_OK, pProgress->get_ResultCode(&lResult));
    std::string strText;
    ComPtr<IQuillstoneErrorInfo> pInfo;
    // A progress that succeeded need not carry error information. A failing getter and a null
    // pointer are therefore both accepted and leave the text empty.
    if (SUCCEEDED(pProgress->get_ErrorInfo(pInfo.asOutParam())) && pInfo)
    {
        com::Bstr bstr;
        pInfo->get_Text(bstr.asOutParam());
        strText = str(bstr);
    }
    return {lResult, strText};
}

// Taking a machine away is two steps here: unregister() removes it from the registry, then
// deleteMachine() removes its files and reports through a progress. The order is fixed, as Delete
// refuses a registered machine. Edits go through change(), which leaves the machine unlocked
// again, because Unregister refuses a locked one.
class MachineUnregisterProcessTest : public FrontEndProcessTest
{
protected:
    /** Runs fn on the session machine of a write lock, then saves and unlocks. */
    template <class Fn>
    void change(Fn &&fn)
    {
        ComPtr<FakeSession> pSession = FakeSession::create();
        ASSERT_EQ(S_OK, m_pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write)) << lastErrorText();
        ComPtr<IMachine> pSessionMachine;
        ASSERT_EQ(S_OK, pSession->get_Machine(pSessionMachine.asOutParam()));
        // An ASSERT that fails inside fn returns from fn only, so the save and the unlock below
        // still run and the machine is not left locked.
        fn(static_cast<IMachine *>(pSessionMachine));
        EXPECT_EQ(S_OK, pSessionMachine->SaveSettings()) << lastErrorText();
        // The session machine is released before the session that gave it is unlocked.
        pSessionMachine.setNull();
        EXPECT_EQ(S_OK, pSession->UnlockMachine());
    }
    HRESULT unregister(CleanupMode enmMode, size_t *pcMedia = nullptr)
    {
        com::SafeIfaceArray<IMedium> aMedia;
        HRESULT const hrc = m_pMachine->Unregister(enmMode, aMedia.outParam());
        // The count is optional, and the media themselves are released on return; tests that
        // expect a refusal pass no pointer and look at the result code alone.
        if (pcMedia)
            *pcMedia = aMedia.size();
        return hrc;
    }
    ComPtr<IProgress> deleteMachine(IMachine *pMachine)
    {
        // The array is empty, so no medium is deleted along with the machine.
        com::SafeIfaceArray<IMedium> aNone(std::vector<ComPtr<IMedium>>{});
        ComPtr<IProgress> pProgress;
        // A refusal is recorded and leaves the progress null, which is why the callers assert the
        // pointer before they use it.
        EXPECT_EQ(S_OK, pMachine->Delete(aNone.array(), pProgress.asOutParam())) << lastErrorText();
        return pProgress;
    }
};

TEST_F(MachineUnregisterProcessTest, AFreshMachineIsUnregisteredAndDeleted)
{
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, m_pRoot->get_EventSource(pSource.asOutParam()));
    ComPtr<IEventListener> pPassive;
    ASSERT_EQ(S_OK, pSource->CreateListener(pPassive.asOutParam()));
    // The listener is passive, so its events are queued until GetEvent fetches them. It has to be
    // registered before the machine is unregistered, or that event would be missed.
    ASSERT_EQ(S_OK, pSource->RegisterListener(pPassive, TestArray({QuilEventType_OnMachineRegistered}), FALSE));
    // What a run of the machine and the settings writer leave beside the file.
    fs::path const folder = m_settings.parent_path();
    fs::create_directories(folder / "Logs");
    // The current log, three rotated ones and two screenshots are all names that Delete removes
    // itself. A fourth rotated log is not among them and would keep the folder.
    for (const char *pszName : {"Quil.log", "Quil.log.1", "Quil.log.2", "Quil.log.3", "Quil.png", "Quil.png.1"})
        std::ofstream(folder / "Logs" / pszName) << "log";
    std::ofstream(m_settings.string() + "-prev") << "old";
    std::ofstream(m_settings.string() + "-tmp") << "new";

    // 99 makes sure that the 0 checked below was really written.
    size_t cMedia = 99;
    ASSERT_EQ(S_OK, unregister(CleanupMode_DetachAllReturnHardDisksOnly, &cMedia)) << lastErrorText();
    EXPECT_EQ(0u, cMedia);
    // The registry file on disk is checked, so the entry has to be gone there and not only in the
    // server's memory.
    EXPECT_EQ(std::string::npos, readFile(m_home / "Quillstone.xml").find("MachineEntry"));
    EXPECT_TRUE(fs::exists(m_settings)); // unregistering alone keeps the files

    ComPtr<IProgress> pProgress = deleteMachine(m_pMachine);
    ASSERT_TRUE(pProgress);
    com::Bstr bstr;
    EXPECT_EQ(S_OK, pProgress->get_Description(bstr.asOutParam()));
    EXPECT_EQ("Deleting files", str(bstr));
    // Logs, screenshots and the two side files of the settings are removed too, but they do not
    // count as operations of their own.
    ULONG cOperations = 0;
    EXPECT_EQ(S_OK, pProgress->get_OperationCount(&cOperations));
    EXPECT_EQ(2u, cOperations); // the settings file, then the clean-up
    auto [lResult, strText] = outcomeOf(pProgress);
    EXPECT_EQ(S_OK, lResult) << strText;
    EXPECT_EQ(S_OK, pProgress->get_OperationDescription(bstr.asOutParam()));
    EXPECT_EQ("Cleaning up machine directory", str(bstr));
    EXPECT_FALSE(fs::exists(folder));
    // Only the machine's own folder goes; the folder above it, which can hold other machines,
    // stays.
    EXPECT_TRUE(fs::exists(folder.parent_path()));

    // The registration's own event may still have been queued when the listener came.
    bool fUnregisteredSeen = false;
    // Two rounds are enough: at most one late event with registered true, then the one with false.
    // Each wait is limited to 10 seconds, and a timeout leaves the loop so that the check after it
    // fails instead of the test hanging.
    for (int i = 0; i < 2 && !fUnregisteredSeen; i++)
    {
        ComPtr<IEvent> pEvent;
        if (FAILED(pSource->GetEvent(pPassive, 10000, pEvent.asOutParam())) || !pEvent)
            break;
        ComPtr<IMachineRegisteredEvent> pRegistered;
        ASSERT_EQ(S_OK, pEvent->QueryInterface(IID_IMachineRegisteredEvent,
                                               reinterpret_cast<void **>(pRegistered.asOutParam())));
        BOOL fRegistered = TRUE;
        EXPECT_EQ(S_OK, pRegistered->get_Registered(&fRegistered));
        fUnregisteredSeen = !fRegistered;
        // An event taken from the queue is reported as processed before the next one is fetched.
        pSource->EventProcessed(pPassive, pEvent);
    }
    EXPECT_TRUE(fUnregisteredSeen);
    pSource->UnregisterListener(pPassive);

    // A second deletion finds the settings file gone.
    pProgress = deleteMachine(m_pMachine);
    ASSERT_TRUE(pProgress);
    // The names were bound by the structured binding above, so std::tie assigns to them again.
    std::tie(lResult, strText) = outcomeOf(pProgress);
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, lResult);
    // A result of 0 from find means that the text begins with this part. The reason in the
    // brackets is not compared.
    EXPECT_EQ(0u, strText.find("Could not delete file '" + m_settings.string() + "' (")) << strText;
}

TEST_F(MachineUnregisterProcessTest, FoldersThatHoldOtherFilesStay)
{
    // In both rows the extra file keeps the machine folder. fLogsStay depends on where it lies:
    // Quil.log.4 is inside Logs and keeps that folder as well, while notes.txt lies beside it, so
    // Logs ends up empty and is removed.
    struct Case
    {
        const char *pszWhat;
        fs::path extra;   // relative to the machine folder
        bool fLogsStay;
    } const aCases[] = {
        {"a fourth rotated log", "Logs/Quil.log.4", true},
        {"a file of the user", "notes.txt", false},
    };
    int i = 0;
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        // Each row gets a machine of its own, vms/M0/M0.quil and then vms/M1/M1.quil, so what the
        // first leaves behind cannot affect the second.
        fs::path const settings = m_folder.path() / ("vms/M" + std::to_string(i)) / ("M" + std::to_string(i) + ".quil");
        ++i;
        ComPtr<IMachine> pMachine;
        ASSERT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr(settings.c_str()).raw(), com::Bstr(settings.stem().c_str()).raw(),
                                               nullptr, nullptr, FALSE, pMachine.asOutParam()));
        ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(pMachine)) << lastErrorText();
        fs::path const folder = settings.parent_path();
        fs::create_directories(folder / "Logs");
        std::ofstream(folder / "Logs/Quil.log") << "log";
        std::ofstream(folder / c.extra) << "keep";
        com::SafeIfaceArray<IMedium> aMedia;
        ASSERT_EQ(S_OK, pMachine->Unregister(CleanupMode_DetachAllReturnNone, aMedia.outParam())) << lastErrorText();
        ComPtr<IProgress> pProgress = deleteMachine(pMachine);
        ASSERT_TRUE(pProgress);
        auto [lResult, strText] = outcomeOf(pProgress);
        // A folder that has to stay does not count as a failure: the deletion still reports
        // success.
        EXPECT_EQ(S_OK, lResult) << strText;
        EXPECT_FALSE(fs::exists(settings));
        // The ordinary log is gone in both rows, which shows that the clean-up did run and passed
        // over just the extra file.
        EXPECT_FALSE(fs::exists(folder / "Logs/Quil.log"));
        EXPECT_TRUE(fs::exists(folder / c.extra));
        EXPECT_EQ(c.fLogsStay, fs::exists(folder / "Logs"));
    }
}

TEST_F(MachineUnregisterProcessTest, RefusalsOfUnregisterAndDelete)
{
    // The drive is saved with the machine and the lock is given back, so the first refusal below
    // can only be about the attachment.
    change([](IMachine *p) {
        ASSERT_EQ(S_OK, p->AddStorageController(com::Bstr("IDE").raw(), StorageBus_IDE, nullptr)) << lastErrorText();
        ASSERT_EQ(S_OK, p->AttachDevice(com::Bstr("IDE").raw(), 1, 0, DeviceType_DVD, nullptr)) << lastErrorText();
    });
    EXPECT_NE(std::string::npos, readFile(m_settings).find("type=\"DVD\""));

    EXPECT_EQ(QUIL_E_INVALID_OBJECT_STATE, unregister(CleanupMode_UnregisterOnly));
    // An empty drive counts as an attachment too, although it holds no medium.
    EXPECT_EQ("Cannot unregister the machine 'Alpha' because it has 1 media attachments", lastErrorText());

    ComPtr<FakeSession> pSession = FakeSession::create();
    ASSERT_EQ(S_OK, m_pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write));
    // Full would deal with the attachment by itself, so the lock is the only reason left for this
    // refusal.
    EXPECT_EQ(QUIL_E_INVALID_OBJECT_STATE, unregister(CleanupMode_Full));
    EXPECT_EQ("Cannot unregister the machine 'Alpha' while it is locked", lastErrorText());
    ComPtr<IMachine> pSessionMachine;
    ASSERT_EQ(S_OK, pSession->get_Machine(pSessionMachine.asOutParam()));
    com::SafeIfaceArray<IMedium> aNone(std::vector<ComPtr<IMedium>>{});
    ComPtr<IProgress> pProgress;
    // The session machine is mutable, so this call gets as far as the check for registration. The
    // same call on m_pMachine below stops earlier, at the mutability check: same code, different
    // text.
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, pSessionMachine->Delete(aNone.array(), pProgress.asOutParam()));
    EXPECT_EQ("Cannot delete settings of a registered machine", lastErrorText());
    pSessionMachine.setNull();
    ASSERT_EQ(S_OK, pSession->UnlockMachine());
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, m_pMachine->Delete(aNone.array(), pProgress.asOutParam()));
    EXPECT_EQ("The machine is not mutable (state is PoweredOff)", lastErrorText());
    // Both refused calls were given this pointer, and neither may have filled it.
    EXPECT_FALSE(pProgress);

    // Detaching the empty drive returns nothing; the files stay until Delete.
    size_t cMedia = 99;
    // The lock is gone and this mode detaches the drive itself, so both earlier reasons for a
    // refusal no longer hold.
    ASSERT_EQ(S_OK, unregister(CleanupMode_DetachAllReturnNone, &cMedia)) << lastErrorText();
    EXPECT_EQ(0u, cMedia);
    com::SafeIfaceArray<IMediumAttachment> aAttachments;
    // The object stays usable after the machine has left the registry and shows that the
    // attachment was really removed.
    ASSERT_EQ(S_OK, m_pMachine->get_MediumAttachments(aAttachments.outParam()));
    EXPECT_EQ(0u, aAttachments.size());
    EXPECT_TRUE(fs::exists(m_settings));
    ComPtr<IMachine> pFound;
    EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND, m_pRoot->FindMachine(com::Bstr("Alpha").raw(), pFound.asOutParam()));
}

TEST_F(MachineUnregisterProcessTest, ASavedMachineIsPoweredOffAndItsStateFileDeleted)
{
    ComPtr<FakeSession> pSession;
    launch("save", pSession);
    // The front end first logs that it is closing, and the server unlocks the session some time
    // after. Both are waited for, since unregistering a locked machine would be refused.
    ASSERT_TRUE(waitFor([&] { return log().find("closing") != std::string::npos; })) << log();
    ASSERT_TRUE(waitFor([&] { return sessionState() == SessionState_Unlocked; }));
    ASSERT_EQ(MachineState_Saved, machineState());
    std::string const strFile = readFile(m_settings);
    // 11 is the length of the text searched for, stateFile=" with its quote, so pos is the first
    // character of the value and the next quote ends it.
    size_t const pos = strFile.find("stateFile=\"") + 11;
    // A relative value is resolved against the machine folder; the path operator keeps an absolute
    // one as it is.
    fs::path const sav = m_settings.parent_path() / strFile.substr(pos, strFile.find('"', pos) - pos);
    ASSERT_TRUE(fs::exists(sav));

    ASSERT_EQ(S_OK, unregister(CleanupMode_Full)) << lastErrorText();
    EXPECT_EQ(MachineState_PoweredOff, machineState());
    // Unregister drops the saved state from the machine, but the file stays on disk until Delete.
    EXPECT_TRUE(fs::exists(sav));
    ComPtr<IProgress> pProgress = deleteMachine(m_pMachine);
    ASSERT_TRUE(pProgress);
    ULONG cOperations = 0;
    EXPECT_EQ(S_OK, pProgress->get_OperationCount(&cOperations));
    EXPECT_EQ(3u, cOperations); // the state file, the settings file, the clean-up
    auto [lResult, strText] = outcomeOf(pProgress);
    EXPECT_EQ(S_OK, lResult) << strText;
    EXPECT_FALSE(fs::exists(sav));
    EXPECT_FALSE(fs::exists(m_settings.parent_path()));
}

TEST_F(MachineUnregisterProcessTest, HotPlugRulesWhileTheMachineRuns)
{
    // Controllers and drive are set up before the launch, because the running machine refuses a
    // DVD drive. IDE stays empty and serves only for the refusal by controller type.
    change([](IMachine *p) {
        ASSERT_EQ(S_OK, p->AddStorageController(com::Bstr("IDE").raw(), StorageBus_IDE, nullptr));
        ASSERT_EQ(S_OK, p->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, nullptr));
        ASSERT_EQ(S_OK, p->AttachDevice(com::Bstr("SATA").raw(), 1, 0, DeviceType_DVD, nullptr)) << lastErrorText();
    });
    ComPtr<FakeSession> pSession;
    ComPtr<IProgress> pLaunch = launch("run", pSession);
    ASSERT_TRUE(pLaunch);
    ASSERT_EQ(S_OK, pLaunch->WaitForCompletion(30000));
    // The launch progress is waited for first, so the machine has to be running by now; every
    // refusal below depends on that state.
    ASSERT_EQ(MachineState_Running, machineState()) << log();
    ComPtr<IMachine> pShared;
    ASSERT_EQ(S_OK, pSession->get_Machine(pShared.asOutParam()));
    ASSERT_TRUE(pShared);
    com::Bstr const bstrIde("IDE"), bstrSata("SATA");

    // The controller is judged before the device: a DVD drive on IDE is refused because of the
    // bus. On SATA the bus is accepted, and the same drive is refused because of its type.
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, pShared->AttachDevice(bstrIde.raw(), 0, 0, DeviceType_DVD, nullptr));
    EXPECT_EQ("Controller 'IDE' does not support hotplugging", lastErrorText());
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, pShared->AttachDevice(bstrSata.raw(), 0, 0, DeviceType_DVD, nullptr));
    EXPECT_EQ("Attaching a DVD drive while the VM is running is not supported", lastErrorText());
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, pShared->DetachDevice(bstrSata.raw(), 1, 0));
    EXPECT_EQ("Detaching a DVD drive while the VM is running is not supported", lastErrorText());
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, pShared->PassthroughDevice(bstrSata.raw(), 1, 0, TRUE));
    EXPECT_EQ("Invalid machine state: Running", lastErrorText());
    // Of the two flags tried here this is the one a running machine accepts, and the value is read
    // back below through the attachment.
    EXPECT_EQ(S_OK, pShared->TemporaryEjectDevice(bstrSata.raw(), 1, 0, TRUE)) << lastErrorText();
    ComPtr<IMediumAttachment> pAttachment;
    ASSERT_EQ(S_OK, pShared->GetMediumAttachment(bstrSata.raw(), 1, 0, pAttachment.asOutParam()));
    BOOL fTempEject = FALSE;
    EXPECT_EQ(S_OK, pAttachment->get_TemporaryEject(&fTempEject));
    EXPECT_TRUE(fTempEject);
    // Attachment and machine are released before the front end that serves the session is ended.
    pAttachment.setNull();
    pShared.setNull();

    pid_t child = -1;
    {
        // The log starts with a word followed by the process id of the front end; only these two
        // items are read.
        std::istringstream in(log());
        std::string strWord;
        in >> strWord >> child;
    }
    // kill() takes 0 as the caller's whole process group and -1 as every process it may signal, so
    // an id that was not read has to end the test here.
    ASSERT_GT(child, 0);
    kill(child, SIGTERM);
    // The server has to notice the end of the process and unlock the session. That happens some
    // time after the signal, hence the wait.
    EXPECT_TRUE(waitFor([&] { return sessionState() == SessionState_Unlocked; }));
}

} // namespace
