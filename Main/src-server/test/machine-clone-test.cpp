// Cloning machines in process: Alpha with the snapshots S1 and S2 and a current image, cloned
// into the unregistered machine Beta: whole machines, one state flattened, linked clones, the
// disk names, the plan's operations and weights, the refusals, and the clean-up after a failure.
#include "snapshot-session-fixture.h"

#include <main/progress.h>

#include <glue/auto-lock.h>

#include <rt/uuid.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace machineclonetest {

/** Reads a progress's total weight, which IProgress does not show. */
struct ProgressPeek : Progress
{
    static ULONG totalWeight(Progress *p) { return p->*(&ProgressPeek::m_uTotalWeight); }
};

std::vector<CloneOptions> const kNone;

class MachineCloneTest : public SnapshotSessionTest
{
protected:
    void SetUp() override
    {
        SnapshotSessionTest::SetUp();
        if (HasFatalFailure())
            return;
        // Three adapters: NAT, bridged, and a disabled one.
        setAdapter(0, TRUE, NetworkAttachmentType_NAT);
        setAdapter(1, TRUE, NetworkAttachmentType_Bridged);
        setAdapter(2, FALSE, NetworkAttachmentType_Null);
        ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
        diskchain::writePattern(m_pAlpha, 0, 'A');
        ASSERT_NO_FATAL_FAILURE(takeOffline("S1"));
        diskchain::writePattern(currentDisk(), 1 << 20, 'B');
        ASSERT_NO_FATAL_FAILURE(takeOffline("S2"));
        diskchain::writePattern(currentDisk(), 2 << 20, 'C');
        m_pBeta = createMachine("Beta");
        ASSERT_TRUE(m_pBeta);
    }
    void TearDown() override
    {
        m_pBeta.setNull();
        SnapshotSessionTest::TearDown();
    }

    void setAdapter(ULONG uSlot, BOOL fEnabled, NetworkAttachmentType enmType)
    {
        ComPtr<INetworkAdapter> p;
        ASSERT_EQ(m_pSM->GetNetworkAdapter(uSlot, p.asOutParam()), S_OK);
        ASSERT_EQ(p->put_Enabled(fEnabled), S_OK) << lastErrorText();
        if (enmType != NetworkAttachmentType_Null)
        {
            ASSERT_EQ(p->put_AttachmentType(enmType), S_OK) << lastErrorText();
        }
    }
    static std::vector<std::string> macsOf(const settings::NetworkAdaptersList &llAdapters)
    {
        std::vector<std::string> v;
        for (const settings::NetworkAdapter &r : llAdapters)
            if (r.ulSlot < 3)
                v.push_back(r.strMACAddress.c_str());
        return v;
    }

    fs::path betaFolder() const { return m_base / "Quillstone VMs" / m_strTarget; }
    /** A new unregistered target of that name. */
    void newTarget(const char *pszName)
    {
        m_strTarget = pszName;
        m_pBeta = createMachine(pszName);
        ASSERT_TRUE(m_pBeta);
    }
    /** The size weight of an image as the plan computes it, its state refreshed first. */
    static ULONG weightOf(IMedium *p)
    {
        MediumState enmState = MediumState_NotCreated;
        EXPECT_EQ(p->RefreshState(&enmState), S_OK);
        LONG64 cb = 0;
        EXPECT_EQ(p->get_Size(&cb), S_OK);
        return ULONG((cb + 1048575) / 1048576);
    }
    settings::MachineConfigFile betaSettings() const
    {
        com::Utf8Str const strPath((betaFolder() / (m_strTarget + ".quil")).c_str());
        return settings::MachineConfigFile(&strPath);
    }
    ComPtr<IMachine> snapshotMachine(const char *pszName)
    {
        ComPtr<IMachine> p;
        EXPECT_EQ(snapshot(pszName)->get_Machine(p.asOutParam()), S_OK);
        return p;
    }

    /** Starts the clone; the call's result and, on success, the progress in rpProgress. */
    HRESULT start(IMachine *pSource, CloneMode enmMode, const std::vector<CloneOptions> &llOptions,
                  ComPtr<IProgress> &rpProgress)
    {
        com::SafeArray<CloneOptions> options(llOptions.size());
        std::copy(llOptions.begin(), llOptions.end(), options.raw());
        return pSource->CloneTo(m_pBeta, enmMode, options.array(), rpProgress.asOutParam());
    }
    /**
     * Clones and waits: the call's failure or the progress's outcome. The operations seen while
     * waiting go to m_seenOperations (a fast step may pass unseen).
     */
    std::pair<HRESULT, std::string> clone(IMachine *pSource, CloneMode enmMode,
                                          const std::vector<CloneOptions> &llOptions = kNone)
    {
        ComPtr<IProgress> pProgress;
        HRESULT const hrc = start(pSource, enmMode, llOptions, pProgress);
        if (FAILED(hrc))
            return {hrc, lastErrorText()};
        m_seenOperations.clear();
        for (BOOL fDone = FALSE; !fDone;)
        {
            com::Bstr bstr;
            pProgress->get_OperationDescription(bstr.asOutParam());
            if (m_seenOperations.empty() || m_seenOperations.back() != str(bstr))
                m_seenOperations.push_back(str(bstr));
            pProgress->get_Completed(&fDone);
            std::this_thread::yield();
        }
        pProgress->get_OperationCount(&m_cOperations);
        m_pProgress = pProgress;
        return finish(pProgress);
    }
    /**
     * Whether every operation seen came in the order of llExpected, the last one last; with
     * fListedOnly, operations not listed at all are passed over.
     */
    bool seenInOrder(const std::vector<std::string> &llExpected, bool fListedOnly = false) const
    {
        auto it = llExpected.begin();
        bool fOk = !m_seenOperations.empty() && m_seenOperations.back() == llExpected.back();
        for (const std::string &strSeen : m_seenOperations)
        {
            if (fListedOnly && std::find(llExpected.begin(), llExpected.end(), strSeen) == llExpected.end())
                continue;
            it = std::find(it, llExpected.end(), strSeen);
            fOk = fOk && it != llExpected.end();
        }
        if (!fOk)
            for (const std::string &strSeen : m_seenOperations)
                ADD_FAILURE() << "seen: " << strSeen;
        return fOk;
    }
    /** The files below Beta's folder, relative to it, sorted. */
    std::vector<std::string> betaFiles() const
    {
        std::vector<std::string> v;
        std::error_code ec;
        for (const auto &entry : fs::recursive_directory_iterator(betaFolder(), ec))
            if (entry.is_regular_file())
                v.push_back(fs::relative(entry.path(), betaFolder()).string());
        std::sort(v.begin(), v.end());
        return v;
    }
    ComPtr<IMedium> medium(const std::string &strId)
    {
        ComPtr<IMedium> p;
        EXPECT_EQ(m_pRoot->FindMedium(com::Bstr(strId.c_str()).raw(), DeviceType_HardDisk, p.asOutParam()), S_OK)
            << strId << ": " << lastErrorText();
        return p;
    }
    /** The ids of a registry's hard disks and their children, depth first. */
    static void registryIds(const settings::MediaList &ll, std::vector<std::string> &v)
    {
        for (const settings::Medium &r : ll)
        {
            v.push_back(r.uuid.toString().c_str());
            registryIds(r.children, v);
        }
    }
    static std::vector<std::string> registryIds(const settings::MachineConfigFile &file)
    {
        std::vector<std::string> v;
        registryIds(file.mediaRegistry.hardDisks, v);
        return v;
    }

    /**
     * Alpha, its session ended, unregistered and registered again from its file (the new object
     * in rpAlpha): a linked clone whose images build on Alpha's takes Alpha's disks into its
     * registry meanwhile.
     */
    void registerAlphaAgain(ComPtr<IMachine> &rpAlpha)
    {
        unlock();
        m_pMachine.setNull();
        ASSERT_EQ(m_pRoot->FindMachine(com::Bstr("Alpha").raw(), rpAlpha.asOutParam()), S_OK) << lastErrorText();
        com::SafeIfaceArray<IMedium> none;
        ASSERT_EQ(rpAlpha->Unregister(CleanupMode_DetachAllReturnNone, none.outParam()), S_OK) << lastErrorText();
        rpAlpha.setNull();
        ASSERT_EQ(m_pRoot->OpenMachine(com::Bstr(settingsFile().c_str()).raw(), rpAlpha.asOutParam()), S_OK)
            << lastErrorText();
        ASSERT_EQ(m_pRoot->RegisterMachine(rpAlpha), S_OK) << lastErrorText();
    }

    std::string m_strTarget = "Beta";
    ComPtr<IMachine> m_pBeta;
    ComPtr<IProgress> m_pProgress;
    std::vector<std::string> m_seenOperations;
    ULONG m_cOperations = 0;
};

TEST_F(MachineCloneTest, AllStatesCopiesEveryImageAndTheTree)
{
    ComPtr<IMedium> pDiff1 = diskOf("S2"), pDiff2 = currentDisk();
    std::string const strContentAB = diskchain::contentDigest(pDiff1);
    std::string const strContentABC = diskchain::contentDigest(pDiff2);
    settings::MachineConfigFile const alphaBefore = savedSettings();
    // A change not saved is not cloned.
    ASSERT_EQ(m_pSM->put_MemorySize(512), S_OK);

    auto const [hrc, strError] = clone(m_pMachine, CloneMode_AllStates);
    ASSERT_EQ(hrc, S_OK) << strError;
    // Alpha.qdi, diff1 (S1's current then S2's), diff2: base first within each chain.
    // The current state's chain, then S1's and S2's, whose images are copied already.
    EXPECT_EQ(m_cOperations, 2u + 3u + 1u + 2u);
    std::string const strBase = "Cloning Disk 'Alpha.qdi' ...", str1 = "Cloning Disk '" + imageName(pDiff1) + "' ...";
    EXPECT_TRUE(seenInOrder({"Initialize Cloning", strBase, str1, "Cloning Disk '" + imageName(pDiff2) + "' ...",
                             strBase, strBase, str1, "Create Machine Clone 'Beta' ..."}));

    settings::MachineConfigFile const beta = betaSettings();
    settings::MachineConfigFile const alpha = savedSettings();
    EXPECT_EQ(treeOf(beta.llFirstSnapshot), "S1(S2)");
    EXPECT_EQ(beta.llFirstSnapshot.front().uuid, alpha.llFirstSnapshot.front().uuid);
    EXPECT_EQ(beta.uuidCurrentSnapshot, alpha.uuidCurrentSnapshot);
    EXPECT_EQ(beta.hardwareMachine.ulMemorySizeMB, alphaBefore.hardwareMachine.ulMemorySizeMB);
    std::string const idBase = attachedId(beta.llFirstSnapshot.front().storage);
    std::string const idMid = attachedId(beta.llFirstSnapshot.front().llChildSnapshots.front().storage);
    std::string const idTop = attachedId(beta.storageMachine);
    for (const std::string &id : {idBase, idMid, idTop})
        EXPECT_TRUE(id != idOf(m_pAlpha) && id != idOf(pDiff1) && id != idOf(pDiff2)) << id;
    EXPECT_EQ(registryIds(beta), (std::vector<std::string>{idBase, idMid, idTop}));
    EXPECT_EQ(registryIds(alpha), registryIds(alphaBefore));

    std::string const strMid = "Snapshots/{" + idMid + "}.qdi", strTop = "Snapshots/{" + idTop + "}.qdi";
    std::vector<std::string> llExpected{"Beta.qdi", "Beta.quil", strMid, strTop};
    std::sort(llExpected.begin(), llExpected.end());
    EXPECT_EQ(betaFiles(), llExpected);
    EXPECT_EQ(storedIds(betaFolder() / "Beta.qdi"), std::make_pair(idBase, std::string()));
    EXPECT_EQ(storedIds(betaFolder() / strMid), std::make_pair(idMid, idBase));
    EXPECT_EQ(storedIds(betaFolder() / strTop), std::make_pair(idTop, idMid));
    // Each level shows what its source level shows.
    EXPECT_EQ(diskchain::contentDigest(medium(idBase)), diskchain::contentDigest(m_pAlpha));
    EXPECT_EQ(diskchain::contentDigest(medium(idMid)), strContentAB);
    EXPECT_EQ(diskchain::contentDigest(medium(idTop)), strContentABC);

    // Every address is new, the snapshots' too.
    EXPECT_NE(macsOf(beta.hardwareMachine.llNetworkAdapters)[0], macsOf(alpha.hardwareMachine.llNetworkAdapters)[0]);
    EXPECT_NE(macsOf(beta.llFirstSnapshot.front().hardware.llNetworkAdapters)[1],
              macsOf(alpha.llFirstSnapshot.front().hardware.llNetworkAdapters)[1]);

    ASSERT_EQ(m_pRoot->RegisterMachine(m_pBeta), S_OK) << lastErrorText();
    ComPtr<ISnapshot> pS2;
    ASSERT_EQ(m_pBeta->FindSnapshot(com::Bstr("S2").raw(), pS2.asOutParam()), S_OK) << lastErrorText();
    EXPECT_EQ(idOf(pS2), idOf(snapshot("S2")));
}

TEST_F(MachineCloneTest, MacOptionsKeepWhatTheySay)
{
    struct Case
    {
        CloneOptions enmOption;
        bool afKept[3]; // NAT, bridged, disabled
    };
    for (const Case &c : {Case{CloneOptions_KeepNATMACs, {true, false, false}},
                          Case{CloneOptions_KeepAllMACs, {true, true, true}}})
    {
        SCOPED_TRACE(c.enmOption);
        fs::remove_all(betaFolder());
        m_pBeta = createMachine("Beta");
        auto const [hrc, strError] = clone(m_pMachine, CloneMode_AllStates, {c.enmOption});
        ASSERT_EQ(hrc, S_OK) << strError;
        settings::MachineConfigFile const beta = betaSettings(), alpha = savedSettings();
        auto const llBeta = macsOf(beta.hardwareMachine.llNetworkAdapters);
        auto const llAlpha = macsOf(alpha.hardwareMachine.llNetworkAdapters);
        auto const llBetaS1 = macsOf(beta.llFirstSnapshot.front().hardware.llNetworkAdapters);
        auto const llAlphaS1 = macsOf(alpha.llFirstSnapshot.front().hardware.llNetworkAdapters);
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(llBeta[i] == llAlpha[i], c.afKept[i]) << i;
            EXPECT_EQ(llBetaS1[i] == llAlphaS1[i], c.afKept[i]) << i;
        }
        // The copies must go before the next round's target reuses the names.
        ComPtr<IProgress> pProgress;
        com::SafeIfaceArray<IMedium> media;
        ASSERT_EQ(m_pBeta->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, media.outParam()), S_OK)
            << lastErrorText();
        ASSERT_EQ(m_pBeta->Delete(media.array(), pProgress.asOutParam()), S_OK) << lastErrorText();
        ASSERT_EQ(pProgress->WaitForCompletion(-1), S_OK);
    }
}

TEST_F(MachineCloneTest, MachineStateFlattensTheCurrentState)
{
    std::string const strContent = diskchain::contentDigest(currentDisk());
    auto const [hrc, strError] = clone(m_pMachine, CloneMode_MachineState);
    ASSERT_EQ(hrc, S_OK) << strError;
    EXPECT_EQ(m_cOperations, 3u);
    settings::MachineConfigFile const beta = betaSettings();
    EXPECT_TRUE(beta.llFirstSnapshot.empty());
    EXPECT_TRUE(beta.uuidCurrentSnapshot.isEmpty());
    std::string const idCopy = attachedId(beta.storageMachine);
    EXPECT_EQ(betaFiles(), (std::vector<std::string>{"Beta.qdi", "Beta.quil"}));
    EXPECT_EQ(storedIds(betaFolder() / "Beta.qdi"), std::make_pair(idCopy, std::string()));
    EXPECT_EQ(diskchain::contentDigest(medium(idCopy)), strContent);
}

TEST_F(MachineCloneTest, MachineStateOfASnapshotInTheSecondBranchTakesItsSettings)
{
    // S1(S2,S3): S3 with 384 MB and no disk, the current state with 256 MB.
    ASSERT_EQ(restore(snapshot("S1")), S_OK);
    ASSERT_EQ(m_pSM->put_MemorySize(384), S_OK);
    ASSERT_NO_FATAL_FAILURE(detachAt(0));
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    ASSERT_NO_FATAL_FAILURE(takeOffline("S3"));
    ASSERT_EQ(m_pSM->put_MemorySize(256), S_OK);
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    ASSERT_EQ(tree(), "S1(S2,S3)");

    auto const [hrc, strError] = clone(snapshotMachine("S3"), CloneMode_MachineState);
    ASSERT_EQ(hrc, S_OK) << strError;
    settings::MachineConfigFile const beta = betaSettings();
    EXPECT_EQ(beta.hardwareMachine.ulMemorySizeMB, 384u);
    EXPECT_EQ(attachedId(beta.storageMachine), "");
    EXPECT_TRUE(beta.llFirstSnapshot.empty());
    EXPECT_EQ(betaFiles(), std::vector<std::string>{"Beta.quil"});
}

TEST_F(MachineCloneTest, LinkedCloneGetsADifferencingImageOnTheSnapshotsImage)
{
    ComPtr<IMedium> pS2Image = diskOf("S2");
    std::string const strAlphaContent = diskchain::contentDigest(currentDisk());
    auto const [hrc, strError] = clone(snapshotMachine("S2"), CloneMode_MachineState, {CloneOptions_Link});
    ASSERT_EQ(hrc, S_OK) << strError;
    EXPECT_EQ(m_cOperations, 3u);
    settings::MachineConfigFile const beta = betaSettings();
    std::string const idLinked = attachedId(beta.storageMachine);
    EXPECT_EQ(betaFiles(), (std::vector<std::string>{"Beta.quil", "Snapshots/{" + idLinked + "}.qdi"}));
    EXPECT_EQ(storedIds(betaFolder() / "Snapshots" / ("{" + idLinked + "}.qdi")),
              std::make_pair(idLinked, idOf(pS2Image)));
    EXPECT_TRUE(registryIds(beta).empty());
    std::vector<std::string> const llAlphaIds = registryIds(savedSettings());
    EXPECT_NE(std::find(llAlphaIds.begin(), llAlphaIds.end(), idLinked), llAlphaIds.end());

    diskchain::writePattern(medium(idLinked), 3 << 20, 'L');
    EXPECT_EQ(diskchain::contentDigest(currentDisk()), strAlphaContent);
}

TEST_F(MachineCloneTest, ALinkedClonesDeleteThatCannotSaveTheHoldersFileKeepsTheImageItNames)
{
    auto const [hrc, strError] = clone(snapshotMachine("S2"), CloneMode_MachineState, {CloneOptions_Link});
    ASSERT_EQ(hrc, S_OK) << strError;
    std::string const idLinked = attachedId(betaSettings().storageMachine);
    fs::path const image = betaFolder() / "Snapshots" / ("{" + idLinked + "}.qdi");
    ASSERT_EQ(m_pRoot->RegisterMachine(m_pBeta), S_OK) << lastErrorText();
    com::SafeIfaceArray<IMedium> media;
    ASSERT_EQ(m_pBeta->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, media.outParam()), S_OK) << lastErrorText();
    ASSERT_EQ(media.size(), 1u);

    // The clone's image is in the holder's registry: with its file not writable, the image
    // that file names must stay, and the delete says it failed.
    xml::testing::g_pfnSafeWriteFault = failEveryWrite;
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(m_pBeta->Delete(media.array(), pProgress.asOutParam()), S_OK) << lastErrorText();
    auto const [hrcDelete, strDeleteError] = finish(pProgress);
    xml::testing::g_pfnSafeWriteFault = nullptr;
    EXPECT_TRUE(FAILED(hrcDelete));
    EXPECT_NE(strDeleteError.find("Alpha.quil"), std::string::npos) << strDeleteError;
    std::vector<std::string> const llAlphaIds = registryIds(savedSettings());
    ASSERT_NE(std::find(llAlphaIds.begin(), llAlphaIds.end(), idLinked), llAlphaIds.end());
    EXPECT_TRUE(fs::exists(image));

    // Once the file can be written, the delete goes through: the holder's file forgets the
    // image, then it goes.
    pProgress.setNull();
    ASSERT_EQ(m_pBeta->Delete(media.array(), pProgress.asOutParam()), S_OK) << lastErrorText();
    auto const [hrcAgain, strAgain] = finish(pProgress);
    EXPECT_EQ(hrcAgain, S_OK) << strAgain;
    std::vector<std::string> const llAfter = registryIds(savedSettings());
    EXPECT_EQ(std::find(llAfter.begin(), llAfter.end(), idLinked), llAfter.end());
    EXPECT_FALSE(fs::exists(image));
}

TEST_F(MachineCloneTest, AnUnregisterWhoseTakerCannotSaveLeavesTheDisksWithTheMachine)
{
    auto const [hrc, strError] = clone(snapshotMachine("S2"), CloneMode_MachineState, {CloneOptions_Link});
    ASSERT_EQ(hrc, S_OK) << strError;
    ASSERT_EQ(m_pRoot->RegisterMachine(m_pBeta), S_OK) << lastErrorText();
    std::string const idBase = idOf(m_pAlpha);
    auto const holds = [&](const settings::MachineConfigFile &file) {
        std::vector<std::string> const ids = registryIds(file);
        return std::find(ids.begin(), ids.end(), idBase) != ids.end();
    };
    ASSERT_TRUE(holds(savedSettings()));

    // Alpha unregistered and registered again: Beta, whose images build on Alpha's, took
    // Alpha's disks into its registry meanwhile.
    ComPtr<IMachine> pAlpha;
    ASSERT_NO_FATAL_FAILURE(registerAlphaAgain(pAlpha));
    ASSERT_TRUE(holds(betaSettings()));

    // Beta leaves, and Alpha's file, which is to take the disks back, cannot be written: Beta
    // stays, and its file still names them.
    static std::atomic<int> s_cWrites;
    s_cWrites = 0;
    xml::testing::g_pfnSafeWriteFault = [](xml::testing::SafeWriteStep enmStep) {
        return enmStep == xml::testing::SafeWriteStep::TempWritten && s_cWrites++ == 0 ? VERR_DISK_FULL : VINF_SUCCESS;
    };
    com::SafeIfaceArray<IMedium> media;
    HRESULT const hrcUnregister = m_pBeta->Unregister(CleanupMode_DetachAllReturnNone, media.outParam());
    std::string const strUnregister = lastErrorText();
    xml::testing::g_pfnSafeWriteFault = nullptr;
    EXPECT_TRUE(FAILED(hrcUnregister));
    EXPECT_NE(strUnregister.find("Alpha.quil"), std::string::npos) << strUnregister;
    EXPECT_TRUE(holds(betaSettings()));
    ComPtr<IMachine> pFound;
    EXPECT_EQ(m_pRoot->FindMachine(com::Bstr("Beta").raw(), pFound.asOutParam()), S_OK);

    // With the file writable again, Beta goes and Alpha's file names the disks.
    ASSERT_EQ(m_pBeta->Unregister(CleanupMode_DetachAllReturnNone, media.outParam()), S_OK) << lastErrorText();
    EXPECT_TRUE(holds(savedSettings()));
}

TEST_F(MachineCloneTest, ALinkedCloneDeletedAfterItsSourceTakesTheImagesTheSourceKeptAndItsFolder)
{
    auto const [hrc, strError] = clone(snapshotMachine("S2"), CloneMode_MachineState, {CloneOptions_Link});
    ASSERT_EQ(hrc, S_OK) << strError;
    ASSERT_EQ(m_pRoot->RegisterMachine(m_pBeta), S_OK) << lastErrorText();
    auto const deleteWithAllFiles = [](IMachine *pMachine) {
        com::SafeIfaceArray<IMedium> media;
        ASSERT_EQ(pMachine->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, media.outParam()), S_OK)
            << lastErrorText();
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(pMachine->Delete(media.array(), pProgress.asOutParam()), S_OK) << lastErrorText();
        auto const [hrcDelete, strDelete] = finish(pProgress);
        ASSERT_EQ(hrcDelete, S_OK) << strDelete;
    };

    // Beta has a snapshot: its images have users up to the one Alpha's chain ends in.
    unlock();
    ASSERT_NO_FATAL_FAILURE(lockWrite(m_pBeta));
    m_pControl = control();
    ASSERT_NO_FATAL_FAILURE(takeOffline("B1"));
    m_pControl.setNull();
    unlock();

    // Alpha goes first and keeps the images Beta's builds on.
    m_pMachine.setNull();
    ComPtr<IMachine> pAlpha;
    ASSERT_EQ(m_pRoot->FindMachine(com::Bstr("Alpha").raw(), pAlpha.asOutParam()), S_OK) << lastErrorText();
    ASSERT_NO_FATAL_FAILURE(deleteWithAllFiles(pAlpha));
    pAlpha.setNull();
    ASSERT_TRUE(fs::exists(alphaImage()));
    ASSERT_TRUE(fs::exists(machineFolder() / "Snapshots"));

    // Beta then takes them and the folder they were left in: nothing of either stays.
    ASSERT_NO_FATAL_FAILURE(deleteWithAllFiles(m_pBeta));
    EXPECT_FALSE(fs::exists(alphaImage()));
    EXPECT_FALSE(fs::exists(machineFolder())) << "left: " << machineFolder();
    EXPECT_FALSE(fs::exists(betaFolder()));
    com::SafeIfaceArray<IMedium> disks;
    ASSERT_EQ(m_pRoot->get_HardDisks(disks.outParam()), S_OK);
    EXPECT_EQ(disks.size(), 0u);
}

TEST_F(MachineCloneTest, ADeleteWaitsForADiskAnotherTaskReadsForAWhile)
{
    // Another task reads the disk (as a deletion beside this one reads the chain it builds on)
    // while the machine's deletion reaches it: the deletion waits for it, then deletes it.
    unlock();
    m_pMachine.setNull();
    ComPtr<IMachine> pAlpha;
    ASSERT_EQ(m_pRoot->FindMachine(com::Bstr("Alpha").raw(), pAlpha.asOutParam()), S_OK) << lastErrorText();
    com::SafeIfaceArray<IMedium> media;
    ASSERT_EQ(pAlpha->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, media.outParam()), S_OK) << lastErrorText();
    ASSERT_GT(media.size(), 0u);
    ComPtr<IMedium> const pRead = media[media.size() - 1];
    ASSERT_EQ(pRead->LockRead(nullptr), S_OK) << lastErrorText();
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(pRead->UnlockRead(nullptr), S_OK);
    });
    ComPtr<IProgress> pProgress;
    HRESULT const hrcStart = pAlpha->Delete(media.array(), pProgress.asOutParam());
    std::string const strStart = lastErrorText();
    reader.join();
    ASSERT_EQ(hrcStart, S_OK) << strStart;
    auto const [hrcDelete, strDelete] = finish(pProgress);
    EXPECT_EQ(hrcDelete, S_OK) << strDelete;
    EXPECT_FALSE(fs::exists(alphaImage()));
}

TEST_F(MachineCloneTest, AnUnregisterNeverWritesTheFileOfAMachineUnregisteringBesideIt)
{
    auto const [hrc, strError] = clone(snapshotMachine("S2"), CloneMode_MachineState, {CloneOptions_Link});
    ASSERT_EQ(hrc, S_OK) << strError;
    ASSERT_EQ(m_pRoot->RegisterMachine(m_pBeta), S_OK) << lastErrorText();
    // Alpha unregistered and registered again: Beta holds Alpha's disks in its registry.
    ComPtr<IMachine> pAlpha;
    ASSERT_NO_FATAL_FAILURE(registerAlphaAgain(pAlpha));
    ASSERT_EQ(savedSettings().llFirstSnapshot.size(), 1u);

    // Beta leaves and hands Alpha's disks back, while Alpha unregisters too: Beta's save of
    // Alpha's file waits for Alpha, which by then has taken itself apart.
    HRESULT hrcBeta = S_OK;
    std::thread beta;
    {
        util::AutoWriteLock alphaLock(static_cast<Machine *>(static_cast<IMachine *>(pAlpha)));
        beta = std::thread([&] {
            com::SafeIfaceArray<IMedium> media;
            hrcBeta = m_pBeta->Unregister(CleanupMode_DetachAllReturnNone, media.outParam());
        });
        // Beta waits for the lock by then; on a host too slow for that it runs after Alpha's
        // unregistration, which it may, and the file holds all the same.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        com::SafeIfaceArray<IMedium> none;
        EXPECT_EQ(pAlpha->Unregister(CleanupMode_DetachAllReturnNone, none.outParam()), S_OK) << lastErrorText();
    }
    beta.join();
    // Alpha's file still holds what Alpha was, to be registered again from it.
    settings::MachineConfigFile const alpha = savedSettings();
    EXPECT_EQ(alpha.llFirstSnapshot.size(), 1u);
    EXPECT_FALSE(attachedId(alpha.storageMachine).empty());
    if (SUCCEEDED(hrcBeta))
        std::printf("Beta unregistered after Alpha: the lock was not waited for\n");
}

// "Delete with all files" of a linked clone in its two calls, its source (whose registry holds
// the clone's image) unregistered, or unregistered and registered again, between them.
TEST_F(MachineCloneTest, ALinkedClonesImageHandedBackStaysForItsDeleteWhateverItsSourceDoes)
{
    for (bool const fRegisterAgain : {false, true})
    {
        SCOPED_TRACE(fRegisterAgain ? "Alpha registered again" : "Alpha unregistered");
        if (fRegisterAgain)
        {
            ASSERT_NO_FATAL_FAILURE(lockWrite(m_pMachine));
            newTarget("Gamma");
        }
        auto const [hrc, strError] = clone(snapshotMachine("S2"), CloneMode_MachineState, {CloneOptions_Link});
        ASSERT_EQ(hrc, S_OK) << strError;
        std::string const idLinked = attachedId(betaSettings().storageMachine);
        std::string const idS2 = idOf(diskOf("S2"));
        ASSERT_EQ(m_pRoot->RegisterMachine(m_pBeta), S_OK) << lastErrorText();

        com::SafeIfaceArray<IMedium> media;
        ASSERT_EQ(m_pBeta->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, media.outParam()), S_OK)
            << lastErrorText();
        ASSERT_EQ(media.size(), 1u);
        ComPtr<IMachine> pAlpha;
        if (fRegisterAgain)
            ASSERT_NO_FATAL_FAILURE(registerAlphaAgain(pAlpha));
        else
        {
            unlock();
            ASSERT_EQ(m_pRoot->FindMachine(com::Bstr("Alpha").raw(), pAlpha.asOutParam()), S_OK) << lastErrorText();
            com::SafeIfaceArray<IMedium> none;
            ASSERT_EQ(pAlpha->Unregister(CleanupMode_DetachAllReturnNone, none.outParam()), S_OK) << lastErrorText();
        }
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(m_pBeta->Delete(media.array(), pProgress.asOutParam()), S_OK) << lastErrorText();
        auto const [hrcDelete, strDelete] = finish(pProgress);
        EXPECT_EQ(hrcDelete, S_OK) << strDelete;
        EXPECT_FALSE(fs::exists(betaFolder())) << "left: " << betaFolder();
        ComPtr<IMedium> pFound;
        EXPECT_TRUE(FAILED(
            m_pRoot->FindMedium(com::Bstr(idLinked.c_str()).raw(), DeviceType_HardDisk, pFound.asOutParam())));
        EXPECT_TRUE(fs::exists(alphaImage()));
        if (!fRegisterAgain)
        {
            // Alpha comes back from its file, whole.
            pAlpha.setNull();
            ASSERT_EQ(m_pRoot->OpenMachine(com::Bstr(settingsFile().c_str()).raw(), pAlpha.asOutParam()), S_OK)
                << lastErrorText();
            ASSERT_EQ(m_pRoot->RegisterMachine(pAlpha), S_OK) << lastErrorText();
            // Its file, last written before the clone's Delete, still names the clone's image,
            // which does not come back with it.
            EXPECT_TRUE(FAILED(
                m_pRoot->FindMedium(com::Bstr(idLinked.c_str()).raw(), DeviceType_HardDisk, pFound.asOutParam())));
            m_pMachine = pAlpha;
            continue;
        }
        // Alpha is whole, and its file no longer names the clone's image.
        std::vector<std::string> const llAlphaIds = registryIds(savedSettings());
        EXPECT_EQ(std::find(llAlphaIds.begin(), llAlphaIds.end(), idLinked), llAlphaIds.end());
        EXPECT_NE(std::find(llAlphaIds.begin(), llAlphaIds.end(), idS2), llAlphaIds.end());
        ComPtr<ISnapshot> pS2;
        EXPECT_EQ(pAlpha->FindSnapshot(com::Bstr("S2").raw(), pS2.asOutParam()), S_OK) << lastErrorText();
    }
}

// A linked clone unregistered and registered again after its source was (its file names the
// source's disks, which its registry had taken meanwhile): the registration writes its file
// again while no registered machine owns its folder. A record names that write's "-tmp" for the
// next start first, and goes once the clone is registered.
TEST_F(MachineCloneTest, ALinkedClonesFileWrittenAgainForItsRegistrationIsNamedForTheNextStart)
{
    auto const [hrc, strError] = clone(snapshotMachine("S2"), CloneMode_MachineState, {CloneOptions_Link});
    ASSERT_EQ(hrc, S_OK) << strError;
    ASSERT_EQ(m_pRoot->RegisterMachine(m_pBeta), S_OK) << lastErrorText();
    ComPtr<IMachine> pAlpha;
    ASSERT_NO_FATAL_FAILURE(registerAlphaAgain(pAlpha));
    com::SafeIfaceArray<IMedium> none;
    ASSERT_EQ(m_pBeta->Unregister(CleanupMode_DetachAllReturnNone, none.outParam()), S_OK) << lastErrorText();
    m_pBeta.setNull();
    ASSERT_EQ(m_pRoot->OpenMachine(com::Bstr((betaFolder() / "Beta.quil").c_str()).raw(), m_pBeta.asOutParam()), S_OK)
        << lastErrorText();

    // At each settings write, once its "-tmp" is there: whether a record names Beta's.
    static fs::path s_records, s_temp;
    static int s_cSeen, s_cNamed;
    s_records = m_home / "Unfinished";
    s_temp = betaFolder() / "Beta.quil-tmp";
    s_cSeen = s_cNamed = 0;
    xml::testing::g_pfnSafeWriteFault = [](xml::testing::SafeWriteStep enmStep) {
        if (enmStep != xml::testing::SafeWriteStep::BeforeRename || !fs::exists(s_temp))
            return VINF_SUCCESS;
        ++s_cSeen;
        std::error_code ec;
        for (fs::directory_iterator it(s_records, ec), itEnd; !ec && it != itEnd; it.increment(ec))
            if (readText(it->path()).find("file " + s_temp.string() + "\n") != std::string::npos)
                ++s_cNamed;
        return VINF_SUCCESS;
    };
    HRESULT const hrcRegister = m_pRoot->RegisterMachine(m_pBeta);
    xml::testing::g_pfnSafeWriteFault = nullptr;
    ASSERT_EQ(hrcRegister, S_OK) << lastErrorText();
    EXPECT_EQ(s_cSeen, 1) << "Beta's file was not written again";
    EXPECT_EQ(s_cNamed, s_cSeen);
    std::error_code ec;
    for (fs::directory_iterator it(s_records, ec), itEnd; !ec && it != itEnd; it.increment(ec))
        ADD_FAILURE() << "a record stayed: " << it->path();
}

TEST_F(MachineCloneTest, LinkedCloneOfAWritethroughImageTakesItOver)
{
    ComPtr<IMedium> pShared = createDisk("shared.qdi");
    ASSERT_EQ(pShared->put_Type(MediumType_Writethrough), S_OK) << lastErrorText();
    ASSERT_NO_FATAL_FAILURE(attachAt(1, pShared));
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    ASSERT_NO_FATAL_FAILURE(takeOffline("S3"));

    auto const [hrc, strError] = clone(snapshotMachine("S3"), CloneMode_MachineState, {CloneOptions_Link});
    ASSERT_EQ(hrc, S_OK) << strError;
    settings::MachineConfigFile const beta = betaSettings();
    const auto &llDevices = beta.storageMachine.llStorageControllers.front().llAttachedDevices;
    ASSERT_EQ(llDevices.size(), 2u);
    EXPECT_EQ(llDevices.back().uuid.toString(), idOf(pShared).c_str());
    EXPECT_EQ(betaFiles().size(), 2u); // the settings file and one differencing image
}

TEST_F(MachineCloneTest, DiskNamesFollowTheTargetUnlessKept)
{
    // Alpha.qdi and data.qdi attached directly to a machine without snapshots.
    ComPtr<IMedium> pData;
    ASSERT_EQ(m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr((machineFolder() / "data.qdi").c_str()).raw(),
                                      pData.asOutParam()),
              S_OK);
    ComPtr<IProgress> pCreate;
    ASSERT_EQ(pData->CreateBaseStorage(1 << 20, MediumVariant_Standard, pCreate.asOutParam()), S_OK);
    ASSERT_EQ(pCreate->WaitForCompletion(-1), S_OK);
    ComPtr<FakeSession> pSession;
    ComPtr<IMachine> pSM;
    ASSERT_NO_FATAL_FAILURE(lockBetaWithDisk(pData, pSession, pSM)); // registers "Beta" with data.qdi
    ASSERT_EQ(pSession->UnlockMachine(), S_OK);
    // The registered "Beta" of the helper is the source here; the target is "Beta2".
    ComPtr<IMachine> pSource;
    ASSERT_EQ(find("Beta", pSource), S_OK);
    struct Case
    {
        bool fKeep;
        std::vector<std::string> llFiles;
    };
    for (const Case &c : {Case{false, {"Beta2-disk1.qdi", "Beta2.quil"}}, Case{true, {"Beta2.quil", "data.qdi"}}})
    {
        SCOPED_TRACE(c.fKeep);
        m_pBeta = createMachine("Beta2");
        auto const [hrc, strError] = clone(pSource, CloneMode_AllStates,
                                           c.fKeep ? std::vector<CloneOptions>{CloneOptions_KeepDiskNames} : kNone);
        ASSERT_EQ(hrc, S_OK) << strError;
        std::vector<std::string> v;
        for (const auto &entry : fs::directory_iterator(m_base / "Quillstone VMs" / "Beta2"))
            v.push_back(entry.path().filename().string());
        std::sort(v.begin(), v.end());
        EXPECT_EQ(v, c.llFiles);
        com::SafeIfaceArray<IMedium> media;
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(m_pRoot->RegisterMachine(m_pBeta), S_OK) << lastErrorText();
        ASSERT_EQ(m_pBeta->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, media.outParam()), S_OK);
        ASSERT_EQ(m_pBeta->Delete(media.array(), pProgress.asOutParam()), S_OK) << lastErrorText();
        ASSERT_EQ(pProgress->WaitForCompletion(-1), S_OK);
    }
}

TEST_F(MachineCloneTest, TheSourcesNameGivesTheTargetsName)
{
    // S1 has Alpha.qdi alone; S3 also an image of another name.
    auto const [hrc, strError] = clone(snapshotMachine("S1"), CloneMode_MachineState);
    ASSERT_EQ(hrc, S_OK) << strError;
    EXPECT_EQ(betaFiles(), (std::vector<std::string>{"Beta.qdi", "Beta.quil"}));

    ComPtr<IMedium> pData = createDisk("data.qdi");
    ASSERT_NO_FATAL_FAILURE(attachAt(1, pData));
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    ASSERT_NO_FATAL_FAILURE(takeOffline("S3"));
    // A name that would leave the machines' folder stays inside it.
    ASSERT_NO_FATAL_FAILURE(newTarget("../Gamma"));
    m_strTarget = ".._Gamma";
    auto const [hrc2, strError2] = clone(snapshotMachine("S3"), CloneMode_MachineState);
    ASSERT_EQ(hrc2, S_OK) << strError2;
    EXPECT_EQ(betaFiles(), (std::vector<std::string>{".._Gamma-disk1.qdi", ".._Gamma.qdi", ".._Gamma.quil"}));
}

TEST_F(MachineCloneTest, AnAbsoluteSnapshotFolderBecomesTheTargetsOwn)
{
    struct Case
    {
        std::string strFolder;
        const char *pszExpected;
    };
    std::string const strAbsolute = (m_base / "elsewhere").string();
    for (const Case &c : {Case{strAbsolute, "Snapshots"}, Case{"Mine", "Mine"}})
    {
        SCOPED_TRACE(c.strFolder);
        std::string const strName = "Delta" + std::to_string(c.strFolder.size());
        settings::MachineConfigFile config = newMachineRecord(strName);
        config.userData.strSnapshotFolder = c.strFolder.c_str();
        ComPtr<IMachine> pDelta;
        ASSERT_NO_FATAL_FAILURE(openRegistered(config, m_base / "vms" / strName / (strName + ".quil"), pDelta));
        ASSERT_NO_FATAL_FAILURE(newTarget(("Beta" + strName).c_str()));
        auto const [hrc, strError] = clone(pDelta, CloneMode_AllStates);
        ASSERT_EQ(hrc, S_OK) << strError;
        EXPECT_EQ(betaSettings().userData.strSnapshotFolder, c.pszExpected);
        com::Bstr bstrFolder;
        ASSERT_EQ(m_pBeta->get_SnapshotFolder(bstrFolder.asOutParam()), S_OK);
        EXPECT_EQ(str(bstrFolder), (betaFolder() / c.pszExpected).string());
    }
}

TEST_F(MachineCloneTest, TwoImagesOfOneKeptNameLeaveNothingOfTheTarget)
{
    // A second "Alpha.qdi" in another folder, attached beside the first one.
    fs::create_directories(m_base / "other");
    ComPtr<IMedium> pTwin = createDisk("other/Alpha.qdi");
    ASSERT_NO_FATAL_FAILURE(attachAt(1, pTwin));
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    std::vector<std::string> const llAlphaFiles = snapshotFolderFiles();
    std::string const strAlphaSettings = readText(settingsFile());

    auto const [hrc, strError] = clone(m_pMachine, CloneMode_AllStates, {CloneOptions_KeepDiskNames});
    EXPECT_TRUE(FAILED(hrc));
    EXPECT_NE(strError.find("Alpha.qdi"), std::string::npos) << strError;
    EXPECT_FALSE(fs::exists(betaFolder()));
    EXPECT_EQ(snapshotFolderFiles(), llAlphaFiles);
    EXPECT_EQ(readText(settingsFile()), strAlphaSettings);
    // No copy stays registered.
    ComPtr<IMedium> p;
    EXPECT_TRUE(FAILED(m_pRoot->OpenMedium(com::Bstr((betaFolder() / "Alpha.qdi").c_str()).raw(), DeviceType_HardDisk,
                                      AccessMode_ReadWrite, FALSE, p.asOutParam())));
}

TEST_F(MachineCloneTest, AFailedCopyLeavesNoFileOfTheTarget)
{
    std::string const strAlphaSettings = readText(settingsFile());
    ComPtr<IProgress> pProgress;
    {
        util::AutoWriteLock betaLock(static_cast<Machine *>(static_cast<IMachine *>(m_pBeta)));
        ASSERT_EQ(start(m_pMachine, CloneMode_AllStates, kNone, pProgress), S_OK) << lastErrorText();
        // The run waits for the lock: the next write of the disk library is the first copy's.
        VDTestFailNthCall(VDTestCall::Write, 3, VERR_DISK_FULL);
    }
    auto const [hrc, strError] = finish(pProgress);
    EXPECT_TRUE(FAILED(hrc));
    EXPECT_NE(strError.find("VERR_DISK_FULL"), std::string::npos) << strError;
    EXPECT_FALSE(fs::exists(betaFolder()));
    EXPECT_EQ(readText(settingsFile()), strAlphaSettings);
    ComPtr<IMedium> p;
    EXPECT_TRUE(FAILED(m_pRoot->OpenMedium(com::Bstr((betaFolder() / "Beta.qdi").c_str()).raw(), DeviceType_HardDisk,
                                           AccessMode_ReadWrite, FALSE, p.asOutParam())));
}

TEST_F(MachineCloneTest, ThePlanCountsOperationsAndWeights)
{
    ComPtr<IMedium> pDiff1 = diskOf("S2"), pDiff2 = currentDisk();
    ULONG const wBase = weightOf(m_pAlpha), w1 = weightOf(pDiff1), w2 = weightOf(pDiff2);
    // AllStates: current (diff2, diff1, base), then S1 (base) and S2 (diff1) as copied already.
    ULONG const wAll = 2 + (wBase + (w1 + wBase) + (w2 + w1 + wBase)) + wBase + (wBase + (w1 + wBase));
    struct Case
    {
        const char *pszSource; // null: the machine itself
        CloneMode enmMode;
        std::vector<CloneOptions> llOptions;
        ULONG cOperations;
        ULONG uWeight;
    };
    for (const Case &c : {Case{nullptr, CloneMode_MachineState, {}, 3, 2 + w2},
                          Case{nullptr, CloneMode_AllStates, {}, 2 + 3 + 1 + 2, wAll},
                          Case{"S2", CloneMode_AllStates, {}, 2 + 3 + 1 + 2, wAll},
                          Case{"S2", CloneMode_MachineState, {CloneOptions_Link}, 3, 3}})
    {
        SCOPED_TRACE(std::string(c.pszSource ? c.pszSource : "machine") + " " + std::to_string(c.enmMode));
        ComPtr<IMachine> pSource = c.pszSource ? snapshotMachine(c.pszSource) : ComPtr<IMachine>(m_pMachine);
        ComPtr<IProgress> pProgress;
        {
            // The run waits for the target's lock: the plan is seen before anything is copied.
            util::AutoWriteLock betaLock(static_cast<Machine *>(static_cast<IMachine *>(m_pBeta)));
            ASSERT_EQ(start(pSource, c.enmMode, c.llOptions, pProgress), S_OK) << lastErrorText();
            ULONG cOperations = 0;
            EXPECT_EQ(pProgress->get_OperationCount(&cOperations), S_OK);
            EXPECT_EQ(cOperations, c.cOperations);
            EXPECT_EQ(ProgressPeek::totalWeight(static_cast<Progress *>(static_cast<IProgress *>(pProgress))),
                      c.uWeight);
            com::Bstr bstr;
            EXPECT_EQ(pProgress->get_Description(bstr.asOutParam()), S_OK);
            EXPECT_EQ(str(bstr), "Cloning Machine");
            EXPECT_EQ(pProgress->get_OperationDescription(bstr.asOutParam()), S_OK);
            EXPECT_EQ(str(bstr), "Initialize Cloning");
            EXPECT_EQ(pProgress->Cancel(), S_OK);
        }
        // Cancelled before its first copy: it fails and leaves nothing.
        EXPECT_TRUE(FAILED(finish(pProgress).first));
        EXPECT_FALSE(fs::exists(betaFolder()));
    }
}

TEST_F(MachineCloneTest, SavedStatesAreWeighedCopiedOnceAndAssigned)
{
    fs::path const sav = machineFolder() / "Alpha.sav";
    ASSERT_EQ(savedfix::writeSavedDisplay(sav.string(), savedfix::testCardDisplay()), VINF_SUCCESS);
    ASSERT_EQ(m_pControl->AdoptSavedState(com::Bstr(sav.c_str()).raw()), S_OK) << lastErrorText();
    ULONG const wTop = weightOf(currentDisk());
    std::string const strSavText = readText(sav);
    // The weight is twice the size in whole MiB, rounded up, and at least 1.
    for (const auto &[cb, w] : {std::pair<size_t, ULONG>{0, 1}, {1 << 20, 3}})
    {
        SCOPED_TRACE(cb);
        {
            std::ofstream out(sav, std::ios::binary | std::ios::trunc);
            out << std::string(cb, 'x');
        }
        ComPtr<IProgress> pProgress;
        {
            util::AutoWriteLock betaLock(static_cast<Machine *>(static_cast<IMachine *>(m_pBeta)));
            ASSERT_EQ(start(m_pMachine, CloneMode_MachineState, kNone, pProgress), S_OK) << lastErrorText();
            EXPECT_EQ(ProgressPeek::totalWeight(static_cast<Progress *>(static_cast<IProgress *>(pProgress))),
                      2 + wTop + w);
            EXPECT_EQ(pProgress->Cancel(), S_OK);
        }
        EXPECT_TRUE(FAILED(finish(pProgress).first));
    }
    // A saved state the machine names but that is gone: nothing starts.
    fs::remove(sav);
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(start(m_pMachine, CloneMode_AllStates, kNone, pProgress), QUIL_E_RUNTIME_ERROR);
    EXPECT_EQ(lastErrorText(), "Could not query file size of '" + sav.string() + "' (VERR_FILE_NOT_FOUND)");
    EXPECT_FALSE(pProgress);

    // A snapshot of the Saved machine shares its saved state: one copy, named by both.
    {
        std::ofstream out(sav, std::ios::binary);
        out << strSavText;
    }
    ASSERT_NO_FATAL_FAILURE(takeOffline("S3"));
    auto const [hrc, strError] = clone(m_pMachine, CloneMode_AllStates);
    ASSERT_EQ(hrc, S_OK) << strError;
    // Images: the current chain 4, S1 1, S2 2, S3 3; saved states: the current one and S3's.
    EXPECT_EQ(m_cOperations, 2u + 10u + 2u);
    EXPECT_TRUE(seenInOrder({"Initialize Cloning", "Copy save state file 'Alpha.sav' ...",
                             "Copy save state file 'Alpha.sav' ...", "Create Machine Clone 'Beta' ..."},
                            true));
    EXPECT_EQ(readText(betaFolder() / "Snapshots" / "Alpha.sav"), strSavText);
    settings::MachineConfigFile const beta = betaSettings();
    EXPECT_EQ(beta.strStateFile, "Snapshots/Alpha.sav");
    const settings::Snapshot &rS3 = beta.llFirstSnapshot.front().llChildSnapshots.front().llChildSnapshots.front();
    EXPECT_EQ(rS3.strName, "S3");
    EXPECT_EQ(rS3.strStateFile, "Snapshots/Alpha.sav");
    MachineState enmState = MachineState_Null;
    EXPECT_EQ(m_pBeta->get_State(&enmState), S_OK);
    EXPECT_EQ(enmState, MachineState_Saved);
}

// A saved state of a size that is no multiple of 100 bytes is copied like any other.
TEST_F(MachineCloneTest, ASavedStateOfAnOddSizeIsCopied)
{
    fs::path const sav = machineFolder() / "Alpha.sav";
    ASSERT_EQ(savedfix::writeSavedDisplay(sav.string(), savedfix::testCardDisplay()), VINF_SUCCESS);
    ASSERT_EQ(m_pControl->AdoptSavedState(com::Bstr(sav.c_str()).raw()), S_OK) << lastErrorText();
    {
        std::ofstream out(sav, std::ios::binary | std::ios::trunc);
        out << std::string(977, 'x');
    }
    auto const [hrc, strError] = clone(m_pMachine, CloneMode_MachineState);
    ASSERT_EQ(hrc, S_OK) << strError;
    EXPECT_EQ(readText(betaFolder() / "Snapshots" / "Alpha.sav"), std::string(977, 'x'));
}

TEST_F(MachineCloneTest, RefusalsChangeNothing)
{
    fs::remove(snapshotFolder() / "missing.sav");
    struct Case
    {
        IMachine *pSource;
        IMachine *pTarget;
        CloneMode enmMode;
        std::vector<CloneOptions> llOptions;
        HRESULT hrc;
        std::string strText;
    };
    ComPtr<IMachine> pS2 = snapshotMachine("S2");
    std::string const strModeText = "The clone mode \"Machine and child states\" is not yet supported. Please try "
                                    "again in the next Quillstone maintenance update";
    std::vector<Case> const llCases = {
        {m_pMachine, m_pBeta, CloneMode_MachineState,
         {CloneOptions_Link}, E_INVALIDARG, "Linked clone can only be created from a snapshot"},
        {pS2, m_pBeta, CloneMode_AllStates, {CloneOptions_Link},
         E_INVALIDARG, "Linked clone can only be created for a single machine state"},
        {m_pMachine, m_pBeta, CloneMode_MachineAndChildStates, {},
         QUIL_E_NOT_SUPPORTED, strModeText},
        {m_pMachine, m_pBeta, CloneMode_AllStates,
         {CloneOptions_KeepAllMACs, CloneOptions_KeepNATMACs}, E_INVALIDARG, ""},
        {m_pSM, m_pBeta, CloneMode_AllStates, {}, E_FAIL, ""},
        {m_pMachine, m_pMachine, CloneMode_AllStates, {},
         E_INVALIDARG, "Argument pTarget is invalid (must be another machine)"},
        {pS2, m_pMachine, CloneMode_AllStates, {}, E_INVALIDARG,
         "Argument pTarget is invalid (must be another machine)"},
        {m_pMachine, nullptr, CloneMode_AllStates, {}, E_INVALIDARG,
         "Argument pTarget is NULL"},
    };
    std::string const strAlphaSettings = readText(settingsFile());
    for (size_t i = 0; i < llCases.size(); ++i)
    {
        const Case &c = llCases[i];
        SCOPED_TRACE(i);
        com::SafeArray<CloneOptions> options(c.llOptions.size());
        std::copy(c.llOptions.begin(), c.llOptions.end(), options.raw());
        ComPtr<IProgress> pProgress;
        (void)lastErrorText();
        EXPECT_EQ(c.pSource->CloneTo(c.pTarget, c.enmMode, options.array(), pProgress.asOutParam()), c.hrc);
        EXPECT_EQ(lastErrorText(), c.strText);
        EXPECT_FALSE(pProgress);
    }
    EXPECT_FALSE(fs::exists(betaFolder()));
    EXPECT_EQ(readText(settingsFile()), strAlphaSettings);
}

// A stop of the server while a clone runs (the root's uninit for the end, which holds the
// registries' locks while it waits for each machine's callers) waits for the clone first: the
// clone, which needs those locks to its end, ends whole.
TEST_F(MachineCloneTest, AServerStopWaitsForACloneUnderWay)
{
    struct Stop
    {
        std::mutex lock;
        std::condition_variable ended;
        bool fEnded = false;
    };
    auto const pStop = std::make_shared<Stop>();
    ComPtr<IProgress> pProgress;
    {
        // The clone waits for its target until the stop has begun.
        util::AutoWriteLock targetLock(static_cast<Machine *>(static_cast<IMachine *>(m_pBeta)));
        ASSERT_EQ(start(m_pMachine, CloneMode_AllStates, kNone, pProgress), S_OK) << lastErrorText();
        std::thread([pStop] {
            Quillstone::uninitForShutdown();
            std::lock_guard<std::mutex> guard(pStop->lock);
            pStop->fEnded = true;
            pStop->ended.notify_all();
        }).detach();
        std::unique_lock<std::mutex> guard(pStop->lock);
        EXPECT_FALSE(pStop->ended.wait_for(guard, std::chrono::milliseconds(300), [&] { return pStop->fEnded; }));
    }
    std::unique_lock<std::mutex> guard(pStop->lock);
    ASSERT_TRUE(pStop->ended.wait_for(guard, std::chrono::minutes(1), [&] { return pStop->fEnded; }))
        << "the stop and the clone wait for each other";
    EXPECT_EQ(finish(pProgress).first, S_OK);
    EXPECT_TRUE(fs::exists(betaFolder() / (m_strTarget + ".quil")));
    m_pListener.setNull(); // it went with the root's event source
}

/**
 * A linked clone with a snapshot of its own and its source, each deleted with all files in its
 * two calls (Unregister handing the disks back, then Delete, its progress waited for), the calls
 * of the two in each of their orders ('a'/'b' unregister Alpha/Beta, 'A'/'B' start its delete,
 * '1'/'2' wait for it), and both on threads of their own at once (""): both go with every file,
 * or one is refused and stays registered.
 */
class LinkedCloneAndSourceDeleteTest : public MachineCloneTest, public ::testing::WithParamInterface<std::string>
{
public:
    /** Every order of the two deletions' calls, each deletion's own in their order. */
    static std::vector<std::string> orders()
    {
        std::vector<std::string> llOrders;
        std::function<void(std::string, size_t, size_t)> fnAdd = [&](std::string str, size_t iA, size_t iB) {
            if (iA == 3 && iB == 3)
                llOrders.push_back(str);
            if (iA < 3)
                fnAdd(str + "aA1"[iA], iA + 1, iB);
            if (iB < 3)
                fnAdd(str + "bB2"[iB], iA, iB + 1);
        };
        fnAdd("", 0, 0);
        llOrders.push_back("");
        return llOrders;
    }

protected:
    struct Delete
    {
        ComPtr<IMachine> pMachine;
        com::SafeIfaceArray<IMedium> media;
        ComPtr<IProgress> pProgress;
        HRESULT hrcUnregister = E_FAIL, hrcDelete = E_FAIL;
        std::string strError;

        void step(char ch)
        {
            if (ch >= 'a')
            {
                hrcUnregister = pMachine->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, media.outParam());
                strError = lastErrorText();
            }
            else if (ch >= 'A' && SUCCEEDED(hrcUnregister))
            {
                hrcDelete = pMachine->Delete(media.array(), pProgress.asOutParam());
                strError = lastErrorText();
            }
            else if (ch < 'A' && pProgress)
                std::tie(hrcDelete, strError) = finish(pProgress);
        }
    };
};

TEST_P(LinkedCloneAndSourceDeleteTest, BothGoWithEveryFileOrOneStaysRegistered)
{
    auto const [hrc, strError] = clone(snapshotMachine("S2"), CloneMode_MachineState, {CloneOptions_Link});
    ASSERT_EQ(hrc, S_OK) << strError;
    ASSERT_EQ(m_pRoot->RegisterMachine(m_pBeta), S_OK) << lastErrorText();
    unlock();
    ASSERT_NO_FATAL_FAILURE(lockWrite(m_pBeta));
    m_pControl = control();
    ASSERT_NO_FATAL_FAILURE(takeOffline("B1"));
    m_pControl.setNull();
    unlock();
    m_pMachine.setNull();

    Delete deletes[2];
    ASSERT_EQ(m_pRoot->FindMachine(com::Bstr("Alpha").raw(), deletes[0].pMachine.asOutParam()), S_OK);
    deletes[1].pMachine = m_pBeta;
    std::string const strOrder = GetParam();
    if (strOrder.empty())
    {
        std::thread other([&] {
            for (char ch : "bB2")
                if (ch)
                    deletes[1].step(ch);
        });
        for (char ch : "aA1")
            if (ch)
                deletes[0].step(ch);
        other.join();
    }
    for (char ch : strOrder)
        deletes[(ch == 'a' || ch == 'A' || ch == '1') ? 0 : 1].step(ch);

    for (const Delete &d : deletes)
    {
        ComPtr<IMachine> pFound;
        com::Bstr bstrId;
        ASSERT_EQ(d.pMachine->get_Id(bstrId.asOutParam()), S_OK);
        if (SUCCEEDED(d.hrcUnregister))
            EXPECT_EQ(d.hrcDelete, S_OK) << std::hex << d.hrcDelete << " " << d.strError;
        else
            EXPECT_EQ(m_pRoot->FindMachine(bstrId.raw(), pFound.asOutParam()), S_OK) << d.strError;
    }
    if (SUCCEEDED(deletes[0].hrcDelete) && SUCCEEDED(deletes[1].hrcDelete))
    {
        std::error_code ec;
        for (const auto &entry : fs::recursive_directory_iterator(m_base / "vms", ec))
            ADD_FAILURE() << "left: " << entry.path();
        com::SafeIfaceArray<IMedium> disks;
        ASSERT_EQ(m_pRoot->get_HardDisks(disks.outParam()), S_OK);
        EXPECT_EQ(disks.size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, LinkedCloneAndSourceDeleteTest,
                         ::testing::ValuesIn(LinkedCloneAndSourceDeleteTest::orders()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             return info.param.empty() ? std::string("AtOnce") : info.param;
                         });

} // namespace machineclonetest
