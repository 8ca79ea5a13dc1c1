// Machines and their disks through QuilSVC and QuilHeadless: a linked clone beside its source,
// hot-attached disks locked for writing and free once their detach is saved (or, an attach never
// saved, once unplugged), a failed restore beside a linked clone's rename, the snapshot folder
// of a machine with snapshots, a start whose disk is missing, a machine deleted under the
// chains of its linked clones, and a linked clone of an aborted machine's snapshot; a removed
// machine's media that leave the registry with it, a new machine refused the settings file of a
// registered one (also through a link), and one whose registration fails on a full home; cancels
// that say what they cancelled, a differencing image made through the API, and the release log's
// result names. Clients working on a running machine while its console takes a snapshot: extra
// data written through the same session, a second client's snapshot, a power-off (also one asked
// for as a cancelled snapshot ends, or with the server killed then) and a live deletion.
#include "programs-fixture.h"

#include <ddu/vd.h>
#include <glue/result-codes.h>

#include <rt/err.h>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <set>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

class RunningMediaProgramsTest : public ProgramsTest
{
protected:
    /** Alpha with a SATA disk on a QDI base and a fake guest that writes sectors 1 to 20. */
    void createAlphaWithDisk()
    {
        createAlpha();
        ASSERT_FALSE(HasFatalFailure());
        changeAlpha([&](IMachine *pSettings) {
            ComPtr<IStorageController> pSata;
            ASSERT_EQ(S_OK, pSettings->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, pSata.asOutParam()));
            ComPtr<IMedium> pBase = createDisk(m_folder / "base.qdi");
            ASSERT_EQ(S_OK, pSettings->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pBase));
            std::string strOps;
            for (unsigned i = 1; i <= 20; i++)
                strOps += "w" + std::to_string(i) + " ";
            for (auto const &[pszKey, strValue] :
                 {std::pair<const char *, std::string>{"StorageDevice", "ahci"}, {"StorageInstance", "0"},
                  {"StorageLun", "0"}, {"StorageOps", strOps}, {"TickMs", "20"}})
                ASSERT_EQ(S_OK, pSettings->SetExtraData(
                                    com::Bstr((std::string("QuilInternal/FakeGuest/") + pszKey).c_str()).raw(),
                                    com::Bstr(strValue.c_str()).raw()));
        });
    }
    ComPtr<IMedium> createDisk(const fs::path &path)
    {
        ComPtr<IMedium> pDisk;
        ComPtr<IProgress> pProgress;
        EXPECT_EQ(S_OK, m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(path.c_str()).raw(), pDisk.asOutParam()));
        EXPECT_EQ(S_OK, pDisk->CreateBaseStorage(1024 * 1024, MediumVariant_Standard, pProgress.asOutParam()));
        EXPECT_EQ(S_OK, progressEnd(pProgress));
        return pDisk;
    }
    /** An offline snapshot of Alpha (or pMachine) through a write session's console. */
    void takeOfflineSnapshot(const char *pszName, IMachine *pMachine = nullptr)
    {
        ComPtr<ISession> pWriter;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                         reinterpret_cast<void **>(pWriter.asOutParam())));
        ASSERT_EQ(S_OK, (pMachine ? pMachine : static_cast<IMachine *>(m_pMachine))->LockMachine(pWriter, LockType_Write));
        ComPtr<IConsole> pConsole;
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, pWriter->get_Console(pConsole.asOutParam()));
        ASSERT_EQ(S_OK, pConsole->TakeSnapshot(com::Bstr(pszName).raw(), com::Bstr("").raw(), pProgress.asOutParam()));
        EXPECT_EQ(S_OK, progressEnd(pProgress));
        pConsole.setNull();
        EXPECT_EQ(S_OK, pWriter->UnlockMachine());
    }
    using ProgramsTest::stateOf;
    static MediumState stateOf(IMedium *pMedium)
    {
        MediumState enmState = MediumState_NotCreated;
        pMedium->get_State(&enmState);
        return enmState;
    }
    /** The location of the image attached at SATA port 0 of the machine. */
    static std::string topImageOf(IMachine *pMachine)
    {
        ComPtr<IMedium> pMedium;
        com::Bstr bstrLocation;
        if (SUCCEEDED(pMachine->GetMedium(com::Bstr("SATA").raw(), 0, 0, pMedium.asOutParam())) && pMedium)
            pMedium->get_Location(bstrLocation.asOutParam());
        return str(bstrLocation);
    }
    /** A linked clone of the snapshot's machine state, registered: vms/<name>/<name>.quil. */
    ComPtr<IMachine> linkedClone(IMachine *pOf, const char *pszSnapshot, const char *pszName)
    {
        ComPtr<ISnapshot> pSnapshot;
        ComPtr<IMachine> pAtSnapshot, pClone;
        EXPECT_EQ(S_OK, pOf->FindSnapshot(com::Bstr(pszSnapshot).raw(), pSnapshot.asOutParam())) << lastErrorText();
        if (!pSnapshot)
            return pClone;
        EXPECT_EQ(S_OK, pSnapshot->get_Machine(pAtSnapshot.asOutParam()));
        fs::path const settings = m_folder / "vms" / pszName / (std::string(pszName) + ".quil");
        EXPECT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr(settings.c_str()).raw(), com::Bstr(pszName).raw(), nullptr,
                                               nullptr, FALSE, pClone.asOutParam()));
        com::SafeArray<CloneOptions> options(1);
        options[0] = CloneOptions_Link;
        ComPtr<IProgress> pProgress;
        EXPECT_EQ(S_OK, pAtSnapshot->CloneTo(pClone, CloneMode_MachineState, options.array(), pProgress.asOutParam()))
            << lastErrorText();
        EXPECT_EQ(S_OK, progressEnd(pProgress));
        EXPECT_EQ(S_OK, m_pRoot->RegisterMachine(pClone)) << lastErrorText();
        return pClone;
    }
    /** Beta, registered beside Alpha: powered off, with a SATA controller and no disk. */
    ComPtr<IMachine> createBeta()
    {
        ComPtr<IMachine> pBeta;
        EXPECT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr((m_folder / "vms" / "Beta" / "Beta.quil").c_str()).raw(),
                                               com::Bstr("Beta").raw(), nullptr, nullptr, FALSE, pBeta.asOutParam()));
        if (!pBeta)
            return pBeta;
        EXPECT_EQ(S_OK, pBeta->SetHWVirtExProperty(HWVirtExPropertyType_Enabled, FALSE));
        ComPtr<IStorageController> pSata;
        EXPECT_EQ(S_OK, pBeta->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, pSata.asOutParam()));
        EXPECT_EQ(S_OK, pBeta->SaveSettings());
        EXPECT_EQ(S_OK, m_pRoot->RegisterMachine(pBeta));
        return pBeta;
    }
    /** Attaches the disk at SATA port 0 of the powered-off machine (in place of one there) and saves. */
    void giveDisk(IMachine *pMachine, IMedium *pDisk)
    {
        ComPtr<ISession> pWriter;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                         reinterpret_cast<void **>(pWriter.asOutParam())));
        ASSERT_EQ(S_OK, pMachine->LockMachine(pWriter, LockType_Write));
        ComPtr<IMachine> pSettings;
        ASSERT_EQ(S_OK, pWriter->get_Machine(pSettings.asOutParam()));
        pSettings->DetachDevice(com::Bstr("SATA").raw(), 0, 0); // fails where there is none
        EXPECT_EQ(S_OK, pSettings->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pDisk))
            << lastErrorText();
        EXPECT_EQ(S_OK, pSettings->SaveSettings()) << lastErrorText();
        pSettings.setNull();
        EXPECT_EQ(S_OK, pWriter->UnlockMachine());
    }
    /** Starts the machine in QuilHeadless, waits until it runs and powers it down again. */
    void startAndStop(IMachine *pMachine)
    {
        ComPtr<ISession> pLaunch, pShared;
        ComPtr<IConsole> pConsole;
        launchHeadless(pLaunch, "", pMachine);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(waitUntil([&] { return stateOf(pMachine) == MachineState_Running; }));
        lockShared(pShared, pConsole, pMachine);
        ASSERT_FALSE(HasFatalFailure());
        powerDown(pConsole);
        EXPECT_TRUE(waitUntil([&] { return stateOf(pMachine) == MachineState_PoweredOff; }));
        pConsole.setNull();
        pShared->UnlockMachine();
        SessionState enmState = SessionState_Null;
        EXPECT_TRUE(waitUntil([&] { return SUCCEEDED(pMachine->get_SessionState(&enmState)) && enmState == SessionState_Unlocked; }));
    }
    /** Every hard disk the server knows, with a check of its storage: the locations of those not Created. */
    std::vector<std::string> inaccessibleHardDisks()
    {
        std::vector<std::string> list;
        com::SafeIfaceArray<IMedium> aDisks;
        EXPECT_EQ(S_OK, m_pRoot->get_HardDisks(aDisks.outParam()));
        std::vector<ComPtr<IMedium>> todo;
        for (size_t i = 0; i < aDisks.size(); i++)
            todo.emplace_back(aDisks[i]);
        while (!todo.empty())
        {
            ComPtr<IMedium> pDisk = todo.back();
            todo.pop_back();
            MediumState enmState = MediumState_NotCreated;
            EXPECT_EQ(S_OK, pDisk->RefreshState(&enmState)) << lastErrorText();
            com::Bstr bstrLocation;
            pDisk->get_Location(bstrLocation.asOutParam());
            if (enmState != MediumState_Created)
                list.push_back(str(bstrLocation) + " " + std::to_string(int(enmState)));
            com::SafeIfaceArray<IMedium> aChildren;
            EXPECT_EQ(S_OK, pDisk->get_Children(aChildren.outParam()));
            for (size_t i = 0; i < aChildren.size(); i++)
                todo.emplace_back(aChildren[i]);
        }
        return list;
    }

    /** Powers a machine down through its shared session's console. */
    static void powerDown(IConsole *pConsole)
    {
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, pConsole->PowerDown(pProgress.asOutParam()));
        EXPECT_EQ(S_OK, progressEnd(pProgress));
    }
};

/** Opens the chain of images from the base up read-only and checks that it reads to the end. */
void expectChainReads(const std::vector<std::string> &images)
{
    PVDISK pDisk = nullptr;
    ASSERT_EQ(VINF_SUCCESS, VDCreate(nullptr, VDTYPE_HDD, &pDisk));
    for (std::string const &strImage : images)
        EXPECT_EQ(VINF_SUCCESS, VDOpen(pDisk, "QDI", strImage.c_str(), VD_OPEN_FLAGS_READONLY, nullptr)) << strImage;
    std::string strSector(512, '\0');
    EXPECT_EQ(VINF_SUCCESS, VDRead(pDisk, 1024 * 1024 - 512, strSector.data(), strSector.size()));
    VDDestroy(pDisk);
}

TEST_F(RunningMediaProgramsTest, LinkedCloneRunsBesideItsSourceAndHotDisksAreLockedForTheirMachine)
{
    createAlphaWithDisk();
    ASSERT_FALSE(HasFatalFailure());
    takeOfflineSnapshot("s1");
    ASSERT_FALSE(HasFatalFailure());
    takeOfflineSnapshot("s2");
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<ISnapshot> pSnapshot, pFirst;
    ComPtr<IMachine> pAtSnapshot;
    ASSERT_EQ(S_OK, m_pMachine->FindSnapshot(com::Bstr("s2").raw(), pSnapshot.asOutParam()));
    ASSERT_EQ(S_OK, m_pMachine->FindSnapshot(com::Bstr("s1").raw(), pFirst.asOutParam()));
    ASSERT_EQ(S_OK, pSnapshot->get_Machine(pAtSnapshot.asOutParam()));
    std::string const strMiddle = topImageOf(pAtSnapshot); // s2's image, on the base

    // Beta: a linked clone of s2, a differencing image on s2's image.
    ComPtr<IMachine> pBeta;
    ASSERT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr((m_folder / "vms" / "Beta" / "Beta.quil").c_str()).raw(),
                                           com::Bstr("Beta").raw(), nullptr, nullptr, FALSE, pBeta.asOutParam()));
    com::SafeArray<CloneOptions> options(1);
    options[0] = CloneOptions_Link;
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pAtSnapshot->CloneTo(pBeta, CloneMode_MachineState, options.array(), pProgress.asOutParam()));
    ASSERT_EQ(S_OK, progressEnd(pProgress));
    ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(pBeta));

    // Both run at once, each writing into its own top image.
    StateLog machineStates;
    ComPtr<ISession> pLaunchAlpha, pLaunchBeta;
    launchRunning(machineStates, pLaunchAlpha);
    launchHeadless(pLaunchBeta, "", pBeta);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitUntil([&] { return stateOf(pBeta) == MachineState_Running; }));
    EXPECT_EQ(MachineState_Running, stateOf(m_pMachine));
    std::string const strAlphaTop = topImageOf(m_pMachine), strBetaTop = topImageOf(pBeta);
    EXPECT_NE(strAlphaTop, strBetaTop);
    std::string const strBase = (m_folder / "base.qdi").string();
    std::string const strBaseBytes = fileBytes(strBase);

    // A Normal disk hot-attached to Alpha is Alpha's to write; Beta's attach is refused by the
    // server, naming the machine that holds it.
    ComPtr<IMedium> pHot = createDisk(m_folder / "hot.qdi");
    ComPtr<ISession> pSharedAlpha, pSharedBeta;
    ComPtr<IConsole> pConsoleAlpha, pConsoleBeta;
    lockShared(pSharedAlpha, pConsoleAlpha);
    lockShared(pSharedBeta, pConsoleBeta, pBeta);
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IMachine> pAlphaSM, pBetaSM;
    ASSERT_EQ(S_OK, pSharedAlpha->get_Machine(pAlphaSM.asOutParam()));
    ASSERT_EQ(S_OK, pSharedBeta->get_Machine(pBetaSM.asOutParam()));
    ASSERT_EQ(S_OK, pAlphaSM->AttachDevice(com::Bstr("SATA").raw(), 1, 0, DeviceType_HardDisk, pHot)) << lastErrorText();
    EXPECT_EQ(MediumState_LockedWrite, stateOf(pHot));
    EXPECT_EQ(QUIL_E_INVALID_OBJECT_STATE,
              pBetaSM->AttachDevice(com::Bstr("SATA").raw(), 1, 0, DeviceType_HardDisk, pHot));
    std::string const strRefusal = lastErrorText();
    EXPECT_NE(std::string::npos, strRefusal.find("' is locked for writing by another task")) << strRefusal;
    EXPECT_NE(std::string::npos, strRefusal.find("'Alpha'")) << strRefusal;
    ComPtr<IMediumAttachment> pNone;
    EXPECT_NE(S_OK, pBetaSM->GetMediumAttachment(com::Bstr("SATA").raw(), 1, 0, pNone.asOutParam()));

    // The refusals of media that a running machine holds name it and say what to do.
    {
        struct
        {
            const char *pszWhat;
            std::function<HRESULT(std::string &)> fnTry;
            std::string strText;
        } const aCases[] = {
            {"a hot-unplugged disk its machine still holds (its attach saved, its detach not yet)",
             [&](std::string &rText) {
                 EXPECT_EQ(S_OK, pAlphaSM->SaveSettings()) << lastErrorText();
                 EXPECT_EQ(S_OK, pAlphaSM->DetachDevice(com::Bstr("SATA").raw(), 1, 0)) << lastErrorText();
                 HRESULT const hrc = pBetaSM->AttachDevice(com::Bstr("SATA").raw(), 1, 0, DeviceType_HardDisk, pHot);
                 rText = lastErrorText();
                 return hrc;
             },
             "Medium '" + (m_folder / "hot.qdi").string()
                 + "' is locked for writing by another task (the running machine 'Alpha'). Detach it from 'Alpha' "
                   "and save the settings of 'Alpha', or power 'Alpha' off, then try again"},
            {"a clone of a running machine's current state",
             [&](std::string &rText) {
                 ComPtr<IMachine> pCopy;
                 EXPECT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr((m_folder / "vms" / "Copy" / "Copy.quil").c_str()).raw(),
                                                        com::Bstr("Copy").raw(), nullptr, nullptr, FALSE,
                                                        pCopy.asOutParam()));
                 ComPtr<IProgress> pClone;
                 HRESULT hrc = m_pMachine->CloneTo(pCopy, CloneMode_MachineState, nullptr, pClone.asOutParam());
                 if (SUCCEEDED(hrc))
                     hrc = progressEnd(pClone);
                 rText = pClone ? progressErrorText(pClone) : lastErrorText();
                 return hrc;
             },
             "Failed to lock source media '" + strAlphaTop
                 + "': the running machine 'Alpha' writes to it. Take a snapshot of 'Alpha' and copy the snapshot's "
                   "state, or power 'Alpha' off or save its state first"},
            {"a live merge of Alpha's first snapshot, whose images Beta reads",
             [&](std::string &rText) {
                 com::Bstr bstrId;
                 EXPECT_EQ(S_OK, pFirst->get_Id(bstrId.asOutParam()));
                 ComPtr<IProgress> pDelete;
                 HRESULT hrc = pConsoleAlpha->DeleteSnapshot(bstrId.raw(), pDelete.asOutParam());
                 if (SUCCEEDED(hrc))
                     hrc = progressEnd(pDelete);
                 rText = pDelete ? progressErrorText(pDelete) : lastErrorText();
                 return hrc;
             },
             "Failed to construct lock list for a live merge of hard disk '" + strBase
                 + "': the running machine 'Beta' uses it too. Power off 'Beta' or save its state, then delete the "
                   "snapshot again"},
        };
        for (const auto &c : aCases)
        {
            std::string strText;
            EXPECT_TRUE(FAILED(c.fnTry(strText))) << c.pszWhat;
            EXPECT_NE(std::string::npos, strText.find(c.strText)) << c.pszWhat << ": " << strText;
        }
        EXPECT_EQ(S_OK, pAlphaSM->SaveSettings()) << lastErrorText();
        // The refused merge left the snapshot and both machines as they were.
        ComPtr<ISnapshot> pStill;
        EXPECT_EQ(S_OK, m_pMachine->FindSnapshot(com::Bstr("s1").raw(), pStill.asOutParam()));
        EXPECT_EQ(MachineState_Running, stateOf(m_pMachine));
        EXPECT_EQ(MachineState_Running, stateOf(pBeta));
    }

    // Alpha powers down: its locks end, and Beta may take the disk.
    pAlphaSM.setNull();
    powerDown(pConsoleAlpha);
    EXPECT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_PoweredOff; }));
    EXPECT_TRUE(waitUntil([&] { return stateOf(pHot) == MediumState_Created; })) << stateOf(pHot);
    EXPECT_EQ(S_OK, pBetaSM->AttachDevice(com::Bstr("SATA").raw(), 1, 0, DeviceType_HardDisk, pHot)) << lastErrorText();
    EXPECT_EQ(MediumState_LockedWrite, stateOf(pHot));

    // Beta powers down too; the shared base was only read, and both chains read to their end.
    pBetaSM.setNull();
    powerDown(pConsoleBeta);
    EXPECT_TRUE(waitUntil([&] { return stateOf(pBeta) == MachineState_PoweredOff; }));
    EXPECT_TRUE(waitUntil([&] { return stateOf(pHot) == MediumState_Created; })) << stateOf(pHot);
    EXPECT_EQ(strBaseBytes, fileBytes(strBase));
    expectChainReads({strBase, strMiddle, strAlphaTop});
    expectChainReads({strBase, strMiddle, strBetaTop});
    pConsoleAlpha.setNull();
    pConsoleBeta.setNull();
    pSharedAlpha->UnlockMachine();
    pSharedBeta->UnlockMachine();
    machineStates.detach();
}

// A disk hot-unplugged from a running machine and saved so is free at once: attached to a
// powered-off machine, that one starts while the first runs on. A disk another task holds
// keeps a machine from starting and from an offline snapshot, with a text that names the disk
// and the machine.
// The attach never saved: the hot-unplugged disk is free once the detach is saved all the same,
// whether one client session attached and detached it or two did, and another machine takes it
// and starts beside the running one.
// A disk hot-plugged into the running Alpha and unplugged again, its attach never saved, in one
// shared session or in two, with the detach saved or with nothing saved at all: the disk is
// free once it is unplugged, and Beta takes it and starts while Alpha runs on.
TEST_F(RunningMediaProgramsTest, AHotPluggedDiskWhoseAttachWasNeverSavedIsFreeOnceUnplugged)
{
    createAlphaWithDisk();
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IMachine> pBeta = createBeta();
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<ISession> pLaunch;
    launchRunning(machineStates, pLaunch);
    ASSERT_FALSE(HasFatalFailure());

    for (auto const &[fTwoSessions, fSaveDetach] : {std::pair{false, true}, {true, true}, {false, false}, {true, false}})
    {
        SCOPED_TRACE(testing::Message() << (fTwoSessions ? "two sessions" : "one session")
                                        << (fSaveDetach ? ", the detach saved" : ", nothing saved"));
        std::string const strDisk =
            std::string(fTwoSessions ? "hu2" : "hu1") + (fSaveDetach ? "-saved" : "-unsaved") + ".qdi";
        ComPtr<IMedium> pHot = createDisk(m_folder / strDisk);
        ComPtr<ISession> pShared;
        ComPtr<IConsole> pConsole;
        ComPtr<IMachine> pAlphaSM;
        lockShared(pShared, pConsole);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(S_OK, pShared->get_Machine(pAlphaSM.asOutParam()));
        ASSERT_EQ(S_OK, pAlphaSM->AttachDevice(com::Bstr("SATA").raw(), 1, 0, DeviceType_HardDisk, pHot))
            << lastErrorText();
        EXPECT_EQ(MediumState_LockedWrite, stateOf(pHot));
        if (fTwoSessions)
        {
            pAlphaSM.setNull();
            pConsole.setNull();
            ASSERT_EQ(S_OK, pShared->UnlockMachine());
            lockShared(pShared, pConsole);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(S_OK, pShared->get_Machine(pAlphaSM.asOutParam()));
        }
        ASSERT_EQ(S_OK, pAlphaSM->DetachDevice(com::Bstr("SATA").raw(), 1, 0)) << lastErrorText();
        if (fSaveDetach)
            ASSERT_EQ(S_OK, pAlphaSM->SaveSettings()) << lastErrorText();
        else
            EXPECT_EQ(MediumState_Created, stateOf(pHot)); // free at once
        pAlphaSM.setNull();
        pConsole.setNull();
        ASSERT_EQ(S_OK, pShared->UnlockMachine());
        EXPECT_EQ(MediumState_Created, stateOf(pHot));
        com::SafeArray<BSTR> aUsers;
        ASSERT_EQ(S_OK, pHot->get_MachineIds(aUsers.outParam()));
        EXPECT_EQ(0u, aUsers.size()) << "the disk still names a machine";

        // Beta takes the disk and starts while Alpha runs on.
        giveDisk(pBeta, pHot);
        ASSERT_FALSE(HasFatalFailure());
        startAndStop(pBeta);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(MachineState_Running, stateOf(m_pMachine));
    }
    powerDownShared();
    machineStates.detach();
}

TEST_F(RunningMediaProgramsTest, AHotUnpluggedDiskIsFreeOnceTheDetachIsSaved)
{
    createAlphaWithDisk();
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IMedium> pHot = createDisk(m_folder / "hot.qdi");
    ComPtr<IMachine> pBeta = createBeta();
    ASSERT_FALSE(HasFatalFailure());

    // Alpha runs with the disk hot-plugged, then hot-unplugged and its settings saved.
    StateLog machineStates;
    ComPtr<ISession> pLaunch, pShared;
    ComPtr<IConsole> pConsole;
    launchRunning(machineStates, pLaunch);
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IMachine> pAlphaSM;
    ASSERT_EQ(S_OK, pShared->get_Machine(pAlphaSM.asOutParam()));
    ASSERT_EQ(S_OK, pAlphaSM->AttachDevice(com::Bstr("SATA").raw(), 1, 0, DeviceType_HardDisk, pHot)) << lastErrorText();
    ASSERT_EQ(S_OK, pAlphaSM->SaveSettings()) << lastErrorText();
    EXPECT_EQ(MediumState_LockedWrite, stateOf(pHot));
    ASSERT_EQ(S_OK, pAlphaSM->DetachDevice(com::Bstr("SATA").raw(), 1, 0)) << lastErrorText();
    ASSERT_EQ(S_OK, pAlphaSM->SaveSettings()) << lastErrorText();
    EXPECT_EQ(MediumState_Created, stateOf(pHot));

    // Beta gets the disk and starts beside the running Alpha.
    giveDisk(pBeta, pHot);
    ASSERT_FALSE(HasFatalFailure());
    startAndStop(pBeta);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(MachineState_Running, stateOf(m_pMachine));

    // Held by another task (a client's write lock), the disk keeps Beta from starting, and the
    // text says which disk and which machine; once let go, Beta starts.
    MediumState enmBefore = MediumState_NotCreated;
    ASSERT_EQ(S_OK, pHot->LockWrite(&enmBefore)) << lastErrorText();
    ComPtr<ISession> pRefused;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                     reinterpret_cast<void **>(pRefused.asOutParam())));
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pBeta->LaunchVMProcess(pRefused, com::Bstr("headless").raw(), com::Bstr("").raw(),
                                           pProgress.asOutParam()));
    EXPECT_NE(S_OK, progressEnd(pProgress));
    std::string const strHeld = "Locking of attached media failed: the machine 'Beta' cannot use them. Medium '"
                              + (m_folder / "hot.qdi").string() + "' is locked for writing by another task";
    EXPECT_EQ(strHeld, progressErrorText(pProgress));
    EXPECT_TRUE(waitUntil([&] {
        SessionState enmState = SessionState_Null;
        return SUCCEEDED(pBeta->get_SessionState(&enmState)) && enmState == SessionState_Unlocked;
    }));
    // The same for a snapshot of the powered-off Beta, taken or restored.
    auto const fnRefusedOffline = [&](const std::function<HRESULT(IConsole *, IProgress **)> &fnStart) {
        ComPtr<ISession> pWriter;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                         reinterpret_cast<void **>(pWriter.asOutParam())));
        ASSERT_EQ(S_OK, pBeta->LockMachine(pWriter, LockType_Write));
        ComPtr<IConsole> pBetaConsole;
        ASSERT_EQ(S_OK, pWriter->get_Console(pBetaConsole.asOutParam()));
        ComPtr<IProgress> pRefused;
        ASSERT_EQ(S_OK, fnStart(pBetaConsole, pRefused.asOutParam()));
        EXPECT_NE(S_OK, progressEnd(pRefused));
        EXPECT_EQ(strHeld, progressErrorText(pRefused));
        pBetaConsole.setNull();
        EXPECT_EQ(S_OK, pWriter->UnlockMachine());
    };
    fnRefusedOffline([](IConsole *pBetaConsole, IProgress **ppProgress) {
        return pBetaConsole->TakeSnapshot(com::Bstr("held").raw(), com::Bstr("").raw(), ppProgress);
    });
    ULONG cSnapshots = 1;
    EXPECT_EQ(S_OK, pBeta->get_SnapshotCount(&cSnapshots));
    EXPECT_EQ(0u, cSnapshots);
    ASSERT_EQ(S_OK, pHot->UnlockWrite(&enmBefore));
    takeOfflineSnapshot("free", pBeta);
    ComPtr<ISnapshot> pFree;
    ASSERT_EQ(S_OK, pBeta->FindSnapshot(com::Bstr("free").raw(), pFree.asOutParam())) << lastErrorText();
    ASSERT_EQ(S_OK, pHot->LockWrite(&enmBefore)) << lastErrorText();
    fnRefusedOffline([&](IConsole *pBetaConsole, IProgress **ppProgress) {
        return pBetaConsole->RestoreSnapshot(pFree, ppProgress);
    });
    ASSERT_EQ(S_OK, pHot->UnlockWrite(&enmBefore));
    startAndStop(pBeta);
    ASSERT_FALSE(HasFatalFailure());

    pAlphaSM.setNull();
    powerDown(pConsole);
    pConsole.setNull();
    pShared->UnlockMachine();
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    machineStates.detach();
}

TEST_F(RunningMediaProgramsTest, MachineWithSnapshotsAcceptsItsOwnSnapshotFolder)
{
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    takeOfflineSnapshot("s1");
    ASSERT_FALSE(HasFatalFailure());
    com::Bstr bstrFolder;
    ASSERT_EQ(S_OK, m_pMachine->get_SnapshotFolder(bstrFolder.asOutParam()));
    changeAlpha([&](IMachine *pSettings) {
        // The folder it has, as a settings page writes it back: nothing changes.
        EXPECT_EQ(S_OK, pSettings->put_SnapshotFolder(bstrFolder.raw())) << lastErrorText();
        // Another folder stays refused while snapshots live in this one.
        EXPECT_EQ(E_FAIL, pSettings->put_SnapshotFolder(com::Bstr((m_folder / "elsewhere").c_str()).raw()));
        EXPECT_EQ("The snapshot folder of a machine with snapshots cannot be changed (please delete all snapshots "
                  "first)",
                  lastErrorText());
        EXPECT_EQ(S_OK, pSettings->put_Description(com::Bstr("kept").raw()));
    });
    com::Bstr bstrDescription;
    EXPECT_EQ(S_OK, m_pMachine->get_Description(bstrDescription.asOutParam()));
    EXPECT_EQ("kept", str(bstrDescription));
    com::Bstr bstrAfter;
    EXPECT_EQ(S_OK, m_pMachine->get_SnapshotFolder(bstrAfter.asOutParam()));
    EXPECT_EQ(str(bstrFolder), str(bstrAfter));
}

TEST_F(RunningMediaProgramsTest, StartWithAMissingDiskNamesItsFileOnce)
{
    createAlphaWithDisk();
    ASSERT_FALSE(HasFatalFailure());
    fs::path const base = m_folder / "base.qdi";
    fs::remove(base);
    ComPtr<ISession> pSession;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                     reinterpret_cast<void **>(pSession.asOutParam())));
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, m_pMachine->LaunchVMProcess(pSession, com::Bstr("headless").raw(), com::Bstr("").raw(),
                                                pProgress.asOutParam()));
    EXPECT_NE(S_OK, progressEnd(pProgress));
    ComPtr<IQuillstoneErrorInfo> pInfo;
    com::Bstr bstrText;
    ASSERT_EQ(S_OK, pProgress->get_ErrorInfo(pInfo.asOutParam()));
    ASSERT_TRUE(pInfo);
    pInfo->get_Text(bstrText.asOutParam());
    EXPECT_EQ("Cannot access the medium '" + base.string() + "' (VERR_FILE_NOT_FOUND)", str(bstrText));
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
}

TEST_F(RunningMediaProgramsTest, DeletingAMachineKeepsTheImagesItsLinkedClonesBuildOn)
{
    // Alpha with 16 snapshots; Beta a linked clone of its 8th, Gamma a linked clone of Beta's.
    createAlphaWithDisk();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 1; i <= 16; i++)
    {
        takeOfflineSnapshot(("s" + std::to_string(i)).c_str());
        ASSERT_FALSE(HasFatalFailure());
    }
    ComPtr<IMachine> pBeta = linkedClone(m_pMachine, "s8", "Beta");
    ASSERT_TRUE(pBeta);
    takeOfflineSnapshot("b1", pBeta);
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IMachine> pGamma = linkedClone(pBeta, "b1", "Gamma");
    ASSERT_TRUE(pGamma);

    // The images of Alpha's chain up to s8 are what Beta's and Gamma's chains start from.
    std::vector<std::string> chainOfBeta;
    {
        ComPtr<IMedium> pTop;
        ASSERT_EQ(S_OK, pBeta->GetMedium(com::Bstr("SATA").raw(), 0, 0, pTop.asOutParam())) << lastErrorText();
        for (ComPtr<IMedium> p = pTop; p;)
        {
            com::Bstr bstrLocation;
            p->get_Location(bstrLocation.asOutParam());
            chainOfBeta.push_back(str(bstrLocation));
            ComPtr<IMedium> pParent;
            p->get_Parent(pParent.asOutParam());
            p = pParent;
        }
    }
    ASSERT_EQ(chainOfBeta.size(), 10u); // Beta's own after b1, the one b1 keeps, Alpha's diffs 1 to 7 and the base
    std::set<std::string> const shared(chainOfBeta.begin() + 2, chainOfBeta.end());

    {
        // Unregister hands back only the images nothing else builds on.
        com::SafeIfaceArray<IMedium> aMedia;
        ASSERT_EQ(S_OK, m_pMachine->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, aMedia.outParam()))
            << lastErrorText();
        EXPECT_EQ(aMedia.size(), 9u);
        std::vector<std::string> deleted;
        for (size_t i = 0; i < aMedia.size(); i++)
        {
            com::Bstr bstrLocation;
            aMedia[i]->get_Location(bstrLocation.asOutParam());
            deleted.push_back(str(bstrLocation));
            EXPECT_EQ(shared.count(str(bstrLocation)), 0u) << str(bstrLocation);
        }

        // The delete completes: the settings file and the images only Alpha used go, and its
        // progress names what it kept and for whom. The base, passed back all the same, stays.
        std::vector<ComPtr<IMedium>> toDelete;
        for (size_t i = 0; i < aMedia.size(); i++)
            toDelete.emplace_back(aMedia[i]);
        ComPtr<IMedium> pBase;
        ASSERT_EQ(S_OK, m_pRoot->FindMedium(com::Bstr(chainOfBeta.back().c_str()).raw(), DeviceType_HardDisk,
                                            pBase.asOutParam()))
            << lastErrorText();
        toDelete.push_back(pBase);
        com::SafeIfaceArray<IMedium> aToDelete(toDelete);
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, m_pMachine->Delete(aToDelete.array(), pProgress.asOutParam())) << lastErrorText();
        EXPECT_EQ(S_OK, progressEnd(pProgress));
        com::Bstr bstrLast;
        EXPECT_EQ(S_OK, pProgress->get_OperationDescription(bstrLast.asOutParam()));
        std::string const strLast = str(bstrLast);
        EXPECT_EQ(0u, strLast.find("Kept 8 disk images that disks of other machines build on: '")) << strLast;
        for (const std::string &strShared : shared)
            EXPECT_NE(std::string::npos, strLast.find("'" + strShared + "' ('Beta', 'Gamma')")) << strShared << "\n" << strLast;
        EXPECT_FALSE(fs::exists(m_settings));
        for (const std::string &strDeleted : deleted)
            EXPECT_FALSE(fs::exists(strDeleted)) << strDeleted;
        for (const std::string &strShared : shared)
            EXPECT_TRUE(fs::exists(strShared)) << strShared;
    }

    // Both clones start, and every image the server knows is there, also after a new start of
    // the server, which reads the kept images from the clones' registries.
    for (int iStart = 0; iStart < 2; iStart++)
    {
        SCOPED_TRACE(iStart == 0 ? "the same server" : "a new server");
        startAndStop(pBeta);
        startAndStop(pGamma);
        EXPECT_EQ(inaccessibleHardDisks(), std::vector<std::string>{});
        if (iStart == 1)
            break;
        pid_t const pidServer = serverPid();
        pBeta.setNull();
        pGamma.setNull();
        m_pMachine.setNull();
        m_pRoot.setNull();
        ASSERT_TRUE(waitUntil([&] { return processGone(pidServer); }, std::chrono::seconds(60)));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                         reinterpret_cast<void **>(m_pRoot.asOutParam())));
        ASSERT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr("Beta").raw(), pBeta.asOutParam())) << lastErrorText();
        ASSERT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr("Gamma").raw(), pGamma.asOutParam())) << lastErrorText();
    }
}

TEST_F(RunningMediaProgramsTest, ALinkedCloneOfAnAbortedMachinesSnapshotIsPoweredOffSinceItsOwnCreation)
{
    // Alpha runs in QuilHeadless, takes a snapshot and is killed: it reads Aborted.
    createAlphaWithDisk();
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<ISession> pLaunch, pShared;
    ComPtr<IConsole> pConsole;
    launchHeadless(pLaunch);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_Running; }));
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pConsole->TakeSnapshot(com::Bstr("Snapshot 1").raw(), com::Bstr("").raw(), pProgress.asOutParam()));
    EXPECT_EQ(S_OK, progressEnd(pProgress));
    pConsole.setNull();
    EXPECT_EQ(S_OK, pShared->UnlockMachine());
    ULONG uPid = 0;
    ASSERT_EQ(S_OK, m_pMachine->get_SessionPid(&uPid));
    ASSERT_EQ(0, ::kill(pid_t(uPid), SIGKILL));
    ASSERT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_Aborted; }));
    LONG64 msAborted = 0;
    ASSERT_EQ(S_OK, m_pMachine->get_LastStateChange(&msAborted));

    // Its linked clone copies the settings, not the run state.
    ComPtr<IMachine> pClone = linkedClone(m_pMachine, "Snapshot 1", "Linked");
    ASSERT_TRUE(pClone);
    EXPECT_EQ(MachineState_PoweredOff, stateOf(pClone));
    LONG64 msCloned = 0;
    ASSERT_EQ(S_OK, pClone->get_LastStateChange(&msCloned));
    EXPECT_GT(msCloned, msAborted);
    std::string const strCloneFile = readText(m_folder / "vms" / "Linked" / "Linked.quil");
    EXPECT_EQ(std::string::npos, strCloneFile.find("aborted=")) << strCloneFile;
    EXPECT_EQ(MachineState_Aborted, stateOf(m_pMachine));
    // And it starts.
    startAndStop(pClone);
}

TEST_F(RunningMediaProgramsTest, ARemovedMachineRegistersAgainFromAnotherFolderWithTheSameServer)
{
    // "Remove" (nothing handed back), and a removal whose handed-back disks the caller keeps
    // open: either way the machine's media leave the registry with it, and its folder, moved
    // by hand, registers again and starts while the same server runs.
    struct Case
    {
        CleanupMode enmMode;
        const char *pszName;
    } const aCases[] = {{CleanupMode_DetachAllReturnNone, "V2"}, {CleanupMode_DetachAllReturnHardDisksOnly, "V3"}};
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                     reinterpret_cast<void **>(m_pRoot.asOutParam())));
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        // The machine with its disk in its folder and a snapshot.
        m_settings = m_folder / "vms" / c.pszName / (std::string(c.pszName) + ".quil");
        m_pMachine.setNull();
        ASSERT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr(m_settings.c_str()).raw(), com::Bstr(c.pszName).raw(), nullptr,
                                               nullptr, FALSE, m_pMachine.asOutParam()));
        ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(m_pMachine)) << lastErrorText();
        changeAlpha([&](IMachine *pSettings) {
            ComPtr<IStorageController> pSata;
            ASSERT_EQ(S_OK, pSettings->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, pSata.asOutParam()));
            ComPtr<IMedium> pDisk = createDisk(m_settings.parent_path() / "disk.qdi");
            ASSERT_EQ(S_OK, pSettings->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pDisk));
        });
        ASSERT_FALSE(HasFatalFailure());
        takeOfflineSnapshot("s1");
        ASSERT_FALSE(HasFatalFailure());

        com::SafeIfaceArray<IMedium> aMedia;
        ASSERT_EQ(S_OK, m_pMachine->Unregister(c.enmMode, aMedia.outParam())) << lastErrorText();
        EXPECT_EQ(c.enmMode == CleanupMode_DetachAllReturnNone ? 0u : 2u, aMedia.size());
        fs::path const moved = m_folder / "elsewhere" / c.pszName;
        fs::create_directories(moved.parent_path());
        fs::rename(m_settings.parent_path(), moved);

        ComPtr<IMachine> pAgain;
        ASSERT_EQ(S_OK, m_pRoot->OpenMachine(com::Bstr((moved / m_settings.filename()).c_str()).raw(), pAgain.asOutParam()))
            << lastErrorText();
        ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(pAgain)) << lastErrorText();
        // The old disks the caller still holds close without taking the new ones along.
        for (size_t i = 0; i < aMedia.size(); i++)
            EXPECT_EQ(S_OK, aMedia[i]->Close()) << lastErrorText();
        ComPtr<IMedium> pDisk;
        EXPECT_EQ(S_OK, m_pRoot->FindMedium(com::Bstr((moved / "disk.qdi").c_str()).raw(), DeviceType_HardDisk,
                                            pDisk.asOutParam()))
            << lastErrorText();
        std::string const strTop = topImageOf(pAgain);
        EXPECT_EQ(0u, strTop.find((moved / "Snapshots").string())) << strTop;
        EXPECT_EQ(inaccessibleHardDisks(), std::vector<std::string>{});
        startAndStop(pAgain);
    }
}

TEST_F(RunningMediaProgramsTest, UnknownCleanupModesAreRefused)
{
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    for (int iMode : {0, 99})
    {
        com::SafeIfaceArray<IMedium> aMedia;
        EXPECT_EQ(E_INVALIDARG, m_pMachine->Unregister(static_cast<CleanupMode>(iMode), aMedia.outParam()));
        EXPECT_EQ("Invalid cleanup mode: " + std::to_string(iMode), lastErrorText());
        ComPtr<IMachine> pFound;
        EXPECT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr("Alpha").raw(), pFound.asOutParam())) << lastErrorText();
    }
}

TEST_F(RunningMediaProgramsTest, ANewMachineCannotTakeTheSettingsFileOfARegisteredOne)
{
    // Alpha registered; with no server running its folder is deleted by hand. The next server
    // lists Alpha inaccessible, and a new machine of its name and file is refused, also where
    // the path goes through a link to the machines' folder.
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    com::Bstr bstrId;
    ASSERT_EQ(S_OK, m_pMachine->get_Id(bstrId.asOutParam()));
    stopServer();
    ASSERT_FALSE(HasFatalFailure());
    fs::remove_all(m_settings.parent_path());
    fs::path const machines = m_settings.parent_path().parent_path();
    fs::path const link = machines.parent_path() / "vlink";
    fs::create_directory_symlink(machines, link);
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                     reinterpret_cast<void **>(m_pRoot.asOutParam())));
    for (const fs::path &settings : {m_settings, link / m_settings.parent_path().filename() / m_settings.filename()})
        for (BOOL fForce : {FALSE, TRUE})
        {
            ComPtr<IMachine> pNew;
            EXPECT_EQ(QUIL_E_FILE_ERROR, m_pRoot->CreateMachine(com::Bstr(settings.c_str()).raw(), com::Bstr("Alpha").raw(),
                                                                nullptr, nullptr, fForce, pNew.asOutParam()))
                << settings;
            EXPECT_EQ("Cannot create the machine 'Alpha': its settings file '" + m_settings.string()
                          + "' is the settings file of the registered machine {" + str(bstrId)
                          + "} (unregister that machine first)",
                      lastErrorText());
        }
    fs::remove(link);
    com::SafeIfaceArray<IMachine> aMachines;
    ASSERT_EQ(S_OK, m_pRoot->get_Machines(aMachines.outParam()));
    EXPECT_EQ(1u, aMachines.size());
    EXPECT_FALSE(fs::exists(m_settings.parent_path()));
    // Without the old entry the name is free.
    ASSERT_EQ(1u, aMachines.size());
    com::SafeIfaceArray<IMedium> aMedia;
    ASSERT_EQ(S_OK, aMachines[0]->Unregister(CleanupMode_DetachAllReturnNone, aMedia.outParam())) << lastErrorText();
    ComPtr<IMachine> pNew;
    EXPECT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr(m_settings.c_str()).raw(), com::Bstr("Alpha").raw(), nullptr,
                                           nullptr, FALSE, pNew.asOutParam()))
        << lastErrorText();
    EXPECT_EQ(S_OK, m_pRoot->RegisterMachine(pNew)) << lastErrorText();
}

TEST_F(RunningMediaProgramsTest, ANewMachineWhoseRegistrationFailsOnAFullHomeLeavesNothing)
{
    // The server's writes end at 6,900 bytes, as on a full disk: a new machine's settings file
    // is written, the global file (made larger by the root's extra data) is not. In the
    // new-machine wizard's order (saved, then registered) and in the plain one (registered),
    // the failed registration leaves no file and no folder, and the name is free afterwards.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                     reinterpret_cast<void **>(m_pRoot.asOutParam())));
    ASSERT_EQ(S_OK, m_pRoot->SetExtraData(com::Bstr("Test/Filler").raw(), com::Bstr(std::string(8000, 'x').c_str()).raw()));
    pid_t const pidServer = serverPid();
    ASSERT_GT(pidServer, 0);
    rlimit limit = {};
    ASSERT_EQ(0, ::prlimit(pidServer, RLIMIT_FSIZE, nullptr, &limit));
    rlim_t const cbWas = limit.rlim_cur;
    for (bool fSavedFirst : {true, false})
    {
        SCOPED_TRACE(fSavedFirst ? "saved, then registered" : "registered");
        fs::path const folder = m_folder / "vms" / "FullHome2";
        fs::path const settings = folder / "FullHome2.quil";
        limit.rlim_cur = 6900;
        ASSERT_EQ(0, ::prlimit(pidServer, RLIMIT_FSIZE, &limit, nullptr));
        ComPtr<IMachine> pNew;
        ASSERT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr(settings.c_str()).raw(), com::Bstr("FullHome2").raw(), nullptr,
                                               nullptr, FALSE, pNew.asOutParam()))
            << lastErrorText();
        if (fSavedFirst)
        {
            ASSERT_EQ(S_OK, pNew->SaveSettings()) << lastErrorText();
            ASSERT_TRUE(fs::exists(settings));
        }
        EXPECT_NE(S_OK, m_pRoot->RegisterMachine(pNew));
        EXPECT_NE(std::string::npos, lastErrorText().find("VERR_FILE_TOO_BIG")) << lastErrorText();
        EXPECT_FALSE(fs::exists(folder)) << folder;
        pNew.setNull();
        limit.rlim_cur = cbWas;
        ASSERT_EQ(0, ::prlimit(pidServer, RLIMIT_FSIZE, &limit, nullptr));
        ComPtr<IMachine> pFound;
        EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND, m_pRoot->FindMachine(com::Bstr("FullHome2").raw(), pFound.asOutParam()));
        ASSERT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr(settings.c_str()).raw(), com::Bstr("FullHome2").raw(), nullptr,
                                               nullptr, FALSE, pNew.asOutParam()))
            << lastErrorText();
        ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(pNew)) << lastErrorText();
        com::SafeIfaceArray<IMedium> aMedia;
        ASSERT_EQ(S_OK, pNew->Unregister(CleanupMode_DetachAllReturnNone, aMedia.outParam())) << lastErrorText();
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, pNew->Delete(aMedia.array(), pProgress.asOutParam())) << lastErrorText();
        EXPECT_EQ(S_OK, progressEnd(pProgress));
        EXPECT_FALSE(fs::exists(folder)) << folder;
    }
}

TEST_F(RunningMediaProgramsTest, CancelsSayWhatWasCancelled)
{
    // Alpha with a fixed disk of 64 MiB in its folder: its full clone copies every block.
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha([&](IMachine *pSettings) {
        ComPtr<IStorageController> pSata;
        ASSERT_EQ(S_OK, pSettings->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, pSata.asOutParam()));
        ComPtr<IMedium> pDisk;
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(),
                                                com::Bstr((m_settings.parent_path() / "fixed.qdi").c_str()).raw(),
                                                pDisk.asOutParam()));
        ASSERT_EQ(S_OK, pDisk->CreateBaseStorage(64 << 20, MediumVariant_Fixed, pProgress.asOutParam()));
        ASSERT_EQ(S_OK, progressEnd(pProgress));
        ASSERT_EQ(S_OK, pSettings->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pDisk));
    });
    ASSERT_FALSE(HasFatalFailure());
    {
        SCOPED_TRACE("a full clone");
        fs::path const settings = m_folder / "vms" / "AlphaC" / "AlphaC.quil";
        ComPtr<IProgress> pProgress = startFullClone(m_pRoot, m_pMachine, settings);
        ASSERT_TRUE(pProgress);
        EXPECT_EQ(S_OK, pProgress->Cancel());
        EXPECT_EQ(E_FAIL, progressEnd(pProgress));
        EXPECT_EQ("The clone of the machine 'Alpha' to 'AlphaC' was cancelled", progressErrorText(pProgress));
        EXPECT_FALSE(fs::exists(settings.parent_path()));
    }
    {
        SCOPED_TRACE("a delete with all files");
        for (int i = 1; i <= 4; i++)
        {
            takeOfflineSnapshot(("s" + std::to_string(i)).c_str());
            ASSERT_FALSE(HasFatalFailure());
        }
        com::SafeIfaceArray<IMedium> aMedia;
        ASSERT_EQ(S_OK, m_pMachine->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, aMedia.outParam()));
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, m_pMachine->Delete(aMedia.array(), pProgress.asOutParam())) << lastErrorText();
        // Five images and the settings file: the cancel nearly always comes before the last of
        // them goes. On a busy host the worker may have passed the point where nothing is left
        // to cancel; then the cancel is refused and the deletion ends as done, with every file
        // gone: either way the caller is told the truth.
        HRESULT const hrcCancel = pProgress->Cancel();
        LONG const lResult = progressEnd(pProgress);
        if (hrcCancel == S_OK && lResult != S_OK)
        {
            EXPECT_EQ(E_FAIL, lResult);
            EXPECT_EQ("The deletion of the machine 'Alpha' and its files was cancelled", progressErrorText(pProgress));
        }
        else
        {
            EXPECT_TRUE(hrcCancel == S_OK || hrcCancel == QUIL_E_INVALID_OBJECT_STATE) << std::hex << hrcCancel;
            EXPECT_EQ(S_OK, lResult) << progressErrorText(pProgress);
            EXPECT_FALSE(fs::exists(m_settings.parent_path()));
        }
    }
}

TEST_F(RunningMediaProgramsTest, ADifferencingImageMadeThroughTheApiLocksItsParentAndIsRegisteredAtItsEnd)
{
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                     reinterpret_cast<void **>(m_pRoot.asOutParam())));
    ComPtr<IMedium> pBase = createDisk(m_folder / "base.qdi");
    ASSERT_TRUE(pBase);
    fs::path const diff = m_folder / "diff.qdi";
    ComPtr<IMedium> pDiff;
    ASSERT_EQ(S_OK, m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(diff.c_str()).raw(), pDiff.asOutParam()));
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pBase->CreateDiffStorage(pDiff, MediumVariant_Standard, pProgress.asOutParam())) << lastErrorText();
    EXPECT_EQ(S_OK, progressEnd(pProgress)) << progressErrorText(pProgress);
    // The global settings file holds the new image as its parent's child when the progress ends.
    com::Bstr bstrId;
    ASSERT_EQ(S_OK, pDiff->get_Id(bstrId.asOutParam()));
    std::string const strGlobal = readText(m_folder / "home" / "Quillstone.xml");
    EXPECT_NE(std::string::npos, strGlobal.find(str(bstrId))) << strGlobal;
    EXPECT_NE(std::string::npos, strGlobal.find(diff.string())) << strGlobal;
    // Both are free again, and a second image on the same parent is made as well.
    EXPECT_EQ(MediumState_Created, stateOf(pBase));
    EXPECT_EQ(MediumState_Created, stateOf(pDiff));
    ComPtr<IMedium> pSecond;
    ASSERT_EQ(S_OK, m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr((m_folder / "diff2.qdi").c_str()).raw(),
                                            pSecond.asOutParam()));
    ASSERT_EQ(S_OK, pBase->CreateDiffStorage(pSecond, MediumVariant_Standard, pProgress.asOutParam())) << lastErrorText();
    EXPECT_EQ(S_OK, progressEnd(pProgress)) << progressErrorText(pProgress);
    com::SafeIfaceArray<IMedium> aChildren;
    ASSERT_EQ(S_OK, pBase->get_Children(aChildren.outParam()));
    EXPECT_EQ(2u, aChildren.size());
}

TEST_F(RunningMediaProgramsTest, TheReleaseLogNamesTheApisOwnResults)
{
    // Two refusals with the API's own codes: a settings file in the way (0x80BB0004) and a
    // delete of a registered machine (0x80BB0002).
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IMachine> pSecond;
    fs::create_directories(m_folder / "vms" / "Taken");
    std::ofstream(m_folder / "vms" / "Taken" / "Taken.quil") << "not a machine";
    EXPECT_EQ(QUIL_E_FILE_ERROR, m_pRoot->CreateMachine(com::Bstr((m_folder / "vms" / "Taken" / "Taken.quil").c_str()).raw(),
                                                        com::Bstr("Taken").raw(), nullptr, nullptr, FALSE,
                                                        pSecond.asOutParam()));
    com::SafeIfaceArray<IMedium> aNone(std::vector<ComPtr<IMedium>>{});
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, m_pMachine->Delete(aNone.array(), pProgress.asOutParam()));
    fs::path const log = m_folder / "home" / "QuilSVC.log";
    EXPECT_TRUE(waitUntil([&] {
        std::string const strLog = readText(log);
        return strLog.find("aRC=QUIL_E_FILE_ERROR (0x80BB0004)") != std::string::npos
            && strLog.find("aRC=QUIL_E_INVALID_VM_STATE (0x80BB0002)") != std::string::npos;
    })) << readText(log);
    EXPECT_EQ(std::string::npos, readText(log).find("ERROR_TOO_MANY_OPEN_FILES"));
    EXPECT_EQ(std::string::npos, readText(log).find("ERROR_FILE_NOT_FOUND"));
}

/**
 * Each storage controller of the settings file's text (the machine's and its snapshots') with
 * no attached device: the first one found, or empty when every controller has one.
 */
std::string controllerWithoutDevice(const std::string &strSettings)
{
    for (size_t off = strSettings.find("<StorageController "); off != std::string::npos;
         off = strSettings.find("<StorageController ", off + 1))
    {
        size_t const offTagEnd = strSettings.find('>', off);
        size_t const offEnd = strSettings.find("</StorageController>", off);
        if (offTagEnd == std::string::npos || strSettings[offTagEnd - 1] == '/' || offEnd == std::string::npos
            || strSettings.find("<AttachedDevice", offTagEnd) > offEnd)
            return strSettings.substr(off, offTagEnd == std::string::npos ? 80 : offTagEnd - off + 1);
    }
    return std::string();
}

/**
 * Reads the settings file each time it is replaced, until stopped: every version must keep a
 * device on each storage controller. The versions read and the first that did not.
 */
class SettingsWatcher
{
public:
    explicit SettingsWatcher(const fs::path &settings)
        : m_thread([this, settings] {
              ino_t inoSeen = 0;
              while (!m_fStop)
              {
                  struct stat st{};
                  if (::stat(settings.c_str(), &st) == 0 && st.st_ino != inoSeen)
                  {
                      inoSeen = st.st_ino;
                      std::string const strBad = controllerWithoutDevice(readText(settings));
                      std::lock_guard<std::mutex> guard(m_lock);
                      ++m_cVersions;
                      if (m_strBad.empty() && !strBad.empty())
                          m_strBad = strBad;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~SettingsWatcher() { stop(); }
    void stop()
    {
        m_fStop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    unsigned versions()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_cVersions;
    }
    std::string firstWithoutDevice()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_strBad;
    }

private:
    std::atomic<bool> m_fStop{false};
    std::mutex m_lock;
    unsigned m_cVersions = 0;
    std::string m_strBad;
    std::thread m_thread;
};

/** fnCall(&progress) and its progress: S_OK, or the failure with its text (of the call or of its progress). */
template <class Fn>
std::pair<HRESULT, std::string> outcomeWithProgress(Fn fnCall)
{
    ComPtr<IProgress> pProgress;
    HRESULT hrc = fnCall(pProgress.asOutParam());
    if (FAILED(hrc))
        return {hrc, lastErrorText()};
    hrc = progressEnd(pProgress);
    return {hrc, hrc == S_OK ? std::string() : progressErrorText(pProgress)};
}

/** A snapshot that the console starts. */
std::pair<HRESULT, std::string> takeSnapshotThrough(IConsole *pConsole, const std::string &strName)
{
    return outcomeWithProgress([&](IProgress **ppProgress) {
        return pConsole->TakeSnapshot(com::Bstr(strName.c_str()).raw(), com::Bstr("").raw(), ppProgress);
    });
}

// A client writes extra data through its shared session while its console takes ten online
// snapshots, as the VM window does with its keys: the server lives, every snapshot is taken or
// refused with a text, and every settings file written keeps the machine's disk attached.
TEST_F(RunningMediaProgramsTest, ExtraDataWrittenWhileOnlineSnapshotsAreTaken)
{
    createAlphaWithDisk();
    ASSERT_FALSE(HasFatalFailure());
    takeOfflineSnapshot("s0");
    StateLog states;
    ComPtr<ISession> pLaunch, pShared;
    ComPtr<IConsole> pConsole;
    launchRunning(states, pLaunch);
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IMachine> pSessionMachine;
    ASSERT_EQ(S_OK, pShared->get_Machine(pSessionMachine.asOutParam()));
    pid_t const pidServer = serverPid();
    ASSERT_GT(pidServer, 0);

    SettingsWatcher watcher(m_settings);
    std::atomic<bool> fStop{false};
    std::atomic<unsigned> cWrites{0};
    std::vector<std::string> writeFailures;
    std::thread writer([&] {
        for (unsigned n = 0; !fStop; n++)
        {
            HRESULT const hrc = pSessionMachine->SetExtraData(com::Bstr("GUI/Counter").raw(),
                                                              com::Bstr(std::to_string(n).c_str()).raw());
            if (SUCCEEDED(hrc))
                ++cWrites;
            else
            {
                std::string const strText = lastErrorText();
                if (strText.empty() || isTransportFailure(hrc))
                    writeFailures.push_back(std::to_string(hrc) + " " + strText);
                if (isTransportFailure(hrc))
                    break;
            }
        }
    });
    unsigned cTaken = 0;
    for (unsigned i = 0; i < 10 && !processGone(pidServer); i++)
    {
        auto const [hrc, strText] = takeSnapshotThrough(pConsole, "live" + std::to_string(i));
        if (hrc == S_OK)
            ++cTaken;
        else
            EXPECT_FALSE(strText.empty() || isTransportFailure(hrc)) << "snapshot " << i << ": " << hrc << " " << strText;
        EXPECT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_Running; })) << stateOf(m_pMachine);
    }
    fStop = true;
    writer.join();
    EXPECT_FALSE(processGone(pidServer)) << "the server ended";
    EXPECT_EQ(writeFailures, std::vector<std::string>{});
    EXPECT_GT(cWrites.load(), 0u);
    EXPECT_GT(cTaken, 0u);
    watcher.stop();
    EXPECT_GT(watcher.versions(), 0u);
    RecordProperty("snapshots", int(cTaken));
    RecordProperty("writes", int(cWrites));
    RecordProperty("settings-versions", int(watcher.versions()));
    EXPECT_EQ(watcher.firstWithoutDevice(), "");
    EXPECT_EQ(controllerWithoutDevice(readText(m_settings)), "");
    pSessionMachine.setNull();
    pConsole.setNull();
    pShared->UnlockMachine();
    powerDownShared();
}

// Two clients' consoles take an online snapshot of the machine at the same moment, twenty
// rounds: one snapshot is taken, the other waits for it or is refused with a text; the machine
// runs after each round, and it powers off at the end.
TEST_F(RunningMediaProgramsTest, TwoClientsSnapshotsAtOnce)
{
    createAlphaWithDisk();
    ASSERT_FALSE(HasFatalFailure());
    StateLog states;
    ComPtr<ISession> pLaunch, apShared[2];
    ComPtr<IConsole> apConsoles[2];
    launchRunning(states, pLaunch);
    for (unsigned i = 0; i < 2; i++)
        lockShared(apShared[i], apConsoles[i]);
    ASSERT_FALSE(HasFatalFailure());

    unsigned cRefused = 0;
    std::string strRefusal;
    for (unsigned iRound = 0; iRound < 20; iRound++)
    {
        std::pair<HRESULT, std::string> aOutcomes[2];
        std::atomic<unsigned> cReady{0};
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < 2; i++)
            threads.emplace_back([&, i] {
                ++cReady;
                while (cReady < 2)
                    ; // both calls leave at the same moment
                aOutcomes[i] = takeSnapshotThrough(apConsoles[i], "r" + std::to_string(iRound) + "-" + std::to_string(i));
            });
        for (std::thread &rThread : threads)
            rThread.join();
        unsigned cTaken = 0;
        for (unsigned i = 0; i < 2; i++)
        {
            auto const &[hrc, strText] = aOutcomes[i];
            if (hrc == S_OK)
                ++cTaken;
            else
                EXPECT_FALSE(strText.empty()) << "round " << iRound << ", client " << i << ": " << hrc;
        }
        EXPECT_GE(cTaken, 1u) << "round " << iRound << ": " << aOutcomes[0].second << " / " << aOutcomes[1].second;
        cRefused += 2 - cTaken;
        if (cTaken < 2)
            strRefusal = aOutcomes[0].first == S_OK ? aOutcomes[1].second : aOutcomes[0].second;
        ASSERT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_Running; }))
            << "round " << iRound << ": the machine is left " << stateOf(m_pMachine);
    }
    RecordProperty("refused", int(cRefused));
    RecordProperty("refusal", strRefusal);
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, apConsoles[0]->PowerDown(pProgress.asOutParam())) << lastErrorText();
    EXPECT_EQ(S_OK, progressEnd(pProgress)) << progressErrorText(pProgress);
    EXPECT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_PoweredOff; }));
    for (unsigned i = 0; i < 2; i++)
    {
        apConsoles[i].setNull();
        apShared[i]->UnlockMachine();
    }
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
}

// A restore that fails on a full home while another client renames the machine's linked clone,
// whose images the machine's settings file registers, twenty rounds with the rename's save 0 to
// 300 us after the restore's call (the moment they meet most): the rename is saved, and the machine stays Saved with its state file named
// on disk each time. Once its home has room, the next server finds it Saved and it runs from
// that state.
TEST_F(RunningMediaProgramsTest, AFailedRestoreBesideALinkedClonesRenameKeepsTheSavedState)
{
    createAlphaWithDisk();
    ASSERT_FALSE(HasFatalFailure());
    takeOfflineSnapshot("s1");
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IMachine> pClone = linkedClone(m_pMachine, "s1", "L");
    ASSERT_TRUE(pClone);
    {
        StateLog states;
        ComPtr<ISession> pLaunch, pShared;
        ComPtr<IConsole> pConsole;
        launchRunning(states, pLaunch);
        lockShared(pShared, pConsole);
        ASSERT_FALSE(HasFatalFailure());
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, pConsole->SaveState(pProgress.asOutParam())) << lastErrorText();
        ASSERT_EQ(S_OK, progressEnd(pProgress)) << progressErrorText(pProgress);
        pConsole.setNull();
        pShared->UnlockMachine();
        ASSERT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        states.detach();
    }
    ASSERT_EQ(MachineState_Saved, stateOf(m_pMachine));
    com::Bstr bstrStateFile;
    ASSERT_EQ(S_OK, m_pMachine->get_StateFilePath(bstrStateFile.asOutParam()));
    std::string const strStateFile = str(bstrStateFile);
    std::string const strNamed = "stateFile=\"Snapshots/" + fs::path(strStateFile).filename().string() + "\"";
    ASSERT_NE(std::string::npos, settingsText().find(strNamed)) << settingsText();

    // The server's files end at 256 KiB from now on: a restore's new differencing image cannot be made.
    pid_t const pidServer = serverPid();
    ASSERT_GT(pidServer, 0);
    rlimit limit = {};
    ASSERT_EQ(0, ::prlimit(pidServer, RLIMIT_FSIZE, nullptr, &limit));
    rlimit const unlimited = limit;
    limit.rlim_cur = 256 * 1024;
    ASSERT_EQ(0, ::prlimit(pidServer, RLIMIT_FSIZE, &limit, nullptr));
    ComPtr<ISnapshot> pFirst;
    ASSERT_EQ(S_OK, m_pMachine->FindSnapshot(com::Bstr("s1").raw(), pFirst.asOutParam()));
    for (unsigned iRound = 0; iRound < 20; iRound++)
    {
        SCOPED_TRACE(testing::Message() << "round " << iRound << ", the rename " << (iRound % 4) * 100 << " us later");
        ComPtr<ISession> pRestorer, pRenamer;
        for (ISession **ppSession : {pRestorer.asOutParam(), pRenamer.asOutParam()})
            ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                             reinterpret_cast<void **>(ppSession)));
        ASSERT_EQ(S_OK, m_pMachine->LockMachine(pRestorer, LockType_Write));
        ASSERT_EQ(S_OK, pClone->LockMachine(pRenamer, LockType_Write));
        ComPtr<IConsole> pConsole;
        ComPtr<IMachine> pCloneSettings;
        ASSERT_EQ(S_OK, pRestorer->get_Console(pConsole.asOutParam()));
        ASSERT_EQ(S_OK, pRenamer->get_Machine(pCloneSettings.asOutParam()));
        ASSERT_EQ(S_OK, pCloneSettings->put_Name(com::Bstr(("R" + std::to_string(iRound)).c_str()).raw()));
        std::atomic<unsigned> cReady{0};
        std::pair<HRESULT, std::string> restore, rename;
        std::thread restorer([&] {
            ++cReady;
            while (cReady < 2)
                ;
            ComPtr<IProgress> pProgress;
            HRESULT hrc = pConsole->RestoreSnapshot(pFirst, pProgress.asOutParam());
            restore = {hrc, FAILED(hrc) ? lastErrorText() : std::string()};
            if (SUCCEEDED(hrc))
                restore = {progressEnd(pProgress), progressErrorText(pProgress)};
        });
        std::thread renamer([&] {
            ++cReady;
            while (cReady < 2)
                ;
            std::this_thread::sleep_for(std::chrono::microseconds((iRound % 4) * 100));
            HRESULT const hrc = pCloneSettings->SaveSettings();
            rename = {hrc, FAILED(hrc) ? lastErrorText() : std::string()};
        });
        restorer.join();
        renamer.join();
        EXPECT_EQ(S_OK, rename.first) << rename.second;
        ASSERT_NE(S_OK, restore.first) << "the restore had room";
        EXPECT_NE("", restore.second);
        pConsole.setNull();
        pCloneSettings.setNull();
        EXPECT_EQ(S_OK, pRestorer->UnlockMachine());
        EXPECT_EQ(S_OK, pRenamer->UnlockMachine());
        EXPECT_EQ(MachineState_Saved, stateOf(m_pMachine)) << restore.second;
        EXPECT_TRUE(fs::is_regular_file(strStateFile));
        EXPECT_NE(std::string::npos, settingsText().find(strNamed)) << restore.second << "\n" << settingsText();
        if (HasFailure())
            return;
    }

    // With room again, the next server reads the machine Saved, and it runs from its state.
    ASSERT_EQ(0, ::prlimit(pidServer, RLIMIT_FSIZE, &unlimited, nullptr));
    pFirst.setNull();
    pClone.setNull();
    stopServer();
    ASSERT_FALSE(HasFatalFailure());
    reachNextServer(pidServer);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(MachineState_Saved, stateOf(m_pMachine));
    EXPECT_NE(std::string::npos, settingsText().find(strNamed)) << settingsText();
    // The registry followed the renames: the clone's image is found in its last folder.
    EXPECT_EQ(inaccessibleHardDisks(), std::vector<std::string>{});
    ComPtr<IMachine> pRenamed;
    EXPECT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr("R19").raw(), pRenamed.asOutParam()));
    StateLog states;
    ComPtr<ISession> pLaunch;
    launchRunning(states, pLaunch);
    std::vector<MachineState> const seen = states.states();
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), MachineState_Restoring));
    powerDownShared();
    states.detach();
}

/** A power-down through the console. */
std::pair<HRESULT, std::string> powerDownThrough(IConsole *pConsole)
{
    return outcomeWithProgress([&](IProgress **ppProgress) { return pConsole->PowerDown(ppProgress); });
}

/** Runs the two calls on threads of their own, the second iDelayUs after the first: their outcomes. */
std::pair<std::pair<HRESULT, std::string>, std::pair<HRESULT, std::string>>
twoClientsAtOnce(const std::function<std::pair<HRESULT, std::string>()> &fnFirst,
                 const std::function<std::pair<HRESULT, std::string>()> &fnSecond, unsigned iDelayUs)
{
    std::pair<HRESULT, std::string> first, second;
    std::atomic<unsigned> cReady{0};
    std::thread firstThread([&] {
        ++cReady;
        while (cReady < 2)
            ;
        first = fnFirst();
    });
    std::thread secondThread([&] {
        ++cReady;
        while (cReady < 2)
            ;
        std::this_thread::sleep_for(std::chrono::microseconds(iDelayUs));
        second = fnSecond();
    });
    firstThread.join();
    secondThread.join();
    return {first, second};
}

// A client takes an online snapshot and another powers the machine off 0 to 36 ms later, twenty
// rounds: the power-off is refused with a text and the snapshot taken, or the machine powers
// off, the snapshot taken before or cancelled with a text. Nothing fails without a text, and
// no machine runs on after its snapshot failed.
TEST_F(RunningMediaProgramsTest, APowerOffJustAfterAnOnlineSnapshotBeganIsTakenOrRefusedWithAText)
{
    createAlphaWithDisk();
    ASSERT_FALSE(HasFatalFailure());
    unsigned cPoweredOff = 0, cCancelled = 0;
    for (unsigned iRound = 0; iRound < 20; iRound++)
    {
        unsigned const iDelayUs = iRound * 36000 / 19;
        SCOPED_TRACE(testing::Message() << "round " << iRound << ", the power-off " << iDelayUs << " us later");
        if (stateOf(m_pMachine) != MachineState_Running)
        {
            ComPtr<ISession> pLaunch;
            launchHeadless(pLaunch);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_Running; }));
        }
        ComPtr<ISession> apShared[2];
        ComPtr<IConsole> apConsoles[2];
        for (unsigned i = 0; i < 2; i++)
            lockShared(apShared[i], apConsoles[i]);
        ASSERT_FALSE(HasFatalFailure());
        auto const [snapshot, powerOff] = twoClientsAtOnce(
            [&] { return takeSnapshotThrough(apConsoles[0], "r" + std::to_string(iRound)); },
            [&] { return powerDownThrough(apConsoles[1]); }, iDelayUs);
        if (snapshot.first != S_OK)
            EXPECT_NE("", snapshot.second) << std::hex << snapshot.first;
        if (powerOff.first != S_OK)
        {
            EXPECT_NE("", powerOff.second) << std::hex << powerOff.first;
            EXPECT_EQ(S_OK, snapshot.first) << "both failed: " << snapshot.second << " / " << powerOff.second;
            EXPECT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_Running; })) << stateOf(m_pMachine);
        }
        else
        {
            ++cPoweredOff;
            cCancelled += snapshot.first != S_OK;
            EXPECT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_PoweredOff; }))
                << stateOf(m_pMachine);
        }
        for (unsigned i = 0; i < 2; i++)
        {
            apConsoles[i].setNull();
            apShared[i]->UnlockMachine();
        }
        if (stateOf(m_pMachine) != MachineState_Running)
            EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        if (HasFailure())
            break;
    }
    RecordProperty("powered-off", int(cPoweredOff));
    RecordProperty("snapshots-cancelled", int(cCancelled));
    if (stateOf(m_pMachine) == MachineState_Running)
        powerDownShared();
    // A VM process that would not power off ends with its server.
    if (sessionState() != SessionState_Unlocked)
        ::kill(serverPid(), SIGKILL);
}

/** A save of the machine's state that the console starts. */
std::pair<HRESULT, std::string> saveStateThrough(IConsole *pConsole)
{
    return outcomeWithProgress([&](IProgress **ppProgress) { return pConsole->SaveState(ppProgress); });
}

// A client saves the running machine and another powers it off 0 to 36 ms later, or the other
// way round, and in the last rounds the power-off comes while the save holds after its pause (a
// test-only hold): each call done or failed with a text, and the machine ends Saved or powered
// off as the calls reported.
TEST_F(RunningMediaProgramsTest, APowerOffBesideASaveIsDoneOrFailsWithAText)
{
    createAlphaWithDisk();
    ASSERT_FALSE(HasFatalFailure());
    for (unsigned iRound = 0; iRound < 18; iRound++)
    {
        bool const fSaveFirst = iRound % 2 == 0 || iRound >= 16, fHeld = iRound >= 16;
        unsigned const iDelayUs = fHeld ? 100000 : (iRound / 2) * 36000 / 7;
        SCOPED_TRACE(testing::Message() << "round " << iRound << ", the " << (fSaveFirst ? "power-off " : "save ")
                                        << iDelayUs << " us later" << (fHeld ? ", the save held after its pause" : ""));
        if (stateOf(m_pMachine) == MachineState_Saved)
        {
            ComPtr<ISession> pWriter;
            ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                             reinterpret_cast<void **>(pWriter.asOutParam())));
            ASSERT_EQ(S_OK, m_pMachine->LockMachine(pWriter, LockType_Write));
            ComPtr<IConsole> pConsole;
            ASSERT_EQ(S_OK, pWriter->get_Console(pConsole.asOutParam()));
            EXPECT_EQ(S_OK, pConsole->DiscardSavedState(TRUE));
            pConsole.setNull();
            EXPECT_EQ(S_OK, pWriter->UnlockMachine());
        }
        ComPtr<ISession> pLaunch;
        launchHeadless(pLaunch, fHeld ? "QUIL_TEST_SAVE_PAUSED_HOLD_MS=500" : "");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_Running; }));
        ComPtr<ISession> apShared[2];
        ComPtr<IConsole> apConsoles[2];
        for (unsigned i = 0; i < 2; i++)
            lockShared(apShared[i], apConsoles[i]);
        ASSERT_FALSE(HasFatalFailure());
        auto const fnSave = [&] { return saveStateThrough(apConsoles[0]); };
        auto const fnPowerOff = [&] { return powerDownThrough(apConsoles[1]); };
        auto const outcomes = fSaveFirst ? twoClientsAtOnce(fnSave, fnPowerOff, iDelayUs)
                                         : twoClientsAtOnce(fnPowerOff, fnSave, iDelayUs);
        auto const &save = fSaveFirst ? outcomes.first : outcomes.second;
        auto const &powerOff = fSaveFirst ? outcomes.second : outcomes.first;
        if (save.first != S_OK)
            EXPECT_NE("", save.second) << "the save failed without a word: " << std::hex << save.first;
        if (powerOff.first != S_OK)
            EXPECT_NE("", powerOff.second) << "the power-off failed without a word: " << std::hex << powerOff.first;
        for (unsigned i = 0; i < 2; i++)
        {
            apConsoles[i].setNull();
            apShared[i]->UnlockMachine();
        }
        pLaunch.setNull();
        if (save.first != S_OK && powerOff.first != S_OK)
            powerDownShared();
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        MachineState const enmState = stateOf(m_pMachine);
        if (save.first == S_OK)
            EXPECT_EQ(MachineState_Saved, enmState);
        else
            EXPECT_EQ(MachineState_PoweredOff, enmState);
        if (HasFailure())
            break;
    }
}

// A VM process whose online snapshot was cancelled, held before its worker puts the console's
// state right: a power-off asked for then waits for the worker and powers the machine off; a
// server killed then leaves the VM process to power its machine off and end by itself.
TEST_F(RunningMediaProgramsTest, ACancelledOnlineSnapshotLeavesNoStateThatRefusesAPowerOffOrOutlivesTheServer)
{
    struct HeldRepair
    {
        HeldRepair() { ::setenv("QUIL_TEST_SNAPSHOT_REPAIR_HOLD_MS", "1500", 1); }
        ~HeldRepair() { ::unsetenv("QUIL_TEST_SNAPSHOT_REPAIR_HOLD_MS"); }
    } const held;
    createAlphaWithDisk();
    ASSERT_FALSE(HasFatalFailure());
    for (bool fKillServer : {false, true, false, true})
    {
        SCOPED_TRACE(fKillServer ? "the server killed" : "a power-off");
        pid_t const pidHeadless = startProgram("QuilHeadless", {"--startvm", "Alpha"}, m_folder / "held");
        ASSERT_GT(pidHeadless, 0);
        ASSERT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_Running; }))
            << readText(m_folder / "held.err");
        ComPtr<ISession> apShared[2];
        ComPtr<IConsole> apConsoles[2];
        for (unsigned i = 0; i < 2; i++)
            lockShared(apShared[i], apConsoles[i]);
        ASSERT_FALSE(HasFatalFailure());
        ComPtr<IProgress> pSnapshot;
        ASSERT_EQ(S_OK, apConsoles[0]->TakeSnapshot(com::Bstr("cancelled").raw(), com::Bstr("").raw(),
                                                    pSnapshot.asOutParam()));
        EXPECT_EQ(S_OK, pSnapshot->Cancel());
        auto snapshot = progressOutcomeOf(pSnapshot);
        // Once the snapshot's worker has begun: its save ends at the cancel (or, one cancelled
        // before the save began, with it), and the hold follows.
        EXPECT_TRUE(waitUntil([&] {
            MachineState enmState = MachineState_Null;
            apConsoles[1]->get_State(&enmState);
            return enmState == MachineState_LiveSnapshotting || enmState == MachineState_Saving;
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (fKillServer)
        {
            pid_t const pidServer = serverPid();
            ASSERT_GT(pidServer, 0);
            ASSERT_EQ(0, ::kill(pidServer, SIGKILL));
            auto const tsKilled = std::chrono::steady_clock::now();
            EXPECT_TRUE(waitUntil([&] { return processGone(pidHeadless); }, std::chrono::seconds(10)))
                << "the VM process runs on";
            RecordProperty("vm-process-end-ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::steady_clock::now() - tsKilled)
                                                        .count()));
            if (!processGone(pidHeadless))
                ::kill(pidHeadless, SIGKILL);
            waitExit(pidHeadless);
            snapshot.wait();
            for (unsigned i = 0; i < 2; i++)
            {
                apConsoles[i].setNull();
                apShared[i].setNull();
            }
            reachNextServer(pidServer);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
            EXPECT_NE(MachineState_Running, stateOf(m_pMachine));
        }
        else
        {
            auto const [hrcOff, strOff] = powerDownThrough(apConsoles[1]);
            EXPECT_EQ(S_OK, hrcOff) << strOff;
            auto const [hrcSnapshot, strSnapshot] = snapshot.get();
            EXPECT_NE(S_OK, hrcSnapshot);
            EXPECT_NE("", strSnapshot);
            EXPECT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_PoweredOff; }))
                << stateOf(m_pMachine);
            for (unsigned i = 0; i < 2; i++)
            {
                apConsoles[i].setNull();
                apShared[i]->UnlockMachine();
            }
            bool const fEnded = waitUntil([&] { return processGone(pidHeadless); });
            if (!fEnded)
                ::kill(pidHeadless, SIGKILL);
            int const iExit = waitExit(pidHeadless);
            EXPECT_TRUE(fEnded && iExit == 0) << iExit << ": " << readText(m_folder / "held.err");
            EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        }
        ULONG cSnapshots = 1;
        EXPECT_EQ(S_OK, m_pMachine->get_SnapshotCount(&cSnapshots));
        EXPECT_EQ(0u, cSnapshots);
        if (HasFailure())
            return;
    }
}

// A client deletes an online snapshot of the running machine while another takes one 0 to 3 ms
// later, twenty rounds: each call is refused at once with a text or does what it was asked.
TEST_F(RunningMediaProgramsTest, AnOnlineSnapshotBesideALiveDeletionIsRefusedAtOnceOrTaken)
{
    createAlphaWithDisk();
    ASSERT_FALSE(HasFatalFailure());
    StateLog states;
    ComPtr<ISession> pLaunch;
    launchRunning(states, pLaunch);
    ComPtr<ISession> apShared[2];
    ComPtr<IConsole> apConsoles[2];
    for (unsigned i = 0; i < 2; i++)
        lockShared(apShared[i], apConsoles[i]);
    ASSERT_FALSE(HasFatalFailure());
    unsigned cTaken = 0, cDeleted = 0;
    for (unsigned iRound = 0; iRound < 20; iRound++)
    {
        unsigned const iDelayUs = iRound * 3000 / 19;
        SCOPED_TRACE(testing::Message() << "round " << iRound << ", the snapshot " << iDelayUs << " us later");
        std::string const strDoomed = "d" + std::to_string(iRound);
        auto const [hrcDoomed, strDoomedText] = takeSnapshotThrough(apConsoles[0], strDoomed);
        ComPtr<ISnapshot> pDoomed;
        com::Bstr bstrId;
        EXPECT_EQ(S_OK, hrcDoomed) << strDoomedText;
        if (hrcDoomed != S_OK
            || FAILED(m_pMachine->FindSnapshot(com::Bstr(strDoomed.c_str()).raw(), pDoomed.asOutParam()))
            || FAILED(pDoomed->get_Id(bstrId.asOutParam())))
        {
            ADD_FAILURE() << "no snapshot " << strDoomed << " to delete";
            break;
        }
        // Each: S_OK, or the refusal of the call, with its text; a progress that fails is the fault.
        auto const fnCall = [](HRESULT hrc, IProgress *pProgress) -> std::pair<HRESULT, std::string> {
            if (FAILED(hrc))
                return {hrc, lastErrorText()};
            hrc = progressEnd(pProgress);
            return {hrc, hrc == S_OK ? std::string() : "its progress: " + progressErrorText(pProgress)};
        };
        auto const [deletion, snapshot] = twoClientsAtOnce(
            [&] {
                ComPtr<IProgress> pProgress;
                return fnCall(apConsoles[0]->DeleteSnapshot(bstrId.raw(), pProgress.asOutParam()), pProgress);
            },
            [&] {
                ComPtr<IProgress> pProgress;
                return fnCall(apConsoles[1]->TakeSnapshot(com::Bstr(("t" + std::to_string(iRound)).c_str()).raw(),
                                                          com::Bstr("").raw(), pProgress.asOutParam()),
                              pProgress);
            },
            iDelayUs);
        for (auto const *pOutcome : {&deletion, &snapshot})
            if (pOutcome->first != S_OK)
                EXPECT_EQ(0u, pOutcome->second.rfind("Cannot ", 0))
                    << (pOutcome == &deletion ? "the deletion: " : "the snapshot: ") << std::hex << pOutcome->first
                    << " " << pOutcome->second
                    << " (the other: " << (pOutcome == &deletion ? snapshot : deletion).second << ")";
        cTaken += snapshot.first == S_OK;
        cDeleted += deletion.first == S_OK;
        EXPECT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_Running; })) << stateOf(m_pMachine);
        if (HasFailure())
            break;
    }
    RecordProperty("taken", int(cTaken));
    RecordProperty("deleted", int(cDeleted));
    for (unsigned i = 0; i < 2; i++)
    {
        apConsoles[i].setNull();
        apShared[i]->UnlockMachine();
    }
    powerDownShared();
    states.detach();
}

// A client powers the running machine off and another asks its console for a snapshot 0 to 20
// ms later, ten rounds: the snapshot is refused with a text, or taken with its saved state. The
// console of a VM process whose VM is gone takes no snapshot of the machine at rest.
TEST_F(RunningMediaProgramsTest, ASnapshotAskedAsThePowerOffEndsIsRefusedOrHasItsSavedState)
{
    createAlphaWithDisk();
    ASSERT_FALSE(HasFatalFailure());
    unsigned cRefused = 0;
    for (unsigned iRound = 0; iRound < 10; iRound++)
    {
        unsigned const iDelayUs = iRound * 20000 / 9;
        SCOPED_TRACE(testing::Message() << "round " << iRound << ", the snapshot " << iDelayUs << " us after the power-off");
        ComPtr<ISession> pLaunch;
        launchHeadless(pLaunch);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_Running; }));
        ComPtr<ISession> apShared[2];
        ComPtr<IConsole> apConsoles[2];
        for (unsigned i = 0; i < 2; i++)
            lockShared(apShared[i], apConsoles[i]);
        ASSERT_FALSE(HasFatalFailure());
        std::string const strName = "r" + std::to_string(iRound);
        auto const [powerOff, snapshot] = twoClientsAtOnce([&] { return powerDownThrough(apConsoles[1]); },
                                                           [&] { return takeSnapshotThrough(apConsoles[0], strName); },
                                                           iDelayUs);
        // (both at once, the snapshot may come first: the power-off is refused while it is set up)
        if (powerOff.first != S_OK)
        {
            EXPECT_NE("", powerOff.second) << std::hex << powerOff.first;
            EXPECT_EQ(S_OK, snapshot.first) << "both failed: " << snapshot.second << " / " << powerOff.second;
        }
        ComPtr<ISnapshot> pSnapshot;
        m_pMachine->FindSnapshot(com::Bstr(strName.c_str()).raw(), pSnapshot.asOutParam());
        if (snapshot.first == S_OK)
        {
            BOOL fOnline = FALSE;
            ASSERT_TRUE(pSnapshot) << "the snapshot reported taken is not there";
            EXPECT_EQ(S_OK, pSnapshot->get_Online(&fOnline));
            EXPECT_TRUE(fOnline) << "the snapshot reported taken has no saved state";
        }
        else
        {
            ++cRefused;
            EXPECT_NE("", snapshot.second) << std::hex << snapshot.first;
            EXPECT_FALSE(pSnapshot) << "a refused snapshot is there: " << snapshot.second;
        }
        for (unsigned i = 0; i < 2; i++)
        {
            apConsoles[i].setNull();
            apShared[i]->UnlockMachine();
        }
        pLaunch.setNull();
        if (powerOff.first != S_OK)
            powerDownShared();
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        EXPECT_EQ(MachineState_PoweredOff, stateOf(m_pMachine));
        if (HasFailure())
            break;
    }
    RecordProperty("refused", int(cRefused));
}

// A client renames the running machine through its shared session while another deletes one of
// its snapshots online, takes one or saves the machine: the new name is put before the other step begins and saved
// while it runs, for a deletion of the current snapshot (which saves what is unsaved first), of
// an older one, for an online snapshot (held before its save) and a save. A rename refused leaves the
// old name, in the server and on disk, also after the other step and the power-off; a rename
// saved is reported done.
TEST_F(RunningMediaProgramsTest, ARenameSavedDuringALiveSnapshotStepIsDoneOrLeavesTheOldName)
{
    createAlphaWithDisk();
    ASSERT_FALSE(HasFatalFailure());
    fs::path const vms = m_folder / "vms";
    std::string strName = "Alpha";
    enum class Beside { CurrentDeleted, OlderDeleted, Taken, Saved };
    // (the save last: the machine stays Saved)
    for (Beside const enmBeside :
         {Beside::CurrentDeleted, Beside::OlderDeleted, Beside::Taken, Beside::CurrentDeleted, Beside::Saved})
    {
        const char *const pszCase = enmBeside == Beside::CurrentDeleted ? "the current snapshot deleted"
                                  : enmBeside == Beside::OlderDeleted  ? "an older snapshot deleted"
                                  : enmBeside == Beside::Taken         ? "an online snapshot taken"
                                                                       : "the state saved";
        SCOPED_TRACE(pszCase);
        StateLog states;
        ComPtr<ISession> pLaunch;
        launchRunning(states, pLaunch, enmBeside == Beside::Taken ? "QUIL_TEST_SNAPSHOT_SAVE_HOLD_MS=300\n" : "");
        ComPtr<ISession> apShared[2];
        ComPtr<IConsole> apConsoles[2];
        for (unsigned i = 0; i < 2; i++)
            lockShared(apShared[i], apConsoles[i]);
        ASSERT_FALSE(HasFatalFailure());
        com::Bstr bstrId;
        if (enmBeside == Beside::CurrentDeleted || enmBeside == Beside::OlderDeleted)
        {
            for (const char *pszSnapshot : {"old", "current"})
            {
                auto const [hrc, strText] = takeSnapshotThrough(apConsoles[0], pszSnapshot);
                ASSERT_EQ(S_OK, hrc) << strText;
            }
            ComPtr<ISnapshot> pDoomed;
            ASSERT_EQ(S_OK, m_pMachine->FindSnapshot(com::Bstr(enmBeside == Beside::CurrentDeleted ? "current" : "old").raw(),
                                                     pDoomed.asOutParam()));
            ASSERT_EQ(S_OK, pDoomed->get_Id(bstrId.asOutParam()));
        }
        std::string const strNew = strName + "x";
        ComPtr<IMachine> pSettings;
        ASSERT_EQ(S_OK, apShared[1]->get_Machine(pSettings.asOutParam()));
        ASSERT_EQ(S_OK, pSettings->put_Name(com::Bstr(strNew.c_str()).raw()));
        ComPtr<IProgress> pOther;
        if (enmBeside == Beside::Taken)
        {
            ASSERT_EQ(S_OK, apConsoles[0]->TakeSnapshot(com::Bstr("taken").raw(), com::Bstr("").raw(), pOther.asOutParam()))
                << lastErrorText();
            EXPECT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_LiveSnapshotting; }));
        }
        else if (enmBeside == Beside::Saved)
            ASSERT_EQ(S_OK, apConsoles[0]->SaveState(pOther.asOutParam())) << lastErrorText();
        else
            ASSERT_EQ(S_OK, apConsoles[0]->DeleteSnapshot(bstrId.raw(), pOther.asOutParam())) << lastErrorText();
        HRESULT const hrcSave = pSettings->SaveSettings();
        std::string const strSave = FAILED(hrcSave) ? lastErrorText() : std::string();
        EXPECT_EQ(S_OK, progressEnd(pOther)) << progressErrorText(pOther);
        pSettings.setNull();
        for (unsigned i = 0; i < 2; i++)
        {
            apConsoles[i].setNull();
            apShared[i]->UnlockMachine();
        }
        if (enmBeside == Beside::Saved)
            EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        else
            powerDownShared();
        states.detach();
        std::string const strExpected = hrcSave == S_OK ? strNew : strName;
        com::Bstr bstrName;
        EXPECT_EQ(S_OK, m_pMachine->get_Name(bstrName.asOutParam()));
        EXPECT_EQ(strExpected, str(bstrName)) << "the rename's save: " << std::hex << hrcSave << " " << strSave;
        EXPECT_TRUE(fs::is_regular_file(vms / strExpected / (strExpected + ".quil")))
            << "the rename's save: " << std::hex << hrcSave << " " << strSave;
        EXPECT_FALSE(fs::exists(vms / (hrcSave == S_OK ? strName : strNew)));
        RecordProperty(std::string(pszCase) + ": saved", hrcSave == S_OK ? 1 : 0);
        strName = strExpected;
        m_settings = vms / strName / (strName + ".quil");
        // The next round's snapshots: none left.
        ComPtr<ISnapshot> pLeft;
        while (SUCCEEDED(m_pMachine->FindSnapshot(nullptr, pLeft.asOutParam())) && pLeft)
        {
            com::Bstr bstrLeftId;
            pLeft->get_Id(bstrLeftId.asOutParam());
            pLeft.setNull();
            ComPtr<ISession> pWriter;
            ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                             reinterpret_cast<void **>(pWriter.asOutParam())));
            ASSERT_EQ(S_OK, m_pMachine->LockMachine(pWriter, LockType_Write));
            ComPtr<IConsole> pConsole;
            ASSERT_EQ(S_OK, pWriter->get_Console(pConsole.asOutParam()));
            ComPtr<IProgress> pProgress;
            ASSERT_EQ(S_OK, pConsole->DeleteSnapshot(bstrLeftId.raw(), pProgress.asOutParam())) << lastErrorText();
            EXPECT_EQ(S_OK, progressEnd(pProgress));
            pConsole.setNull();
            EXPECT_EQ(S_OK, pWriter->UnlockMachine());
        }
        if (HasFailure())
            return;
    }
}

// A VM process stopped as its online snapshot's save begins (held there), then its server
// killed, three rounds: the next server leaves what the snapshot made until that process, let go
// on, has ended (it may still write the state file), and holds the machine back meanwhile; then
// no file the snapshot made is left, no record either, and the machine is read.
TEST_F(RunningMediaProgramsTest, AStoppedVmProcessOfAKilledServerLeavesNoStateFileAfterTheNextStart)
{
    struct HeldSave
    {
        HeldSave() { ::setenv("QUIL_TEST_SNAPSHOT_SAVE_HOLD_MS", "1000", 1); }
        ~HeldSave() { ::unsetenv("QUIL_TEST_SNAPSHOT_SAVE_HOLD_MS"); }
    } const held;
    createAlphaWithDisk();
    ASSERT_FALSE(HasFatalFailure());
    // A linked clone, whose image Alpha's registry holds: read as soon as Alpha is.
    takeOfflineSnapshot("base");
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IMachine> pLinked = linkedClone(m_pMachine, "base", "Linked");
    ASSERT_TRUE(pLinked);
    fs::path const snapshots = m_settings.parent_path() / "Snapshots", records = m_folder / "home" / "Unfinished";
    auto const fnListing = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(snapshots, ec), itEnd; !ec && it != itEnd; it.increment(ec))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    std::vector<std::string> const before = fnListing();
    com::Bstr bstrId, bstrLinkedId;
    ASSERT_EQ(S_OK, m_pMachine->get_Id(bstrId.asOutParam()));
    ASSERT_EQ(S_OK, pLinked->get_Id(bstrLinkedId.asOutParam()));
    for (unsigned iRound = 0; iRound < 3; iRound++)
    {
        SCOPED_TRACE(testing::Message() << "round " << iRound);
        pid_t const pidHeadless = startProgram("QuilHeadless", {"--startvm", "Alpha"}, m_folder / "stopped");
        ASSERT_GT(pidHeadless, 0);
        ASSERT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_Running; }))
            << readText(m_folder / "stopped.err");
        ComPtr<ISession> pShared;
        ComPtr<IConsole> pConsole;
        lockShared(pShared, pConsole);
        ASSERT_FALSE(HasFatalFailure());
        ComPtr<IProgress> pSnapshot;
        ASSERT_EQ(S_OK, pConsole->TakeSnapshot(com::Bstr("stopped").raw(), com::Bstr("").raw(), pSnapshot.asOutParam()));
        // The server has named the state file; the worker holds before the save.
        EXPECT_TRUE(waitUntil([&] {
            MachineState enmState = MachineState_Null;
            pConsole->get_State(&enmState);
            return enmState == MachineState_LiveSnapshotting;
        }));
        ASSERT_EQ(0, ::kill(pidHeadless, SIGSTOP));
        // Let go on only once its hold is over: it then saves at once, beside its end for the lost server.
        auto const tsHoldOver = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
        pid_t const pidServer = serverPid();
        ASSERT_GT(pidServer, 0);
        ASSERT_EQ(0, ::kill(pidServer, SIGKILL));
        // The next server, which holds the machine back (it is found by its id only).
        m_pMachine.setNull();
        m_pRoot.setNull();
        ASSERT_TRUE(waitUntil([&] { return processGone(pidServer); }, std::chrono::seconds(60)));
        ASSERT_TRUE(waitUntil([&] {
            m_pRoot.setNull();
            return SUCCEEDED(CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                              reinterpret_cast<void **>(m_pRoot.asOutParam())))
                && SUCCEEDED(m_pRoot->FindMachine(bstrId.raw(), m_pMachine.asOutParam()));
        }));
        std::this_thread::sleep_until(tsHoldOver);
        ASSERT_EQ(0, ::kill(pidHeadless, SIGCONT));
        // (looked at closely: the clone is asked for the moment the VM process has gone)
        bool fEnded = false;
        for (auto const tsEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !(fEnded = processGone(pidHeadless)) && std::chrono::steady_clock::now() < tsEnd;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!fEnded)
            ::kill(pidHeadless, SIGKILL);
        waitExit(pidHeadless);
        EXPECT_TRUE(fEnded) << "the VM process runs on under the next server";
        pSnapshot.setNull();
        pConsole.setNull();
        pShared.setNull();
        // The clone first, asked once: what held Alpha back is over, so its registry is there.
        ComPtr<IMachine> pLinkedNow;
        ASSERT_EQ(S_OK, m_pRoot->FindMachine(bstrLinkedId.raw(), pLinkedNow.asOutParam()));
        BOOL fLinkedAccessible = FALSE;
        EXPECT_EQ(S_OK, pLinkedNow->get_Accessible(&fLinkedAccessible));
        if (!fLinkedAccessible)
        {
            ComPtr<IQuillstoneErrorInfo> pError;
            com::Bstr bstrText;
            if (SUCCEEDED(pLinkedNow->get_AccessError(pError.asOutParam())) && pError)
                pError->get_Text(bstrText.asOutParam());
            ADD_FAILURE() << "the linked clone is not read once its source's VM process has ended: " << str(bstrText);
        }
        EXPECT_TRUE(waitUntil([&] {
            BOOL fAccessible = FALSE;
            return SUCCEEDED(m_pMachine->get_Accessible(&fAccessible)) && fAccessible;
        })) << "the machine is not read once the VM process has ended";
        ULONG cSnapshots = 0;
        EXPECT_EQ(S_OK, m_pMachine->get_SnapshotCount(&cSnapshots));
        EXPECT_EQ(1u, cSnapshots);
        // (the server's watcher may be removing them still: each record goes after its files)
        std::error_code ec;
        EXPECT_TRUE(waitUntil([&] { return fs::is_empty(records, ec); })) << "a record outlives the VM process";
        EXPECT_EQ(fnListing(), before) << "the files the unfinished snapshot left";
        if (HasFailure())
            return;
    }
}

} // namespace
