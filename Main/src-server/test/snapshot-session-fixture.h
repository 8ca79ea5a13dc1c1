// The fixture of the in-process tests of taking, restoring and deleting snapshots: the registered machine
// "Alpha" with a 64 MiB "Alpha.qdi" at SATA port 0, write-locked through a fake session whose
// console part the tests play (IInternalMachineControl, with a progress of their own), and
// what they check after a step: the image files, the chain's content, the settings file, the
// media and the snapshot events.
#pragma once

#include "disk-chain.h"
#include "machine-media-fixture.h"
#include "progress-outcome.h"
#include "saved-display-fixture.h"
#include "wait-until.h"

#include <main/progress.h>

#include <ddu/vd-testhooks.h>
#include <xml/xml-test-hooks.h>

#include <algorithm>
#include <mutex>

class SnapshotSessionTest : public MachineMediaTest
{
protected:
    void SetUp() override
    {
        MachineMediaTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(lockedMachine());
        ASSERT_EQ(m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(alphaImage().c_str()).raw(),
                                          m_pAlpha.asOutParam()),
                  S_OK)
            << lastErrorText();
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(m_pAlpha->CreateBaseStorage(64 << 20, MediumVariant_Standard, pProgress.asOutParam()), S_OK);
        ASSERT_EQ(pProgress->WaitForCompletion(-1), S_OK);
        ASSERT_EQ(m_pSM->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, m_pAlpha), S_OK)
            << lastErrorText();
        ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
        m_pControl = control();

        m_pListener = TestListener::create();
        m_pListener->m_fnOnEvent = [this](IEvent *pEvent) {
            QuilEventType enmType = QuilEventType_Invalid;
            pEvent->get_Type(&enmType);
            ComPtr<ISnapshotEvent> pSnapshotEvent;
            com::Bstr bstrId;
            if (SUCCEEDED(pEvent->QueryInterface(IID_ISnapshotEvent, (void **)pSnapshotEvent.asOutParam())))
                pSnapshotEvent->get_SnapshotId(bstrId.asOutParam());
            std::lock_guard guard(m_eventLock);
            m_events.push_back(std::to_string(enmType) + " " + str(bstrId));
        };
        ASSERT_EQ(source()->RegisterListener(m_pListener,
                                             TestArray({QuilEventType_OnSnapshotTaken, QuilEventType_OnSnapshotDeleted,
                                                        QuilEventType_OnSnapshotChanged}),
                                             TRUE),
                  S_OK);
    }
    void TearDown() override
    {
        // The fault hooks a test armed.
        VDTestFailNthCall(VDTestCall::Write, 0, 0);
        xml::testing::g_pfnSafeWriteFault = nullptr;
        if (m_pListener)
            source()->UnregisterListener(m_pListener);
        m_pControl.setNull();
        m_pAlpha.setNull();
        MachineMediaTest::TearDown();
    }

    /** A settings-file fault hook: every write fails. */
    static int failEveryWrite(xml::testing::SafeWriteStep) { return VERR_DISK_FULL; }

    ComPtr<IEventSource> source()
    {
        ComPtr<IEventSource> p;
        EXPECT_EQ(m_pRoot->get_EventSource(p.asOutParam()), S_OK);
        return p;
    }
    fs::path alphaImage() const { return machineFolder() / "Alpha.qdi"; }
    fs::path snapshotFolder() const { return machineFolder() / "Snapshots"; }

    // ---- The console's part ----

    /** Begins a snapshot named pszName as the console does; the state file path in *pstrPath. */
    HRESULT begin(const char *pszName, bool fOnline, std::string *pstrPath = nullptr)
    {
        ComObjPtr<Progress> pProgress;
        EXPECT_EQ(pProgress.createObject(), S_OK);
        EXPECT_EQ(pProgress->init(FALSE, 4, com::Bstr("Taking a snapshot").raw()), S_OK);
        ComPtr<IConsole> pConsole;
        EXPECT_EQ(m_pSession->get_Console(pConsole.asOutParam()), S_OK);
        com::Bstr bstrPath;
        HRESULT const hrc = m_pControl->BeginTakingSnapshot(pConsole, com::Bstr(pszName).raw(), nullptr, pProgress,
                                                            fOnline, bstrPath.asOutParam());
        if (pstrPath)
            *pstrPath = str(bstrPath);
        return hrc;
    }
    void takeOffline(const char *pszName)
    {
        ASSERT_EQ(begin(pszName, false), S_OK) << lastErrorText();
        ASSERT_EQ(m_pControl->EndTakingSnapshot(TRUE), S_OK) << lastErrorText();
    }
    /** Starts the VM as the console does: its media locked, then Running. */
    void startVm()
    {
        ASSERT_EQ(m_pControl->UpdateState(MachineState_Starting), S_OK);
        ASSERT_EQ(m_pControl->LockMedia(), S_OK) << lastErrorText();
        ASSERT_EQ(m_pControl->UpdateState(MachineState_Running), S_OK);
    }
    void stopVm() { ASSERT_EQ(m_pControl->UpdateState(MachineState_PoweredOff), S_OK); }
    /** An online snapshot of the running VM: begun, its state saved, ended; the state file path. */
    std::string takeOnline(const char *pszName)
    {
        std::string strPath;
        EXPECT_EQ(begin(pszName, true, &strPath), S_OK) << lastErrorText();
        EXPECT_EQ(savedfix::writeSavedDisplay(strPath, savedfix::testCardDisplay()), VINF_SUCCESS);
        EXPECT_EQ(m_pControl->EndTakingSnapshot(TRUE), S_OK) << lastErrorText();
        EXPECT_EQ(m_pControl->UpdateState(MachineState_Running), S_OK);
        return strPath;
    }
    /** Restores pSnapshot and waits; the progress's result code. */
    HRESULT restore(ISnapshot *pSnapshot, ComPtr<IProgress> *ppProgress = nullptr)
    {
        ComPtr<IConsole> pConsole;
        EXPECT_EQ(m_pSession->get_Console(pConsole.asOutParam()), S_OK);
        MachineState enmState = MachineState_Null;
        ComPtr<IProgress> pProgress;
        HRESULT hrc = m_pControl->RestoreSnapshot(pConsole, pSnapshot, &enmState, pProgress.asOutParam());
        if (FAILED(hrc))
            return hrc;
        EXPECT_EQ(enmState, MachineState_RestoringSnapshot);
        EXPECT_EQ(pProgress->WaitForCompletion(-1), S_OK);
        LONG lResult = E_FAIL;
        EXPECT_EQ(pProgress->get_ResultCode(&lResult), S_OK);
        if (ppProgress)
            *ppProgress = pProgress;
        return lResult;
    }

    /**
     * Deletes pSnapshot as the console does and waits: the call's failure, or the progress's
     * result and error text; the state the call reported in *penmDuring.
     */
    std::pair<HRESULT, std::string> deleteSnapshot(ISnapshot *pSnapshot, ComPtr<IProgress> *ppProgress = nullptr,
                                                   MachineState *penmDuring = nullptr)
    {
        ComPtr<IConsole> pConsole;
        EXPECT_EQ(m_pSession->get_Console(pConsole.asOutParam()), S_OK);
        com::Bstr bstrId;
        EXPECT_EQ(pSnapshot->get_Id(bstrId.asOutParam()), S_OK);
        MachineState enmDuring = MachineState_Null;
        ComPtr<IProgress> pProgress;
        HRESULT const hrc = m_pControl->DeleteSnapshot(pConsole, bstrId.raw(), bstrId.raw(), FALSE, &enmDuring,
                                                       pProgress.asOutParam());
        if (FAILED(hrc))
            return {hrc, lastErrorText()};
        if (penmDuring)
            *penmDuring = enmDuring;
        if (ppProgress)
            *ppProgress = pProgress;
        return finish(pProgress);
    }

    void attachAt(LONG lPort, IMedium *pMedium)
    {
        ASSERT_EQ(m_pSM->AttachDevice(com::Bstr("SATA").raw(), lPort, 0, DeviceType_HardDisk, pMedium), S_OK)
            << lastErrorText();
    }
    void detachAt(LONG lPort)
    {
        ASSERT_EQ(m_pSM->DetachDevice(com::Bstr("SATA").raw(), lPort, 0), S_OK) << lastErrorText();
    }

    // ---- What the tests check ----

    ComPtr<ISnapshot> snapshot(const char *pszName)
    {
        ComPtr<ISnapshot> p;
        EXPECT_EQ(m_pSM->FindSnapshot(com::Bstr(pszName).raw(), p.asOutParam()), S_OK) << lastErrorText();
        return p;
    }
    static std::string idOf(ISnapshot *p)
    {
        com::Bstr bstr;
        EXPECT_EQ(p->get_Id(bstr.asOutParam()), S_OK);
        return str(bstr);
    }
    using MachineMediaTest::idOf;
    static std::string parentIdOf(IMedium *p)
    {
        ComPtr<IMedium> pParent;
        EXPECT_EQ(p->get_Parent(pParent.asOutParam()), S_OK);
        return pParent ? idOf(pParent) : std::string();
    }
    static std::vector<std::string> childIdsOf(IMedium *p)
    {
        com::SafeIfaceArray<IMedium> children;
        EXPECT_EQ(p->get_Children(children.outParam()), S_OK);
        std::vector<std::string> v;
        for (size_t i = 0; i < children.size(); ++i)
            v.push_back(idOf(children[i]));
        return v;
    }
    ComPtr<IMedium> currentDisk() { return mediumAt(m_pSM, "SATA", 0, 0); }
    /** The medium of the snapshot's drive at SATA port 0. */
    ComPtr<IMedium> diskOf(const char *pszSnapshot)
    {
        ComPtr<IMachine> pMachine;
        EXPECT_EQ(snapshot(pszSnapshot)->get_Machine(pMachine.asOutParam()), S_OK);
        return mediumAt(pMachine, "SATA", 0, 0);
    }
    /** The snapshot tree by names, children in brackets: "S1(S2,S3)"; empty without snapshots. */
    std::string tree()
    {
        ComPtr<ISnapshot> pFirst;
        ULONG cSnapshots = 0;
        EXPECT_EQ(m_pSM->get_SnapshotCount(&cSnapshots), S_OK);
        if (!cSnapshots)
            return std::string();
        EXPECT_EQ(m_pSM->FindSnapshot(com::Bstr("").raw(), pFirst.asOutParam()), S_OK);
        return pFirst ? treeBelow(pFirst) : std::string();
    }
    static std::string treeBelow(ISnapshot *pSnapshot)
    {
        com::Bstr bstrName;
        EXPECT_EQ(pSnapshot->get_Name(bstrName.asOutParam()), S_OK);
        std::string strTree = str(bstrName);
        com::SafeIfaceArray<ISnapshot> children;
        EXPECT_EQ(pSnapshot->get_Children(children.outParam()), S_OK);
        for (size_t i = 0; i < children.size(); ++i)
            strTree += (i ? "," : "(") + treeBelow(children[i]) + (i + 1 == children.size() ? ")" : "");
        return strTree;
    }
    /** The same of the settings file's record. */
    static std::string treeOf(const std::list<settings::Snapshot> &llSnapshots)
    {
        std::string strTree;
        for (const settings::Snapshot &rSnapshot : llSnapshots)
        {
            strTree += (strTree.empty() ? "" : ",") + std::string(rSnapshot.strName.c_str());
            if (!rSnapshot.llChildSnapshots.empty())
                strTree += "(" + treeOf(rSnapshot.llChildSnapshots) + ")";
        }
        return strTree;
    }
    /** The states of the medium's chain, base first: what the running VM's locks hold. */
    std::vector<MediumState> chainStates(IMedium *pTop)
    {
        std::vector<MediumState> v;
        for (ComPtr<IMedium> p(pTop); p;)
        {
            v.insert(v.begin(), stateOf(p));
            ComPtr<IMedium> pParent;
            EXPECT_EQ(p->get_Parent(pParent.asOutParam()), S_OK);
            p = pParent;
        }
        return v;
    }
    /** The file's stored UUID and parent UUID, as text. */
    static std::pair<std::string, std::string> storedIds(const fs::path &path)
    {
        auto const [id, idParent] = idsInFile(path);
        return {id.toString().c_str(), idParent.isEmpty() ? std::string() : idParent.toString().c_str()};
    }
    /** The names of the files in the snapshot folder, sorted. */
    std::vector<std::string> snapshotFolderFiles() const
    {
        std::vector<std::string> v;
        std::error_code ec;
        for (const fs::directory_entry &entry : fs::directory_iterator(snapshotFolder(), ec))
            v.push_back(entry.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    static std::string imageName(IMedium *p) { return "{" + idOf(p) + "}.qdi"; }
    /** The machine's settings file as the server would read it again. */
    settings::MachineConfigFile savedSettings() const
    {
        com::Utf8Str const strPath(settingsFile().c_str());
        return settings::MachineConfigFile(&strPath);
    }
    static std::string attachedId(const settings::Storage &storage)
    {
        const auto &llDevices = storage.llStorageControllers.front().llAttachedDevices;
        return llDevices.empty() ? std::string() : llDevices.front().uuid.toString().c_str();
    }
    MachineState state()
    {
        MachineState enm = MachineState_Null;
        EXPECT_EQ(m_pSM->get_State(&enm), S_OK);
        return enm;
    }
    /** The snapshot events so far, each as "<type> <snapshot id>"; waits until there are cEvents. */
    std::vector<std::string> eventsUntil(size_t cEvents)
    {
        waitUntil([&] {
            std::lock_guard guard(m_eventLock);
            return m_events.size() >= cEvents;
        });
        std::lock_guard guard(m_eventLock);
        return m_events;
    }
    static std::string taken(const std::string &strId) { return std::to_string(QuilEventType_OnSnapshotTaken) + " " + strId; }
    static std::string deleted(const std::string &strId)
    {
        return std::to_string(QuilEventType_OnSnapshotDeleted) + " " + strId;
    }
    static std::string changed(const std::string &strId)
    {
        return std::to_string(QuilEventType_OnSnapshotChanged) + " " + strId;
    }

    ComPtr<IMedium> m_pAlpha;
    ComPtr<IInternalMachineControl> m_pControl;
    ComPtr<TestListener> m_pListener;
    std::mutex m_eventLock;
    std::vector<std::string> m_events;
};
