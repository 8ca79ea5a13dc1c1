// The "Block" and "VD" drivers on real QDI images: reads through the chain, the merge, and
// mounting of removable media.
#include "vmm-test-util.h"

#include <vmm/pdm.h>
#include <vmm/pdmdrv.h>

#include <ddu/vd.h>

#include <unistd.h>

#include <vector>

namespace {

constexpr uint64_t kcbDisk = 4 << 20;

class VmmDrvVD : public ::testing::Test
{
protected:
    void SetUp() override
    {
        base = ::testing::TempDir() + "quilvmm-base-" + std::to_string(getpid()) + ".qdi";
        diff = ::testing::TempDir() + "quilvmm-diff-" + std::to_string(getpid()) + ".qdi";
        std::remove(base.c_str());
        std::remove(diff.c_str());
        // A base holding 'B' at 0 and a differencing image holding 'D' at 4096.
        PVDISK pDisk = nullptr;
        ASSERT_EQ(VINF_SUCCESS, VDCreate(nullptr, VDTYPE_HDD, &pDisk));
        ASSERT_EQ(VINF_SUCCESS, VDCreateBase(pDisk, "QDI", base.c_str(), kcbDisk, VD_IMAGE_FLAGS_NONE, nullptr,
                                             nullptr, nullptr, nullptr, 0, nullptr, nullptr));
        std::vector<char> block(4096, 'B');
        ASSERT_EQ(VINF_SUCCESS, VDWrite(pDisk, 0, block.data(), block.size()));
        ASSERT_EQ(VINF_SUCCESS, VDCreateDiff(pDisk, "QDI", diff.c_str(), VD_IMAGE_FLAGS_NONE, nullptr, nullptr,
                                             nullptr, 0, nullptr, nullptr));
        block.assign(4096, 'D');
        ASSERT_EQ(VINF_SUCCESS, VDWrite(pDisk, 4096, block.data(), block.size()));
        VDDestroy(pDisk);
    }
    void TearDown() override
    {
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
        CFGMR3InsertInteger(pNode, "Removable", fRemovable);
        CFGMR3InsertNode(pLun, "AttachedDriver", &pNode);
        CFGMR3InsertString(pNode, "Driver", "VD");
        CFGMR3InsertNode(pNode, "Config", &pVd);
        CFGMR3InsertString(pVd, "Path", diff.c_str());
        CFGMR3InsertString(pVd, "Format", "QDI");
        CFGMR3InsertNode(pVd, "Parent", &pParent);
        CFGMR3InsertString(pParent, "Path", base.c_str());
        CFGMR3InsertString(pParent, "Format", "QDI");
        if (fMerge)
        {
            CFGMR3InsertInteger(pVd, "MergeSource", 1);
            CFGMR3InsertInteger(pParent, "MergeTarget", 1);
        }
    }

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
        if (pMedia->pfnRead(pMedia, off, ab, sizeof(ab)) != VINF_SUCCESS)
            return "error";
        return std::string(ab, sizeof(ab));
    }

    std::string base, diff;
};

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
    EXPECT_EQ("BBBB", readAt(pMedia, 0));
    EXPECT_EQ("DDDD", readAt(pMedia, 4096));
    PPDMIBASE pVd = nullptr;
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryDriverOnLun(pUVM, "ahci", 0, 0, "VD", &pVd));
    EXPECT_EQ(pMedia, PDMIBASE_QUERY_INTERFACE<PDMIMEDIA>(pVd, PDMIMEDIA_IID));

    // The online merge: the differencing image goes into the base and is deleted.
    static unsigned s_uLastPercent = 0;
    EXPECT_EQ(VINF_SUCCESS, pMedia->pfnMerge(pMedia, [](void *, unsigned uPercent) {
        s_uLastPercent = uPercent;
        return VINF_SUCCESS;
    }, nullptr));
    EXPECT_EQ(100u, s_uLastPercent);
    EXPECT_EQ(0, access(base.c_str(), F_OK));
    EXPECT_NE(0, access(diff.c_str(), F_OK));
    EXPECT_EQ("DDDD", readAt(pMedia, 4096));
    EXPECT_EQ(VERR_INVALID_STATE, pMedia->pfnMerge(pMedia, nullptr, nullptr));
    ASSERT_EQ(VINF_SUCCESS, VMR3Destroy(vm.pVM));
    vm.pVM = nullptr;

    // The base alone now holds both blocks.
    PVDISK pDisk = nullptr;
    ASSERT_EQ(VINF_SUCCESS, VDCreate(nullptr, VDTYPE_HDD, &pDisk));
    ASSERT_EQ(VINF_SUCCESS, VDOpen(pDisk, "QDI", base.c_str(), VD_OPEN_FLAGS_READONLY, nullptr));
    char ab[4];
    ASSERT_EQ(VINF_SUCCESS, VDRead(pDisk, 4096, ab, sizeof(ab)));
    EXPECT_EQ("DDDD", std::string(ab, 4));
    VDDestroy(pDisk);
}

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
    EXPECT_TRUE(pMount->pfnIsMounted(pMount));
    EXPECT_EQ(VERR_PDM_MEDIA_MOUNTED, pMount->pfnMount(pMount));

    ASSERT_EQ(VINF_SUCCESS, pMount->pfnLock(pMount));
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
        return CFGMR3InsertInteger(CFGMR3GetChild(CFGMR3GetRoot(pVM), "Devices/piix3ide/0/LUN#0/AttachedDriver/Config"),
                                   "ReadOnly", 1);
    };
    ASSERT_EQ(VINF_SUCCESS, fixed.create(1));
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryLun(VMR3GetUVM(fixed.pVM), "piix3ide", 0, 0, &pBase));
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
        CFGMR3RemoveValue(pVd, "Path");
        return CFGMR3InsertString(pVd, "Path", (base + ".missing").c_str());
    };
    EXPECT_GT(0, missing.create(1));
    ASSERT_FALSE(missing.errors.empty());
    EXPECT_NE(std::string::npos, missing.errors[0].find(".missing"));
}

} // namespace
