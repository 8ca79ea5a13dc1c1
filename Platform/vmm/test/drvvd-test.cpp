// The storage drivers: "Block" and "VD" on real QDI images (reads through the chain, the merge,
// mounting of removable media), the host drive drivers on plain files, and what the devices
// tell the status driver (lights, ejections, unit changes).
#include "vmm-test-util.h"

#include <vmm/pdm.h>
#include <vmm/pdmdrv.h>
#include <vmm/vmm-testhooks.h>

#include <ddu/vd.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

namespace {

/** A status driver as the console's: the device's lights, its ejections and unit changes. */
struct TestStatus
{
    // The two interfaces the driver offers. statusConstruct fills them in and statusQueryInterface
    // gives them out.
    PDMIMEDIANOTIFY IMediaNotify;
    PDMILEDCONNECTORS ILedConnectors;
    // Found on the device above; the light of unit 0 is obtained through it.
    PDMILEDPORTS *pLedPorts;
    // Light of unit 0, fetched once during construction and then read by the test through
    // g_pStatus.
    PDMLED *pLed0;
};

std::mutex g_statusLock;
// Guarded by g_statusLock; statusNote appends and takeStatusLog empties it.
std::vector<std::string> g_statusLog;

void statusNote(const std::string &s)
{
    std::lock_guard<std::mutex> guard(g_statusLock);
    g_statusLog.push_back(s);
}

std::vector<std::string> takeStatusLog()
{
    std::lock_guard<std::mutex> guard(g_statusLock);
    // Returns the entries and leaves an empty log in one step under the lock, so consecutive
    // checks do not see each other's entries.
    return std::exchange(g_statusLog, {});
}

// Compares identifiers by their text, not by address, and answers null for an interface the driver
// does not have.
void *statusQueryInterface(PPDMIBASE pInterface, const char *pszIID)
{
    auto *pThis = PDMINS_2_DATA<TestStatus>(PDMIBASE_2_PDMDRV(pInterface));
    if (!std::strcmp(pszIID, PDMIBASE_IID))
        return pInterface;
    if (!std::strcmp(pszIID, PDMIMEDIANOTIFY_IID))
        return &pThis->IMediaNotify;
    if (!std::strcmp(pszIID, PDMILEDCONNECTORS_IID))
        return &pThis->ILedConnectors;
    return nullptr;
}

// The status driver constructed last. It points at that driver's instance data, so it is of use
// only while its VM lives.
TestStatus *g_pStatus = nullptr;

int statusConstruct(PPDMDRVINS pDrvIns, PCFGMNODE, uint32_t)
{
    auto *pThis = PDMINS_2_DATA<TestStatus>(pDrvIns);
    // The query function and both callbacks are in place before the device above is asked for its
    // lights.
    pDrvIns->IBase.pfnQueryInterface = statusQueryInterface;
    pThis->IMediaNotify.pfnEjected = [](PDMIMEDIANOTIFY *, unsigned iLun) {
        statusNote("ejected " + std::to_string(iLun));
        return VINF_SUCCESS;
    };
    pThis->ILedConnectors.pfnUnitChanged = [](PDMILEDCONNECTORS *, unsigned iLun) {
        statusNote("unit " + std::to_string(iLun));
    };
    pThis->pLedPorts = PDMIBASE_QUERY_INTERFACE<PDMILEDPORTS>(pDrvIns->pUpBase, PDMILEDPORTS_IID);
    // Fails before g_pStatus is set, so a driver without a light port above is never published.
    if (!pThis->pLedPorts)
        return VERR_PDM_MISSING_INTERFACE_ABOVE;
    g_pStatus = pThis;
    // The status of this query is the constructor's own result: a device that cannot supply the
    // light of unit 0 makes construction fail.
    return pThis->pLedPorts->pfnQueryStatusLed(pThis->pLedPorts, 0, &pThis->pLed0);
}

PDMDRVREG makeStatusReg()
{
    PDMDRVREG reg{};
    reg.u32Version = PDM_DRVREG_VERSION;
    std::strcpy(reg.szName, "TestStatus");
    reg.pszDescription = "Test status driver.";
    reg.cMaxInstances = UINT32_MAX;
    // Has to be the size of the type that statusConstruct and statusQueryInterface take the
    // instance data for.
    reg.cbInstance = sizeof(TestStatus);
    reg.pfnConstruct = statusConstruct;
    reg.u32VersionEnd = PDM_DRVREG_VERSION;
    return reg;
}

const PDMDRVREG g_statusReg = makeStatusReg();

/** Reads a light as the console does: actual OR asserted, then clears the asserted set. */
uint32_t readLed(PDMLED *pLed)
{
    // A transfer may be over before anyone looks. After a finished write Actual is 0 again but
    // Asserted still holds the writing bit, so the OR reports it.
    uint32_t u = pLed->Actual.u32 | pLed->Asserted.u32;
    // Only the asserted set is cleared, since the actual state is the device's to change. A second
    // read with no transfer in between therefore gives 0.
    pLed->Asserted.u32 = 0;
    return u;
}

// 4 << 20 is 4194304 bytes, or 4 MiB.
constexpr uint64_t kcbDisk = 4 << 20;

// Gives each test its own chain of two images with known contents: 'B' in bytes 0 to 4095 of the
// base and 'D' in bytes 4096 to 8191 of the differencing image. A read that returns the right
// letter therefore tells which image answered.
class VmmDrvVD : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VMMTestReset();
        VMMTestRegisterModule("QuilTestStatus", [](const PDMDRVREGCB *pCallbacks, uint32_t) {
            return pCallbacks->pfnRegister(pCallbacks, &g_statusReg);
        });
        takeStatusLog();
        // The process id keeps test processes that run side by side from sharing image files.
        base = ::testing::TempDir() + "quilvmm-base-" + std::to_string(getpid()) + ".qdi";
        diff = ::testing::TempDir() + "quilvmm-diff-" + std::to_string(getpid()) + ".qdi";
        // Clears what an earlier run with the same process id may have left; a file that is not
        // there is no problem, as the result is ignored.
        std::remove(base.c_str());
        std::remove(diff.c_str());
        // A base holding 'B' at 0 and a differencing image holding 'D' at 4096.
        PVDISK pDisk = nullptr;
        ASSERT_EQ(VINF_SUCCESS, VDCreate(nullptr, VDTYPE_HDD, &pDisk));
        ASSERT_EQ(VINF_SUCCESS, VDCreateBase(pDisk, "QDI", base.c_str(), kcbDisk, VD_IMAGE_FLAGS_NONE, nullptr,
                                             nullptr, nullptr, nullptr, 0, nullptr, nullptr));
        std::vector<char> block(4096, 'B');
        // Only the base is open at this point, so the block lands there. Writing it after
        // VDCreateDiff would put it in the differencing image.
        ASSERT_EQ(VINF_SUCCESS, VDWrite(pDisk, 0, block.data(), block.size()));
        ASSERT_EQ(VINF_SUCCESS, VDCreateDiff(pDisk, "QDI", diff.c_str(), VD_IMAGE_FLAGS_NONE, nullptr, nullptr,
                                             nullptr, 0, nullptr, nullptr));
        block.assign(4096, 'D');
        // The differencing image is now the top of the chain and takes the write, while the base
        // stays as it was.
        ASSERT_EQ(VINF_SUCCESS, VDWrite(pDisk, 4096, block.data(), block.size()));
        // Closes both images before a VM opens the same files.
        VDDestroy(pDisk);
    }
    void TearDown() override
    {
        // Comes before the files are deleted. After a merge the differencing image is already
        // gone, and the failed removal is ignored.
        VMMTestReset();
        std::remove(base.c_str());
        std::remove(diff.c_str());
    }

    /** A controller port with Block over VD over the two images. */
    void configure(PVM pVM, const char *pszDevice, bool fRemovable, bool fMerge)
    {
        PCFGMNODE pLun = nullptr, pNode = nullptr, pVd = nullptr, pParent = nullptr;
        CFGMR3InsertNode(CFGMR3GetRoot(pVM), (std::string("Devices/") + pszDevice + "/0/LUN#0").c_str(), &pLun);
        CFGMR3InsertString(pLun, "Driver", "Block");
        CFGMR3InsertNode(pLun, "Config", &pNode);
        CFGMR3InsertInteger(pNode, "Mountable", fRemovable);
        // pNode is reused: up to here it was the Config node of Block, from here on it is the node
        // of the driver below.
        CFGMR3InsertNode(pLun, "AttachedDriver", &pNode);
        CFGMR3InsertString(pNode, "Driver", "VD");
        CFGMR3InsertNode(pNode, "Config", &pVd);
        // The chain is written from the top down: this node names the differencing image and its
        // Parent node the base.
        CFGMR3InsertString(pVd, "Path", diff.c_str());
        CFGMR3InsertString(pVd, "Format", "QDI");
        CFGMR3InsertNode(pVd, "Parent", &pParent);
        CFGMR3InsertString(pParent, "Path", base.c_str());
        CFGMR3InsertString(pParent, "Format", "QDI");
        if (fMerge)
        {
            // The marks set the direction: the source is the differencing image, the target its
            // parent. Without fMerge neither image carries a mark.
            CFGMR3InsertInteger(pVd, "MergeSource", 1);
            CFGMR3InsertInteger(pParent, "MergeTarget", 1);
        }
    }

    /** The status driver on the controller's LUN 999, from the test module. */
    static void addStatus(PVM pVM, const char *pszDevice)
    {
        PCFGMNODE pNode = nullptr;
        CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Drivers/Status", &pNode);
        // Has to equal the module name registered in SetUp, just as "TestStatus" below has to
        // equal the name in g_statusReg.
        CFGMR3InsertString(pNode, "Path", "QuilTestStatus");
        CFGMR3InsertNode(CFGMR3GetRoot(pVM), (std::string("Devices/") + pszDevice + "/0/LUN#999").c_str(), &pNode);
        CFGMR3InsertString(pNode, "Driver", "TestStatus");
    }

    // Asks the LUN anew on each call instead of keeping a pointer. Null means either that the
    // query gave something other than VINF_SUCCESS or that the driver found has no media
    // interface; a test uses this to see that a medium is gone.
    static PDMIMEDIA *media(PUVM pUVM, const char *pszDevice)
    {
        PPDMIBASE pBase = nullptr;
        if (PDMR3QueryLun(pUVM, pszDevice, 0, 0, &pBase) != VINF_SUCCESS)
            return nullptr;
        return PDMIBASE_QUERY_INTERFACE<PDMIMEDIA>(pBase, PDMIMEDIA_IID);
    }

    static std::string readAt(PDMIMEDIA *pMedia, uint64_t off)
    {
        char ab[4];
        // A failed read becomes the word "error", whose five letters can never equal a four-byte
        // result.
        if (pMedia->pfnRead(pMedia, off, ab, sizeof(ab)) != VINF_SUCCESS)
            return "error";
        // The length is given because the buffer has no terminating zero.
        return std::string(ab, sizeof(ab));
    }

    std::string base, diff;
};

// Follows one block from the differencing image into the base: read through the chain, merged
// while the VM exists, read again, and at last read from the base file alone.
TEST_F(VmmDrvVD, ReadsThroughTheChainAndMergesLikeTheLibrary)
{
    TestVM vm;
    vm.construct = [this](PUVM, PVM pVM) {
        configure(pVM, "ahci", false, true);
        return VINF_SUCCESS;
    };
    ASSERT_EQ(VINF_SUCCESS, vm.create(2));
    PUVM pUVM = VMR3GetUVM(vm.pVM);
    PDMIMEDIA *pMedia = media(pUVM, "ahci");
    ASSERT_NE(nullptr, pMedia);
    EXPECT_EQ(kcbDisk, pMedia->pfnGetSize(pMedia));
    // The differencing image holds nothing at 0, so the read falls through to the base. At 4096
    // the differencing image answers.
    EXPECT_EQ("BBBB", readAt(pMedia, 0));
    EXPECT_EQ("DDDD", readAt(pMedia, 4096));
    PPDMIBASE pVd = nullptr;
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryDriverOnLun(pUVM, "ahci", 0, 0, "VD", &pVd));
    // The interface found at the top of the LUN is the very one VD offers, so Block hands it on
    // and does not wrap it.
    EXPECT_EQ(pMedia, PDMIBASE_QUERY_INTERFACE<PDMIMEDIA>(pVd, PDMIMEDIA_IID));

    // The online merge: the differencing image goes into the base and is deleted.
    static unsigned s_uLastPercent = 0;
    // The callback is a plain function pointer and cannot capture, so the percentage is kept in a
    // static variable.
    EXPECT_EQ(VINF_SUCCESS, pMedia->pfnMerge(pMedia, [](void *, unsigned uPercent) {
        s_uLastPercent = uPercent;
        return VINF_SUCCESS;
    }, nullptr));
    EXPECT_EQ(100u, s_uLastPercent);
    // access returns 0 for a file that exists: the base is still there, the differencing image is
    // not.
    EXPECT_EQ(0, access(base.c_str(), F_OK));
    EXPECT_NE(0, access(diff.c_str(), F_OK));
    EXPECT_EQ("DDDD", readAt(pMedia, 4096));
    // A second merge has nothing left to work on and is refused as an invalid state.
    EXPECT_EQ(VERR_INVALID_STATE, pMedia->pfnMerge(pMedia, nullptr, nullptr));
    // The VM has to let go of the base before it is opened below. Clearing the pointer afterwards
    // keeps the destroyed VM from being used again.
    ASSERT_EQ(VINF_SUCCESS, VMR3Destroy(vm.pVM));
    vm.pVM = nullptr;

    // The base alone now holds both blocks.
    PVDISK pDisk = nullptr;
    ASSERT_EQ(VINF_SUCCESS, VDCreate(nullptr, VDTYPE_HDD, &pDisk));
    // Opened without the differencing image, so 'D' at 4096 can only come from the merged base.
    ASSERT_EQ(VINF_SUCCESS, VDOpen(pDisk, "QDI", base.c_str(), VD_OPEN_FLAGS_READONLY, nullptr));
    char ab[4];
    ASSERT_EQ(VINF_SUCCESS, VDRead(pDisk, 4096, ab, sizeof(ab)));
    EXPECT_EQ("DDDD", std::string(ab, 4));
    VDDestroy(pDisk);
}

// Covers three outcomes in turn: a merge refused at the start, one stopped by its callback, and
// one whose callback complains only at the end.
TEST_F(VmmDrvVD, ACancelledOrFailedMergeLeavesTheChainUsable)
{
    // A read-only chain cannot take the merge: it fails and nothing changes.
    {
        TestVM vm;
        vm.construct = [this](PUVM, PVM pVM) {
            configure(pVM, "ahci", false, true);
            // Added to the Config node of VD that configure has just made, so the images are
            // marked for merging and read-only at once.
            return CFGMR3InsertInteger(CFGMR3GetChild(CFGMR3GetRoot(pVM), "Devices/ahci/0/LUN#0/AttachedDriver/Config"),
                                       "ReadOnly", 1);
        };
        ASSERT_EQ(VINF_SUCCESS, vm.create(1));
        PDMIMEDIA *pMedia = media(VMR3GetUVM(vm.pVM), "ahci");
        ASSERT_NE(nullptr, pMedia);
        EXPECT_EQ(VERR_VD_IMAGE_READ_ONLY, pMedia->pfnMerge(pMedia, nullptr, nullptr));
        EXPECT_EQ("DDDD", readAt(pMedia, 4096));
    }
    // Checked after the block has ended and its VM is gone. The file has to survive for the second
    // VM, which opens the same chain.
    EXPECT_EQ(0, access(diff.c_str(), F_OK));

    TestVM vm;
    vm.construct = [this](PUVM, PVM pVM) {
        configure(pVM, "ahci", false, true);
        return VINF_SUCCESS;
    };
    ASSERT_EQ(VINF_SUCCESS, vm.create(1));
    PDMIMEDIA *pMedia = media(VMR3GetUVM(vm.pVM), "ahci");
    ASSERT_NE(nullptr, pMedia);

    // The caller's progress fails (its progress object was cancelled) while data is copied.
    static unsigned s_cCalls;
    // Set on each run, because a static variable keeps its count if the test is repeated in one
    // process.
    s_cCalls = 0;
    // The status the callback returns comes back as the result of the merge.
    EXPECT_EQ(VERR_GENERAL_FAILURE, pMedia->pfnMerge(pMedia, [](void *, unsigned) {
        s_cCalls++;
        return VERR_GENERAL_FAILURE;
    }, nullptr));
    EXPECT_EQ(1u, s_cCalls);   // stopped at the first report
    EXPECT_EQ(0, access(diff.c_str(), F_OK));
    EXPECT_EQ("BBBB", readAt(pMedia, 0));
    EXPECT_EQ("DDDD", readAt(pMedia, 4096));
    char ab[4] = {'N', 'N', 'N', 'N'};
    // Bytes at 8192 were in neither image so far. Writing them shows that the chain still takes
    // writes after the stopped merge, and the read further down that the next merge keeps them.
    EXPECT_EQ(VINF_SUCCESS, pMedia->pfnWrite(pMedia, 8192, ab, sizeof(ab)));

    // Asked again, the merge runs; a failure reported only at completion does not undo it.
    EXPECT_EQ(VINF_SUCCESS, pMedia->pfnMerge(pMedia, [](void *, unsigned uPercent) {
        // Succeeds for every report below 100 and fails at 100, when the data has already been
        // moved. The merge still returns success and the differencing image is gone.
        return uPercent >= 100 ? VERR_GENERAL_FAILURE : VINF_SUCCESS;
    }, nullptr));
    EXPECT_NE(0, access(diff.c_str(), F_OK));
    EXPECT_EQ("DDDD", readAt(pMedia, 4096));
    EXPECT_EQ("NNNN", readAt(pMedia, 8192));
    EXPECT_EQ(VERR_INVALID_STATE, pMedia->pfnMerge(pMedia, nullptr, nullptr));   // nothing marked any more
}

// Walks one removable unit through mounted, locked, unmounted and mounted again, then contrasts it
// with a fixed disk and with an image that does not exist.
TEST_F(VmmDrvVD, RemovableMediaMountAndUnmount)
{
    TestVM vm;
    vm.construct = [this](PUVM, PVM pVM) {
        configure(pVM, "i82078", true, false);
        return VINF_SUCCESS;
    };
    ASSERT_EQ(VINF_SUCCESS, vm.create(1));
    PUVM pUVM = VMR3GetUVM(vm.pVM);
    PPDMIBASE pBase = nullptr;
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryLun(pUVM, "i82078", 0, 0, &pBase));
    auto *pMount = PDMIBASE_QUERY_INTERFACE<PDMIMOUNT>(pBase, PDMIMOUNT_IID);
    ASSERT_NE(nullptr, pMount);
    // Mounted without a call to pfnMount, as the configuration already names the images. Mounting
    // again is therefore refused.
    EXPECT_TRUE(pMount->pfnIsMounted(pMount));
    EXPECT_EQ(VERR_PDM_MEDIA_MOUNTED, pMount->pfnMount(pMount));

    ASSERT_EQ(VINF_SUCCESS, pMount->pfnLock(pMount));
    // The steps share one mount and depend on their order: the lock stops the plain unmount, force
    // overrides the lock, and the third finds nothing left to unmount even with force.
    struct Step { bool fForce; int rc; bool fMounted; } const steps[] = {
        {false, VERR_PDM_MEDIA_LOCKED, true},
        {true, VINF_SUCCESS, false},
        {true, VERR_PDM_MEDIA_NOT_MOUNTED, false},
    };
    for (const auto &step : steps)
    {
        EXPECT_EQ(step.rc, pMount->pfnUnmount(pMount, step.fForce, true));
        EXPECT_EQ(step.fMounted, pMount->pfnIsMounted(pMount));
    }
    // With the medium out, the LUN no longer leads to a media interface; after pfnMount it does
    // again.
    EXPECT_EQ(nullptr, media(pUVM, "i82078"));
    EXPECT_EQ(VINF_SUCCESS, pMount->pfnMount(pMount));
    PDMIMEDIA *pMedia = media(pUVM, "i82078");
    ASSERT_NE(nullptr, pMedia);
    EXPECT_EQ("BBBB", readAt(pMedia, 0));

    ASSERT_EQ(VINF_SUCCESS, VMR3Destroy(vm.pVM));   // closes the images
    vm.pVM = nullptr;

    // A fixed disk offers no mounting; "ReadOnly" opens the chain read-only.
    TestVM fixed;
    fixed.construct = [this](PUVM, PVM pVM) {
        configure(pVM, "piix3ide", false, false);
        // Goes to the Config node of the VD driver, not to that of Block above it.
        return CFGMR3InsertInteger(CFGMR3GetChild(CFGMR3GetRoot(pVM), "Devices/piix3ide/0/LUN#0/AttachedDriver/Config"),
                                   "ReadOnly", 1);
    };
    ASSERT_EQ(VINF_SUCCESS, fixed.create(1));
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryLun(VMR3GetUVM(fixed.pVM), "piix3ide", 0, 0, &pBase));
    // Mountable was 0 here, so the same Block driver does not offer the mount interface.
    EXPECT_EQ(nullptr, PDMIBASE_QUERY_INTERFACE<PDMIMOUNT>(pBase, PDMIMOUNT_IID));
    pMedia = media(VMR3GetUVM(fixed.pVM), "piix3ide");
    ASSERT_NE(nullptr, pMedia);
    EXPECT_TRUE(pMedia->pfnIsReadOnly(pMedia));
    char ab[4] = {};
    EXPECT_NE(VINF_SUCCESS, pMedia->pfnWrite(pMedia, 0, ab, sizeof(ab)));

    // A missing image fails construction with a VM error naming it.
    TestVM missing;
    missing.construct = [this](PUVM, PVM pVM) {
        configure(pVM, "ahci", false, false);
        PCFGMNODE pVd = CFGMR3GetChild(CFGMR3GetRoot(pVM), "Devices/ahci/0/LUN#0/AttachedDriver/Config");
        // configure has already set a Path, so the old value is taken out before the new one goes
        // in.
        CFGMR3RemoveValue(pVd, "Path");
        return CFGMR3InsertString(pVd, "Path", (base + ".missing").c_str());
    };
    // Failure codes are negative, so this expects some failure without tying the test to one code.
    EXPECT_GT(0, missing.create(1));
    // Stops the test here, since the next line reads the first element.
    ASSERT_FALSE(missing.errors.empty());
    EXPECT_NE(std::string::npos, missing.errors[0].find(".missing"));
}

} // namespace

namespace {

// Keeps one VM through a whole life of a medium: transfers, a refused and a granted ejection, a
// new mount, and a change of the driver chain. The change counter and the status log carry over
// from step to step, so the order matters.
TEST_F(VmmDrvVD, DevicesLightUpEjectAndTellTheStatusDriver)
{
    TestVM vm;
    vm.construct = [this](PUVM, PVM pVM) {
        configure(pVM, "i82078", true, false);
        addStatus(pVM, "i82078");
        PCFGMNODE pLun = nullptr;   // a unit without removable media
        CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/piix3ide/0/LUN#0", &pLun);
        return CFGMR3InsertString(pLun, "Driver", "null");
    };
    ASSERT_EQ(VINF_SUCCESS, vm.create(1));
    // Both pointers are set while the VM is created and are followed below without further checks.
    ASSERT_NE(nullptr, g_pStatus);
    ASSERT_NE(nullptr, g_pStatus->pLed0);
    bool fPresent = false;
    uint32_t cChanges = 0;
    ASSERT_EQ(VINF_SUCCESS, VMMTestMediumState(vm.pVM, "i82078", 0, 0, &fPresent, &cChanges));
    EXPECT_TRUE(fPresent);
    // The medium present from the start counts as the first change; the ejection makes it 2 and
    // the new mount 3.
    EXPECT_EQ(1u, cChanges);

    // The guest's transfers light the unit; the light stays asserted until it is read.
    char ab[4] = {'W', 'W', 'W', 'W'};
    // Confirms a dark light before the first transfer, so the bit read next can only come from
    // that transfer.
    EXPECT_EQ(0u, readLed(g_pStatus->pLed0));
    ASSERT_EQ(VINF_SUCCESS, VMMTestGuestIo(vm.pVM, "i82078", 0, 0, true, 0, ab, sizeof(ab)));
    // The write has returned by now, so the bit is seen because it stays asserted. The read after
    // it finds 0, as this one cleared it.
    EXPECT_EQ(PDMLED_WRITING, readLed(g_pStatus->pLed0));
    EXPECT_EQ(0u, readLed(g_pStatus->pLed0));
    // The flag before the offset is false for a read and true for a write. Offset 4096 lies in the
    // differencing image, hence 'D'.
    ASSERT_EQ(VINF_SUCCESS, VMMTestGuestIo(vm.pVM, "i82078", 0, 0, false, 4096, ab, sizeof(ab)));
    EXPECT_EQ("DDDD", std::string(ab, 4));
    EXPECT_EQ(PDMLED_READING, readLed(g_pStatus->pLed0));

    // A guest-locked medium is not ejected; an unlocked one is, and the status driver hears of it.
    PPDMIBASE pBase = nullptr;
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryLun(VMR3GetUVM(vm.pVM), "i82078", 0, 0, &pBase));
    auto *pMount = PDMIBASE_QUERY_INTERFACE<PDMIMOUNT>(pBase, PDMIMOUNT_IID);
    ASSERT_NE(nullptr, pMount);
    pMount->pfnLock(pMount);
    EXPECT_EQ(VERR_PDM_MEDIA_LOCKED, VMMTestGuestEject(vm.pVM, "i82078", 0, 0));
    // A refused ejection must not reach the status driver.
    EXPECT_TRUE(takeStatusLog().empty());
    pMount->pfnUnlock(pMount);
    EXPECT_EQ(VINF_SUCCESS, VMMTestGuestEject(vm.pVM, "i82078", 0, 0));
    EXPECT_EQ((std::vector<std::string>{"ejected 0"}), takeStatusLog());
    ASSERT_EQ(VINF_SUCCESS, VMMTestMediumState(vm.pVM, "i82078", 0, 0, &fPresent, &cChanges));
    EXPECT_FALSE(fPresent);
    EXPECT_EQ(2u, cChanges);
    // The unit itself stays after the ejection: transfers and a second ejection fail for want of a
    // medium, not of a device.
    EXPECT_EQ(VERR_PDM_MEDIA_NOT_MOUNTED, VMMTestGuestIo(vm.pVM, "i82078", 0, 0, false, 0, ab, sizeof(ab)));
    EXPECT_EQ(VERR_PDM_MEDIA_NOT_MOUNTED, VMMTestGuestEject(vm.pVM, "i82078", 0, 0));
    ASSERT_EQ(VINF_SUCCESS, pMount->pfnMount(pMount));
    ASSERT_EQ(VINF_SUCCESS, VMMTestMediumState(vm.pVM, "i82078", 0, 0, &fPresent, &cChanges));
    EXPECT_TRUE(fPresent);
    EXPECT_EQ(3u, cChanges);

    // A run-time change of the unit's chain is a unit change for the status driver.
    ASSERT_EQ(VINF_SUCCESS, PDMR3DeviceDetach(VMR3GetUVM(vm.pVM), "i82078", 0, 0, 0));
    ASSERT_EQ(VINF_SUCCESS, PDMR3DeviceAttach(VMR3GetUVM(vm.pVM), "i82078", 0, 0, 0, nullptr));
    // One entry for the detach and one for the attach, both for unit 0.
    EXPECT_EQ((std::vector<std::string>{"unit 0", "unit 0"}), takeStatusLog());

    // A unit without removable media cannot be ejected; an unknown unit or device is reported as such.
    EXPECT_EQ(VERR_NOT_SUPPORTED, VMMTestGuestEject(vm.pVM, "piix3ide", 0, 0));
    EXPECT_EQ(VERR_PDM_NO_DRIVER_ATTACHED_TO_LUN, VMMTestGuestEject(vm.pVM, "piix3ide", 0, 1));
    EXPECT_EQ(VERR_PDM_DEVICE_NOT_FOUND, VMMTestGuestEject(vm.pVM, "ahci", 0, 0));
}

// Plain files stand in for the host's drives, so their contents can be checked from outside after
// each VM has closed them.
TEST_F(VmmDrvVD, HostDrivesReadTheHostDeviceAndEject)
{
    const std::string dvd = ::testing::TempDir() + "quilvmm-hostdvd-" + std::to_string(getpid());
    const std::string floppy = ::testing::TempDir() + "quilvmm-hostfd-" + std::to_string(getpid());
    // The stream is a temporary that closes at the end of the statement, so the contents are
    // written out before a VM opens the file.
    std::ofstream(dvd) << std::string(2048, 'C');
    std::ofstream(floppy) << std::string(1024, 'F');

    auto hostDrive = [](PVM pVM, const char *pszDevice, const char *pszDriver, const std::string &path) {
        PCFGMNODE pLun = nullptr, pCfg = nullptr;
        CFGMR3InsertNode(CFGMR3GetRoot(pVM), (std::string("Devices/") + pszDevice + "/0/LUN#0").c_str(), &pLun);
        CFGMR3InsertString(pLun, "Driver", pszDriver);
        CFGMR3InsertNode(pLun, "Config", &pCfg);
        CFGMR3InsertString(pCfg, "Path", path.c_str());
        // Returned so that a caller can add further values, such as "Passthrough", to the same
        // Config node.
        return pCfg;
    };
    {
        TestVM vm;
        vm.construct = [&](PUVM, PVM pVM) {
            hostDrive(pVM, "ahci", "HostDVD", dvd);
            addStatus(pVM, "ahci");
            hostDrive(pVM, "i82078", "HostFloppy", floppy);
            return VINF_SUCCESS;
        };
        ASSERT_EQ(VINF_SUCCESS, vm.create(1));
        char ab[4] = {};
        // 2044 + 4 is 2048, so this reads the last four bytes of the file.
        ASSERT_EQ(VINF_SUCCESS, VMMTestGuestIo(vm.pVM, "ahci", 0, 0, false, 2044, ab, sizeof(ab)));
        EXPECT_EQ("CCCC", std::string(ab, 4));
        // This drive has no "Passthrough" value in its configuration, and the write is refused as
        // protected.
        EXPECT_EQ(VERR_WRITE_PROTECT, VMMTestGuestIo(vm.pVM, "ahci", 0, 0, true, 0, ab, sizeof(ab)));
        std::memcpy(ab, "wxyz", 4);
        ASSERT_EQ(VINF_SUCCESS, VMMTestGuestIo(vm.pVM, "i82078", 0, 0, true, 8, ab, sizeof(ab)));

        EXPECT_EQ(VINF_SUCCESS, VMMTestGuestEject(vm.pVM, "ahci", 0, 0));
        EXPECT_EQ((std::vector<std::string>{"ejected 0"}), takeStatusLog());
        EXPECT_EQ(VERR_PDM_MEDIA_NOT_MOUNTED, VMMTestGuestIo(vm.pVM, "ahci", 0, 0, false, 0, ab, sizeof(ab)));
        PPDMIBASE pBase = nullptr;
        ASSERT_EQ(VINF_SUCCESS, PDMR3QueryLun(VMR3GetUVM(vm.pVM), "ahci", 0, 0, &pBase));
        auto *pMount = PDMIBASE_QUERY_INTERFACE<PDMIMOUNT>(pBase, PDMIMOUNT_IID);
        ASSERT_NE(nullptr, pMount);
        EXPECT_EQ(VINF_SUCCESS, pMount->pfnMount(pMount));
        bool fPresent = false;
        uint32_t cChanges = 0;
        ASSERT_EQ(VINF_SUCCESS, VMMTestMediumState(vm.pVM, "ahci", 0, 0, &fPresent, &cChanges));
        EXPECT_TRUE(fPresent);
        // Present at the start, ejected, mounted again: three changes.
        EXPECT_EQ(3u, cChanges);
    }
    std::ifstream in(floppy);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The VM is gone by now. The four bytes written at offset 8 follow eight untouched ones, and
    // the rest is still 'F'.
    EXPECT_EQ("FFFFFFFFwxyzFFFF", content.substr(0, 16));

    // A DVD is written only with pass-through.
    for (bool fPassthrough : {false, true})
    {
        SCOPED_TRACE(fPassthrough);
        TestVM vm;
        vm.construct = [&](PUVM, PVM pVM) {
            return CFGMR3InsertInteger(hostDrive(pVM, "ahci", "HostDVD", dvd), "Passthrough", fPassthrough);
        };
        ASSERT_EQ(VINF_SUCCESS, vm.create(1));
        char ab[4] = {'b', 'u', 'r', 'n'};
        EXPECT_EQ(fPassthrough ? VINF_SUCCESS : VERR_WRITE_PROTECT,
                  VMMTestGuestIo(vm.pVM, "ahci", 0, 0, true, 0, ab, sizeof(ab)));
    }
    std::ifstream inDvd(dvd);
    std::string dvdContent((std::istreambuf_iterator<char>(inDvd)), std::istreambuf_iterator<char>());
    // Only the run with pass-through wrote its four bytes; the bytes after them are unchanged.
    EXPECT_EQ("burnCCCC", dvdContent.substr(0, 8));

    // A drive that cannot be opened starts empty; a floppy takes no "Passthrough".
    {
        TestVM vm;
        vm.construct = [&](PUVM, PVM pVM) {
            hostDrive(pVM, "ahci", "HostDVD", dvd + ".none");
            return VINF_SUCCESS;
        };
        ASSERT_EQ(VINF_SUCCESS, vm.create(1));
        // Starts as true, so the false expected below has to come from the query.
        bool fPresent = true;
        uint32_t cChanges = 0;
        ASSERT_EQ(VINF_SUCCESS, VMMTestMediumState(vm.pVM, "ahci", 0, 0, &fPresent, &cChanges));
        EXPECT_FALSE(fPresent);
    }
    TestVM bad;
    bad.construct = [&](PUVM, PVM pVM) {
        CFGMR3InsertInteger(hostDrive(pVM, "i82078", "HostFloppy", floppy), "Passthrough", 1);
        return VINF_SUCCESS;
    };
    // The value is refused because the floppy driver does not know it, even though it sits in an
    // otherwise valid configuration.
    EXPECT_EQ(VERR_PDM_DRVINS_UNKNOWN_CFG_VALUES, bad.create(1));
    std::remove(dvd.c_str());
    std::remove(floppy.c_str());
}

} // namespace
