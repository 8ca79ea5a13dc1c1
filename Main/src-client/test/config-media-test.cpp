// Media in the tree and on a running stand-in VM: the chain an online merge sets up, images
// that cannot be read, the FAT warnings, the status driver's lights and ejections, and a unit
// replaced at run time.
#include "config-fixture.h"

#include <client/vm-users.h>

#include <vmm/vmreq.h>

#include <rt/err.h>
#include <rt/fs.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace mediatest {

// The tree constructor passed to VMR3Create is a plain function pointer, so the lambda below can
// capture nothing. These two globals carry the server record and the image chain to it and must be
// set before buildTree() runs.
ServerRecord *g_pMediaRecord = nullptr;
std::shared_ptr<MediumRecord> g_pMediaTop;

TEST_F(ConfigTest, ChainOfAnOnlineMerge)
{
    // Two differencing images over a base, the merge from the top (index 2) to the base.
    g_pMediaRecord = &m_record;
    // The second argument is the parent, so the chain is built from the inside out: diff2 rests on
    // diff1, which rests on the base.
    g_pMediaTop = configImage("/vm/diff2.qdi", configImage("/vm/diff1.qdi", configImage("/vm/base.qdi")));
    // Stands in for Console::configConstructor and writes a single LUN, so the dump depends on
    // mediumChain() and not on the machine's devices. Its return value becomes the status of the
    // build.
    auto fnTree = [](UVM *, VM *pVM, void *pvConsole) -> int {
        CFGMNODE *pLun = nullptr;
        CFGMR3InsertNode(CFGMR3GetRoot(pVM), "MergeTest/LUN#0", &pLun);
        ComPtr<FakeMedium> const pMedium = makeDouble<FakeMedium>(*g_pMediaRecord, g_pMediaTop);
        // The 2 and the 0 are the merge's source and target, counted from the base: base.qdi is 0,
        // diff1.qdi is 1 and diff2.qdi is 2. The attachment has to be the top image, as the method
        // walks down through the parents.
        return ConsoleTestAccess::mediumChain(static_cast<Console *>(pvConsole), pLun, DeviceType_HardDisk, true, 2,
                                              0, pMedium);
    };
    std::string strDump;
    ASSERT_EQ(VINF_SUCCESS, buildTree(strDump, fnTree));
    // The golden text shows where each mark belongs. SetupMerge and MergeSource stand at diff2,
    // where the driver is configured, MergeTarget stands at the base two Parent nodes down, and
    // diff1 between them has no merge key. Type appears at the top image and not in its parents.
    EXPECT_EQ("[/MergeTest]\n"
              "[/MergeTest/LUN#0]\n"
              "  Driver <string> = \"Block\"\n"
              "[/MergeTest/LUN#0/Config]\n"
              "  Type <string> = \"HardDisk\"\n"
              "  Mountable <integer> = 0 (0)\n"
              "[/MergeTest/LUN#0/AttachedDriver]\n"
              "  Driver <string> = \"VD\"\n"
              "[/MergeTest/LUN#0/AttachedDriver/Config]\n"
              "  Path <string> = \"/vm/diff2.qdi\"\n"
              "  Format <string> = \"QDI\"\n"
              "  SetupMerge <integer> = 0x1 (1)\n"
              "  MergeSource <integer> = 0x1 (1)\n"
              "  Type <string> = \"HardDisk\"\n"
              "[/MergeTest/LUN#0/AttachedDriver/Config/Parent]\n"
              "  Path <string> = \"/vm/diff1.qdi\"\n"
              "  Format <string> = \"QDI\"\n"
              "[/MergeTest/LUN#0/AttachedDriver/Config/Parent/Parent]\n"
              "  Path <string> = \"/vm/base.qdi\"\n"
              "  Format <string> = \"QDI\"\n"
              "  MergeTarget <integer> = 0x1 (1)\n",
              sections(strDump, {"/MergeTest"}));
    // The global would otherwise keep the three records alive after the case ends.
    g_pMediaTop.reset();
}

TEST_F(ConfigTest, InaccessibleImagesLeaveTheDriveEmpty)
{
    // Collects the runtime errors the console reports, as text. take() hands them over and empties
    // the list, so each call shows what came since the last one.
    RuntimeErrors errors(m_pConsole);
    auto pIso = configImage("/vm/gone.iso");
    pIso->enmState = MediumState_Inaccessible;
    auto pFloppy = configImage("/vm/gone.img");
    pFloppy->enmState = MediumState_Inaccessible;
    StorageControllerRecord ide = configController("IDE", StorageControllerType_PIIX3, StorageBus_IDE);
    // An IDE LUN number is port * 2 + device, so port 1, device 0 is the LUN#2 looked up below.
    ide.attachments = {configAttachment(1, 0, DeviceType_DVD, pIso)};
    StorageControllerRecord fdc = configController("FDC", StorageControllerType_I82078, StorageBus_Floppy);
    fdc.attachments = {configAttachment(0, 0, DeviceType_Floppy, pFloppy)};
    m_record.settings.storageControllers = {ide, fdc};
    Built const built = build();
    ASSERT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
    // sections() returns an empty string when no node matches, so this proves that neither drive
    // got a driver. The check after it shows that the DVD's LUN itself is still in the tree and
    // still mountable, which rules out a missing drive as the reason.
    EXPECT_EQ("", sections(built.strDump, {"/Devices/piix3ide/0/LUN#2/AttachedDriver",
                                           "/Devices/i82078/0/LUN#0/AttachedDriver"}));
    EXPECT_EQ("[/Devices/piix3ide/0/LUN#2/Config]\n  Type <string> = \"DVD\"\n  Mountable <integer> = 0x1 (1)\n",
              sections(built.strDump, {"/Devices/piix3ide/0/LUN#2/Config"}));
    // The errors come in the order of the controllers in the record, IDE before floppy, and name
    // the kind of drive.
    EXPECT_EQ((std::vector<std::string>{
                  "0 DvdOrFloppyImageInaccessible The image file '/vm/gone.iso' is inaccessible and is being ignored. "
                  "Please select a different image file for the virtual DVD drive.",
                  "0 DvdOrFloppyImageInaccessible The image file '/vm/gone.img' is inaccessible and is being ignored. "
                  "Please select a different image file for the virtual floppy drive."}),
              errors.take());
}

// Replaces the console's file system query, so the /fat paths need not exist. A path containing
// "missing" fails and leaves *penmType unwritten; any other path is reported as FAT.
int mediaFsTypeAllFat(const char *pszPath, RTFSTYPE *penmType)
{
    if (std::strstr(pszPath, "missing"))
        return VERR_FILE_NOT_FOUND;
    *penmType = RTFSTYPE_FAT;
    return VINF_SUCCESS;
}

TEST_F(ConfigTest, FatWarningsPerDiskAndOncePerConsole)
{
    RuntimeErrors errors(m_pConsole);
    Console::setFsTypeQueryForTests(mediaFsTypeAllFat);
    // 2^32 bytes, which the messages show as 4096MB. The disks lie around this limit: big1 is
    // exactly 4 GB and warns, small is one byte less and does not, and big2 is 5 * 4 = 20 GB.
    constexpr LONG64 kcbFourGig = LONG64(1) << 32;
    auto pBig1 = configImage("/fat/big1.qdi");
    pBig1->cbLogical = kcbFourGig;
    auto pBig2 = configImage("/fat/big2.qdi");
    pBig2->cbLogical = 5 * kcbFourGig;
    auto pSmall = configImage("/fat/small.qdi");
    pSmall->cbLogical = kcbFourGig - 1;
    auto pNetwork = configImage("iscsi://target");
    // At 32 GB this one would warn by its size alone, so its absence from the expected errors
    // shows that the format's capabilities are checked too.
    pNetwork->cbLogical = 8 * kcbFourGig;
    pNetwork->fFormatCaps = 0; // not a file: not looked at
    StorageControllerRecord sata = configController("SATA", StorageControllerType_IntelAhci, StorageBus_SATA);
    sata.cPorts = 4;
    sata.attachments = {configAttachment(0, 0, DeviceType_HardDisk, pBig1),
                        configAttachment(1, 0, DeviceType_HardDisk, pSmall),
                        configAttachment(2, 0, DeviceType_HardDisk, pBig2),
                        configAttachment(3, 0, DeviceType_HardDisk, pNetwork)};
    m_record.settings.storageControllers = {sata};
    m_record.settings.strSnapshotFolder = "/fat/Snapshots";
    // Has to be open before the first build, since the checks near the end of the case read what
    // the builds logged.
    ASSERT_EQ(S_OK, ConsoleTestAccess::openReleaseLog(consoleObj()));

    // Only while the machine starts or restores.
    Built built = build();
    ASSERT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
    EXPECT_TRUE(errors.take().empty());

    std::string const strMedium1 = "0 FatPartitionDetected The medium '/fat/big1.qdi' has a logical size of 4096MB but "
                                   "the file system the medium is located on seems to be FAT(32) which cannot handle "
                                   "files bigger than 4GB.\nWe strongly recommend to put all your virtual disk images "
                                   "and the snapshot folder onto an NTFS partition";
    std::string const strSnapshots = "0 FatPartitionDetected The snapshot folder of this VM '/fat/Snapshots' seems to "
                                     "be located on a FAT(32) file system. The logical size of the medium "
                                     "'/fat/big1.qdi' (4096MB) is bigger than the maximum file size this file system "
                                     "can handle (4GB).\nWe strongly recommend to put all your virtual disk images "
                                     "and the snapshot folder onto an NTFS partition";
    std::string const strMedium2 = "0 FatPartitionDetected The medium '/fat/big2.qdi' has a logical size of 20GB but "
                                   "the file system the medium is located on seems to be FAT(32) which cannot handle "
                                   "files bigger than 4GB.\nWe strongly recommend to put all your virtual disk images "
                                   "and the snapshot folder onto an NTFS partition";
    // The same record is built again, now in a state in which warnings are given; the state is the
    // one thing that changed since the silent build.
    consoleObj()->setMachineState(MachineState_Starting, false);
    built = build();
    ASSERT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
    // The disks are taken in port order. big1 is the first that is too large, so it also triggers
    // the snapshot folder's warning, which therefore names big1 and comes before the one for big2.
    EXPECT_EQ((std::vector<std::string>{strMedium1, strSnapshots, strMedium2}), errors.take());
    built = build();
    ASSERT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
    // A second build on the same console repeats the warning for each disk but not the one for the
    // snapshot folder: the console remembers that it was given.
    EXPECT_EQ((std::vector<std::string>{strMedium1, strMedium2}), errors.take());
    std::string const strLog = releaseLog();
    size_t const offSnapshots = strLog.find("File system of '/fat/Snapshots' (snapshots) is fat");
    EXPECT_NE(std::string::npos, offSnapshots) << strLog;
    // Searches on from the end of the first snapshot line. Finding nothing shows that the folder's
    // file system was logged once, although two builds ran in the starting state.
    EXPECT_EQ(std::string::npos, strLog.find("(snapshots)", strLog.find("\n", offSnapshots))) << strLog;
    // The small disk's file system is queried as well; its size only keeps the warning away. The
    // next step relies on this, because it makes the query fail for that same disk.
    EXPECT_NE(std::string::npos, strLog.find("File system of '/fat/small.qdi' is fat")) << strLog;

    // A medium whose file system cannot be told ends the build.
    m_record.settings.storageControllers[0].attachments[1].pMedium->strLocation = "/fat/missing.qdi";
    // Attachment 1 is the small disk. The builder's own status is compared here, and it passes on
    // the query's error unchanged.
    EXPECT_EQ(VERR_FILE_NOT_FOUND, build().vrc);
    consoleObj()->setMachineState(MachineState_PoweredOff, false);
    // The hook is static and not tied to this console, so it would stay in force for later cases
    // in the same process.
    Console::setFsTypeQueryForTests(nullptr);
}

/** A running stand-in VM with a SATA disk, an ISO and a host DVD on IDE. */
class RunningMediaTest : public PowerTest
{
protected:
    // Powering up opens the images, so real files are written here, unlike the path-only records
    // of the tree cases. The resulting LUNs are used by number below: the disk is ahci LUN 1, the
    // ISO piix3ide LUN 2 and the host drive piix3ide LUN 3.
    void SetUp() override
    {
        PowerTest::SetUp();
        StorageControllerRecord sata = configController("SATA", StorageControllerType_IntelAhci, StorageBus_SATA);
        sata.cPorts = 2;
        sata.attachments = {configAttachment(1, 0, DeviceType_HardDisk, configRawImage(m_dir / "disk.img"))};
        StorageControllerRecord ide = configController("IDE", StorageControllerType_PIIX3, StorageBus_IDE);
        auto pHostDvd = configImage((m_dir / "sr0").string());
        // An ordinary file of 2048 zero bytes plays the host's drive; this flag is what sets its
        // attachment apart from the ISO's.
        pHostDvd->fHostDrive = TRUE;
        std::ofstream(m_dir / "sr0", std::ios::binary) << std::string(2048, '\0');
        ide.attachments = {configAttachment(1, 0, DeviceType_DVD, configRawImage(m_dir / "one.iso")),
                           configAttachment(1, 1, DeviceType_DVD, pHostDvd)};
        m_record.settings.storageControllers = {sata, ide};
        lockConsole();
    }

    // Asking is not free of effects: a query uses up the activity it reports, so a second one
    // gives Idle. The result starts as Null so that a call that wrote nothing could not pass for
    // Idle.
    DeviceActivity activity(DeviceType enmType)
    {
        DeviceActivity enmActivity = DeviceActivity_Null;
        EXPECT_EQ(S_OK, m_pConsole->GetDeviceActivity(enmType, &enmActivity));
        return enmActivity;
    }
};

TEST_F(RunningMediaTest, DeviceActivity)
{
    ASSERT_EQ(S_OK, powerUp());
    SafeVMPointer ptrVM(consoleObj());
    ASSERT_TRUE(ptrVM.isOk());
    // No lights at all: Idle.
    for (DeviceType enmType : {DeviceType_Floppy, DeviceType_HardDisk, DeviceType_Network, DeviceType_USB,
                               DeviceType_SharedFolder})
        EXPECT_EQ(DeviceActivity_Idle, activity(enmType)) << enmType;
    // Reading once, then Idle; the DVD class stays apart from the disks.
    ASSERT_EQ(VINF_SUCCESS, VMMTestGuestActivity(ptrVM.vm(), "ahci", 0, 1, false));
    // The DVD class is asked first on purpose. It must neither show the disk's read nor use it up,
    // or the next line would no longer see Reading.
    EXPECT_EQ(DeviceActivity_Idle, activity(DeviceType_DVD));
    EXPECT_EQ(DeviceActivity_Reading, activity(DeviceType_HardDisk));
    EXPECT_EQ(DeviceActivity_Idle, activity(DeviceType_HardDisk));
    // Reading and writing: Writing.
    ASSERT_EQ(VINF_SUCCESS, VMMTestGuestActivity(ptrVM.vm(), "piix3ide", 0, 2, false));
    ASSERT_EQ(VINF_SUCCESS, VMMTestGuestActivity(ptrVM.vm(), "piix3ide", 0, 3, true));
    // The read came from LUN 2 and the write from LUN 3. The class joins the lights of all its
    // LUNs, and a write outranks a read.
    EXPECT_EQ(DeviceActivity_Writing, activity(DeviceType_DVD));
    EXPECT_EQ(DeviceActivity_Idle, activity(DeviceType_DVD));

    for (int iType : {0, 7})
    {
        DeviceActivity enmActivity = DeviceActivity_Null;
        EXPECT_EQ(E_INVALIDARG, m_pConsole->GetDeviceActivity(static_cast<DeviceType>(iType), &enmActivity));
        EXPECT_EQ("Invalid device type: " + std::to_string(iType), lastErrorText());
    }
    EXPECT_EQ(E_INVALIDARG, m_pConsole->GetDeviceActivity(DeviceType_DVD, nullptr));
    EXPECT_EQ("Argument aDeviceActivity is NULL", lastErrorText());
    // The case gives up its hold on the VM before asking for the power-down.
    ptrVM.release();
    EXPECT_EQ(S_OK, powerDown());
}

TEST_F(RunningMediaTest, ActivityReadWhileTheDriversGo)
{
    // A reader polls without pause while VMs come and go: the status drivers' destruction
    // waits for it, so it never reads a light of a device that is gone (the sanitizers watch).
    std::atomic<bool> fStop{false};
    std::atomic<unsigned> cReads{0};
    // The thread uses locals by reference, so it must be joined before they go out of scope. It
    // ignores the results, as it also polls while no VM exists, before the first round and between
    // rounds.
    std::thread reader([&] {
        while (!fStop)
        {
            DeviceActivity enmActivity = DeviceActivity_Null;
            m_pConsole->GetDeviceActivity(DeviceType_HardDisk, &enmActivity);
            m_pConsole->GetDeviceActivity(DeviceType_DVD, &enmActivity);
            cReads++;
        }
    });
    for (int i = 0; i < 3; i++)
    {
        ASSERT_EQ(S_OK, powerUp());
        {
            SafeVMPointer ptrVM(consoleObj());
            ASSERT_TRUE(ptrVM.isOk());
            // Reads on LUN 0 and writes on LUN 1 give the lights something to show while the
            // reader polls.
            for (unsigned iLun : {0u, 1u})
                VMMTestGuestActivity(ptrVM.vm(), "ahci", 0, iLun, iLun == 1);
        }
        ASSERT_EQ(S_OK, powerDown());
    }
    fStop = true;
    reader.join();
    // Without at least one finished poll the case would have passed without testing anything.
    EXPECT_GT(cReads.load(), 0u);
}

TEST_F(RunningMediaTest, AttachedPciDevicesInAddressOrder)
{
    auto fnList = [this] {
        com::SafeIfaceArray<IPciDeviceAttachment> aList;
        EXPECT_EQ(S_OK, m_pConsole->get_AttachedPciDevices(aList.outParam()));
        std::string strList;
        for (size_t i = 0; i < aList.size(); i++)
        {
            com::Bstr bstrName;
            LONG lHost = 0, lGuest = 0;
            BOOL fPhysical = TRUE;
            aList[i]->get_Name(bstrName.asOutParam());
            aList[i]->get_HostAddress(&lHost);
            aList[i]->get_GuestAddress(&lGuest);
            // The flag starts as TRUE, so the 0 at the end of each expected line must have been
            // written by the call.
            aList[i]->get_IsPhysicalDevice(&fPhysical);
            // The inner parentheses make a std::string first; without them two plain character
            // pointers would be added, which does not compile.
            strList += com::Utf8Str(bstrName).c_str() + (" " + std::to_string(lHost)) + " " + std::to_string(lGuest)
                     + " " + std::to_string(fPhysical) + "\n";
        }
        return strList;
    };
    EXPECT_EQ("", fnList());
    // The guest addresses below pack a PCI slot as device * 8 + function: 0:1.1 gives 1 * 8 + 1 =
    // 9, 0:2.0 gives 16 and 0:13.0 gives 104. The whole text is compared, so the order by address
    // is checked along with the values.
    ASSERT_EQ(S_OK, powerUp());
    // 0:1.1, 0:2.0, 0:13.0
    EXPECT_EQ("piix3ide -1 9 0\nvga -1 16 0\nVMMDev -1 32 0\nacpi -1 56 0\nahci -1 104 0\n", fnList());
    EXPECT_EQ(S_OK, powerDown());
}

TEST_F(RunningMediaTest, GuestEjectionsAndARunTimeChange)
{
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, m_pConsole->get_EventSource(pSource.asOutParam()));
    ComPtr<TestListener> pListener = TestListener::create();
    // Registered before power-up, so the count of one after the ejection also shows that starting
    // the VM fires no such event.
    ASSERT_EQ(S_OK, pSource->RegisterListener(pListener, TestArray({QuilEventType_OnMediumChanged}), TRUE));
    ASSERT_EQ(S_OK, powerUp());
    SafeVMPointer ptrVM(consoleObj());
    ASSERT_TRUE(ptrVM.isOk());

    // The guest ejects the ISO: the server records it and the LUN's entry follows.
    ComPtr<IMediumAttachment> const pIsoBefore = ConsoleTestAccess::attachmentAt(consoleObj(), "piix3ide/0/LUN#2");
    ASSERT_TRUE(pIsoBefore);
    EXPECT_EQ(VINF_SUCCESS, VMMTestGuestEject(ptrVM.vm(), "piix3ide", 0, 2));
    EXPECT_EQ(1, m_record.count("EjectMedium"));
    EXPECT_EQ(1, pListener->count(QuilEventType_OnMediumChanged));
    ComPtr<IMediumAttachment> const pIsoAfter = ConsoleTestAccess::attachmentAt(consoleObj(), "piix3ide/0/LUN#2");
    ASSERT_TRUE(pIsoAfter);
    // The entry is swapped for a new attachment object and the old one is not changed in place, so
    // a pointer fetched earlier goes on showing the old state. The new object answers with S_OK
    // and a null medium.
    EXPECT_NE(pIsoBefore, pIsoAfter);
    ComPtr<IMedium> pMedium;
    EXPECT_EQ(S_OK, pIsoAfter->get_Medium(pMedium.asOutParam()));
    EXPECT_FALSE(pMedium);

    // The host drive: nothing for the server.
    ComPtr<IMediumAttachment> const pHost = ConsoleTestAccess::attachmentAt(consoleObj(), "piix3ide/0/LUN#3");
    EXPECT_EQ(VINF_SUCCESS, VMMTestGuestEject(ptrVM.vm(), "piix3ide", 0, 3));
    // Still the one call from the ISO's ejection, and the entry is the very same object as before.
    EXPECT_EQ(1, m_record.count("EjectMedium"));
    EXPECT_EQ(pHost, ConsoleTestAccess::attachmentAt(consoleObj(), "piix3ide/0/LUN#3"));

    // Another ISO through an emulation-thread request: unmounted, detached, attached.
    ComPtr<FakeMediumAttachment> const pTwoDouble = makeDouble<FakeMediumAttachment>(
        m_record, configAttachment(1, 0, DeviceType_DVD, configRawImage(m_dir / "two.iso", 4096)));
    ComPtr<IMediumAttachment> const pTwo(static_cast<IMediumAttachment *>(pTwoDouble));
    using PfnReplace = int (*)(Console *, VM *, IMediumAttachment *);
    // A lambda without captures turns into the plain function pointer a request needs. The cast to
    // PFNRT drops its signature, so the count of 3 and the types of the arguments passed below
    // must match these parameters exactly; the compiler no longer checks them. That is why the
    // smart pointer is cast to a raw interface pointer there.
    PfnReplace const pfnReplace = [](Console *pConsole, VM *pVM, IMediumAttachment *pAttachment) {
        return ConsoleTestAccess::replaceUnit(pConsole, pVM, "piix3ide", 0, StorageBus_IDE, pAttachment, false);
    };
    EXPECT_EQ(VINF_SUCCESS, VMR3ReqCallWait(ptrVM.vm(), VMCPUID_ANY, reinterpret_cast<PFNRT>(pfnReplace), 3,
                                            consoleObj(), ptrVM.vm(), static_cast<IMediumAttachment *>(pTwo)));
    EXPECT_EQ(pTwo, ConsoleTestAccess::attachmentAt(consoleObj(), "piix3ide/0/LUN#2"));
    bool fPresent = false;
    uint32_t cChanges = 0;
    EXPECT_EQ(VINF_SUCCESS, VMMTestMediumState(ptrVM.vm(), "piix3ide", 0, 2, &fPresent, &cChanges));
    EXPECT_TRUE(fPresent);
    // The guest reads the new disc, which is smaller than the first.
    char abSector[512];
    // Reads bytes 2048 to 2559, which lie inside the new 4096-byte image. Offset 8192 lies beyond
    // it but within the first ISO's 65536 bytes, so the failing read proves that the old image is
    // no longer in use.
    EXPECT_EQ(VINF_SUCCESS, VMMTestGuestIo(ptrVM.vm(), "piix3ide", 0, 2, false, 2048, abSector, sizeof(abSector)));
    EXPECT_TRUE(RT_FAILURE(VMMTestGuestIo(ptrVM.vm(), "piix3ide", 0, 2, false, 8192, abSector, sizeof(abSector))));

    ptrVM.release();
    pSource->UnregisterListener(pListener);
    EXPECT_EQ(S_OK, powerDown());
}

} // namespace mediatest

namespace statustest {

/** The status driver below an e1000 card, configured by the case. */
std::function<void(CFGMNODE *pLun, CFGMNODE *pCfg)> g_fnStatusConfig;
// The driver writes its lights' addresses here through a pointer it gets from the tree as an
// integer, so the table must outlive the VM.
PDMLED *g_apStatusLeds[2] = {};

// Writes a small valid tree: the module that supplies the driver, the card's status LUN and the
// table's address. The case's function runs last, so it can add a key to this valid state or
// remove one from it.
int statusTestTree(UVM *, VM *pVM, void *)
{
    CFGMNODE *pNode = nullptr, *pLun = nullptr, *pCfg = nullptr;
    CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Drivers/QuilC", &pNode);
    CFGMR3InsertString(pNode, "Path", "QuilC");
    CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/e1000/0/LUN#999", &pLun);
    CFGMR3InsertString(pLun, "Driver", "MainStatus");
    CFGMR3InsertNode(pLun, "Config", &pCfg);
    CFGMR3InsertInteger(pCfg, "papLeds", reinterpret_cast<uintptr_t>(&g_apStatusLeds[0]));
    g_fnStatusConfig(pLun, pCfg);
    return VINF_SUCCESS;
}

TEST_F(ConfigTest, StatusDriverConstruction)
{
    struct Case
    {
        const char *pszName;
        std::function<void(CFGMNODE *, CFGMNODE *)> fnConfig;
        int vrc;
    } const aCases[] = {
        {"a light for its one LUN", [](CFGMNODE *, CFGMNODE *) {}, VINF_SUCCESS},
        {"an unknown key", [](CFGMNODE *, CFGMNODE *pCfg) { CFGMR3InsertInteger(pCfg, "Bogus", 1); },
         VERR_PDM_DRVINS_UNKNOWN_CFG_VALUES},
        {"no light table", [](CFGMNODE *, CFGMNODE *pCfg) { CFGMR3RemoveValue(pCfg, "papLeds"); },
         VERR_CFGM_VALUE_NOT_FOUND},
        {"a map without its device instance",
         [](CFGMNODE *, CFGMNODE *pCfg) { CFGMR3InsertInteger(pCfg, "pmapMediumAttachments", 8); },
         VERR_CFGM_VALUE_NOT_FOUND},
        {"the last LUN below the first",
         [](CFGMNODE *, CFGMNODE *pCfg) {
             CFGMR3InsertInteger(pCfg, "First", 1);
             CFGMR3InsertInteger(pCfg, "Last", 0);
         },
         VERR_GENERAL_FAILURE},
        {"a first LUN that is no number", [](CFGMNODE *, CFGMNODE *pCfg) { CFGMR3InsertString(pCfg, "First", "1"); },
         VERR_CFGM_NOT_INTEGER},
        {"a driver below",
         [](CFGMNODE *pLun, CFGMNODE *) {
             CFGMNODE *pBelow = nullptr;
             CFGMR3InsertNode(pLun, "AttachedDriver", &pBelow);
             CFGMR3InsertString(pBelow, "Driver", "MainStatus");
         },
         VERR_PDM_DRVINS_NO_ATTACH},
        {"another driver instance version",
         [](CFGMNODE *, CFGMNODE *) { VMMTestSetRecordVersions(0xF0FE0020, 0xF0FB0020); },
         VERR_PDM_DRVINS_VERSION_MISMATCH},
        {"another helper version",
         [](CFGMNODE *, CFGMNODE *) { VMMTestSetRecordVersions(0xF0FE0010, 0xF0FA0020); },
         VERR_PDM_DRVHLPR3_VERSION_MISMATCH},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        // Passed through a global, as statusTestTree() is called through a plain function pointer.
        g_fnStatusConfig = c.fnConfig;
        std::string strDump;
        PVM pVM = nullptr;
        EXPECT_EQ(c.vrc, VMR3Create(1, nullptr, nullptr, nullptr, statusTestTree, consoleObj(), &pVM));
        if (pVM)
        {
            // The table entry holds the card's light while the driver lives.
            EXPECT_NE(nullptr, g_apStatusLeds[0]);
            EXPECT_EQ(VINF_SUCCESS, VMR3Destroy(pVM));
        }
        // Holds on both paths: the destroyed driver has cleared its entry, and a failed
        // construction leaves none behind. A stale address here would spoil the following cases
        // too.
        EXPECT_EQ(nullptr, g_apStatusLeds[0]);
        VMMTestSetRecordVersions(0xF0FE0010, 0xF0FB0020);
    }
    g_fnStatusConfig = nullptr;
}

} // namespace statustest
