// Saved-state units of a VM, saving (live and stopped), restoring, cancelling and streams.
#include "vmm-test-util.h"
#include "block-stream.h"

#include <vmm/pdm.h>
#include <vmm/pdmdrv.h>
#include <vmm/pgm.h>
#include <vmm/ssmunit.h>
#include <vmm/vmm-testhooks.h>
#include <vmm/vmsave.h>

#include <rt/file.h>
#include <rt/path.h>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>

namespace {

// These tests drive the saved-state code end to end against a fresh monitor process state. The
// fixture registers a driver module and names a temporary file, each test builds its VMs through
// createVM, adds its own units, saves or teleports, and then checks the status, the state changes,
// the file and the restored RAM. The unit callbacks receive their object through the pvUser
// pointer and share results with the test through its fields, while the driver's callbacks use the
// global atomics. Units have to be registered before the save or load that is meant to call them.
// Helper threads are joined before their results are read.
constexpr uint64_t kRamSize = 16 * 1024 * 1024;

// ---- a driver whose unit is registered through the driver helpers ----

std::atomic<uint32_t> g_drvSaved{0};
std::atomic<uint32_t> g_drvLoaded{0};
// Holds the status of the constructor's repeated registration, because the constructor itself has
// to succeed for the VM to be created.
std::atomic<int> g_drvSecondRegistration{0};

int ssmDrvSave(PPDMDRVINS, void *pSSM)
{
    return SSMR3PutU32(static_cast<PSSMHANDLE>(pSSM), g_drvSaved);
}

// The value is read before the version and pass are checked, and it is stored even on failure, so
// a failed read leaves 0 in g_drvLoaded unless the call wrote something. Version 3 has to match
// the number given at registration, and the final pass is the only one this driver saves in.
int ssmDrvLoad(PPDMDRVINS, void *pSSM, uint32_t uVersion, uint32_t uPass)
{
    uint32_t u32 = 0;
    int rc = SSMR3GetU32(static_cast<PSSMHANDLE>(pSSM), &u32);
    if (RT_SUCCESS(rc) && (uVersion != 3 || uPass != SSM_PASS_FINAL))
        rc = VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION;
    g_drvLoaded = u32;
    return rc;
}

int ssmDrvConstruct(PPDMDRVINS pDrvIns, PCFGMNODE, uint32_t)
{
    int rc = pDrvIns->pHlpR3->pfnSSMRegister(pDrvIns, 3, 4, ssmDrvSave, ssmDrvLoad);
    // Same name and instance as the line before, so this one has to be refused. Returning its
    // status would fail the construction and with it every test using createVM.
    g_drvSecondRegistration = pDrvIns->pHlpR3->pfnSSMRegister(pDrvIns, 3, 4, ssmDrvSave, ssmDrvLoad);
    return rc;
}

PDMDRVREG makeSsmDrvReg()
{
    // Value initialisation leaves every callback that is not set below null.
    PDMDRVREG reg{};
    reg.u32Version = PDM_DRVREG_VERSION;
    std::strcpy(reg.szName, "SsmDrv");
    reg.pszDescription = "Driver with a saved-state unit.";
    reg.cMaxInstances = UINT32_MAX;
    reg.pfnConstruct = ssmDrvConstruct;
    reg.u32VersionEnd = PDM_DRVREG_VERSION;
    return reg;
}
const PDMDRVREG g_ssmDrvReg = makeSsmDrvReg();

// ---- an external unit with every item type ----

struct ConsoleUnit
{
    enum class Load { All, LeaveSome, SkipToEnd, CfgError, Cancel, ProbePastEnd };
    PVM pVM = nullptr;
    Load enmLoad = Load::All;
    uint32_t u32 = 0;
    int32_t s32 = 0;
    uint64_t u64 = 0;
    bool f = false;
    char szStr[32] = "";
    uint8_t abMem[3000] = {};
    uint32_t cLoads = 0;

    void fill()
    {
        u32 = 0xfeedf00d;
        s32 = -42;
        u64 = UINT64_C(0x0123456789abcdef);
        f = true;
        std::strcpy(szStr, "shared");
        for (size_t i = 0; i < sizeof(abMem); i++)
            abMem[i] = static_cast<uint8_t>(i * 7);
    }

    // The order and types here are the unit's format, and loadExec has to read them back in the
    // same sequence. A field added here without a matching read leaves data over, which fails the
    // load.
    static void saveExec(PSSMHANDLE pSSM, void *pvUser)
    {
        auto p = static_cast<ConsoleUnit *>(pvUser);
        SSMR3PutU32(pSSM, p->u32);
        SSMR3PutS32(pSSM, p->s32);
        SSMR3PutU64(pSSM, p->u64);
        SSMR3PutBool(pSSM, p->f);
        SSMR3PutStrZ(pSSM, p->szStr);
        SSMR3PutMem(pSSM, p->abMem, sizeof(p->abMem));
    }

    static int loadExec(PSSMHANDLE pSSM, void *pvUser, uint32_t uVersion, uint32_t)
    {
        auto p = static_cast<ConsoleUnit *>(pvUser);
        p->cLoads++;
        // Just the upper half is compared, so any minor version is accepted: 0x00010001 >> 16 is 1
        // and passes, while 0x00020000 >> 16 is 2 and is refused.
        if (uVersion >> 16 != 1)
            return VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION;
        switch (p->enmLoad)
        {
            case Load::SkipToEnd:
                return SSMR3SkipToEndOfUnit(pSSM);
            case Load::CfgError:
                // The formatted text reaches the VM's error list as "folder count 7 differs",
                // which the dispatch test looks for. Returning the call's own status makes the
                // load fail with it.
                return SSMR3SetCfgError(pSSM, __FILE__, __LINE__, __func__, "folder count %u differs", 7u);
            case Load::Cancel:
                // Joining before the first read makes sure the cancellation has landed, so the
                // reads that follow run on an already cancelled operation.
                std::thread([p] { SSMR3Cancel(p->pVM); }).join();
                break;
            default:
                break;
        }
        // The chain stops at the first failure and keeps that status, so the callback returns the
        // original cause and not a later one.
        int rc = SSMR3GetU32(pSSM, &p->u32);
        if (RT_SUCCESS(rc)) rc = SSMR3GetS32(pSSM, &p->s32);
        if (RT_SUCCESS(rc)) rc = SSMR3GetU64(pSSM, &p->u64);
        if (RT_SUCCESS(rc)) rc = SSMR3GetBool(pSSM, &p->f);
        if (RT_SUCCESS(rc)) rc = SSMR3GetStrZ(pSSM, p->szStr, sizeof(p->szStr));
        // Leaves the first 1000 bytes of abMem as they were, which is why the restore test
        // compares the array from offset 1000 on.
        if (RT_SUCCESS(rc)) rc = SSMR3Skip(pSSM, 1000);
        if (RT_SUCCESS(rc))
            rc = SSMR3GetMem(pSSM, p->abMem + 1000, sizeof(p->abMem) - 1000 - (p->enmLoad == Load::LeaveSome));
        // Optional trailing data that this file does not have.
        uint32_t uOptional = 0;
        // Reading beyond the unit has to report exactly this status, and the load still has to
        // succeed afterwards, so a probe must not spoil the operation. Any other answer is turned
        // into an error to fail the row.
        if (RT_SUCCESS(rc) && p->enmLoad == Load::ProbePastEnd && SSMR3GetU32(pSSM, &uOptional) != VERR_SSM_LOADED_TOO_MUCH)
            rc = VERR_INTERNAL_ERROR;
        return rc;
    }

    // A second object can be registered in the same VM under another name. The instance is fixed
    // at 0, so repeating a name is refused.
    int registerWith(PVM pVM, const char *pszName = "ConsoleData")
    {
        return SSMR3RegisterExternal(pVM, pszName, 0, 0x00010001, 0, nullptr, nullptr, nullptr, nullptr, saveExec,
                                     nullptr, nullptr, loadExec, nullptr, this);
    }
};

// Gives each 8-byte word a value from its page, generation and offset, so misplaced or stale pages
// show up in a comparison. Page 0, generation 1, offset 8 gives 0 ^ 0x100000000 ^ 8 = 0x100000008,
// so even page 0 is not all zero.
void fillPage(uint8_t *pb, uint64_t iPage, uint32_t uGen)
{
    for (size_t i = 0; i < 4096; i += 8)
    {
        uint64_t u = iPage * 0x9e3779b97f4a7c15ULL ^ (uint64_t(uGen) << 32) ^ i;
        std::memcpy(pb + i, &u, 8);
    }
}

/** Guest RAM as one hashable vector. */
std::vector<uint8_t> readRam(PVM pVM)
{
    std::vector<uint8_t> ab(PGMR3PhysGetRamSize(pVM));
    EXPECT_EQ(VINF_SUCCESS, PGMPhysRead(pVM, 0, ab.data(), ab.size()));
    return ab;
}

/** The flags word of a saved-state file's header (bit 1: written by a live save). */
uint32_t headerFlags(const char *pszFile)
{
    // UINT32_MAX stands for a file that can't be opened or is too short, which matches none of the
    // expected flag values.
    uint32_t fFlags = UINT32_MAX;
    if (FILE *pFile = std::fopen(pszFile, "rb"))
    {
        if (std::fseek(pFile, 52, SEEK_SET) != 0 || std::fread(&fFlags, sizeof(fFlags), 1, pFile) != 1)
            fFlags = UINT32_MAX;
        std::fclose(pFile);
    }
    return fFlags;
}

// Takes the recorded changes, so a check covers what happened since the last take. Tests discard
// earlier changes first to start the list at the operation they examine.
std::vector<VMSTATE> newStates(TestVM &vm)
{
    std::vector<VMSTATE> states;
    for (const auto &change : vm.takeChanges())
        states.push_back(change.enmNew);
    return states;
}

class VmmSave : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hooks are process-wide, so leftovers of an earlier test are cleared before the
        // driver module is registered, not after.
        VMMTestReset();
        VMMTestRegisterModule("QuilSsmDrivers", [](const PDMDRVREGCB *pCallbacks, uint32_t) {
            return pCallbacks->pfnRegister(pCallbacks, &g_ssmDrvReg);
        });
        char szTmp[RTPATH_MAX];
        RTPathTemp(szTmp, sizeof(szTmp));
        // The process id keeps test processes running at the same time from sharing a file.
        file = std::string(szTmp) + "/quilvmm-save-" + std::to_string(getpid()) + ".sav";
        // Points into the string member, so that string must not be changed once this is set.
        szFile = file.c_str();
        RTFileDelete(szFile);
    }
    void TearDown() override
    {
        RTFileDelete(szFile);
        VMMTestReset();
    }

    /** A VM with guest RAM and the unit driver on a LUN; `running` powers it on. */
    void createVM(TestVM &vm, bool fRunning, uint64_t cbRam = kRamSize)
    {
        // cbRam is captured by value because the callback is stored in the VM object and outlives
        // this call's parameters.
        vm.construct = [cbRam](PUVM, PVM pVM) {
            PCFGMNODE pRoot = CFGMR3GetRoot(pVM);
            CFGMR3InsertInteger(pRoot, "RamSize", cbRam);
            PCFGMNODE pNode = nullptr;
            CFGMR3InsertNode(pRoot, "PDM/Drivers/Ssm", &pNode);
            // This name has to equal the one registered in SetUp, since that is how the module is
            // found in-process instead of on disk.
            CFGMR3InsertString(pNode, "Path", "QuilSsmDrivers");
            CFGMR3InsertNode(pRoot, "Devices/pcarch/0/LUN#0", &pNode);
            CFGMR3InsertString(pNode, "Driver", "SsmDrv");
            return VINF_SUCCESS;
        };
        // ASSERT_* returns from the enclosing function, which is why this helper returns void.
        ASSERT_EQ(VINF_SUCCESS, vm.create(1));
        if (fRunning)
        {
            ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
        }
        // Drops the creation and power-on changes, so tests see just their own.
        vm.takeChanges();
    }

    std::string file;
    const char *szFile = nullptr;
};

TEST_F(VmmSave, UnitsRegisterFromAnyThreadAndOnlyOnce)
{
    TestVM vm;
    createVM(vm, false);
    // The driver was constructed during createVM, so its second status is already recorded here.
    EXPECT_EQ(VERR_SSM_UNIT_EXISTS, g_drvSecondRegistration.load());
    ConsoleUnit unit;
    int rcThread = VERR_INTERNAL_ERROR;
    std::thread([&] { rcThread = unit.registerWith(vm.pVM); }).join();
    EXPECT_EQ(VINF_SUCCESS, rcThread);
    EXPECT_EQ(VERR_SSM_UNIT_EXISTS, unit.registerWith(vm.pVM));
    EXPECT_EQ(VERR_SSM_UNIT_EXISTS, unit.registerWith(vm.pVM, "SsmDrv"));   // the driver's unit
    // The same name with instance 1 is accepted: a unit is identified by name and instance
    // together. It has no load callback, which is fine as this VM is only saved.
    EXPECT_EQ(VINF_SUCCESS, SSMR3RegisterExternal(vm.pVM, "ConsoleData", 1, 1, 0, nullptr, nullptr, nullptr,
                                                  nullptr, ConsoleUnit::saveExec, nullptr, nullptr, nullptr,
                                                  nullptr, &unit));
    EXPECT_EQ(VERR_SSM_NO_PENDING_OPERATION, SSMR3Cancel(vm.pVM));

    // A detached driver takes its unit along: a later save leaves it out.
    ASSERT_EQ(VINF_SUCCESS, PDMR3DeviceDetach(vm.pUVMRetained, "pcarch", 0, 0, 0));
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    ASSERT_EQ(VINF_SUCCESS, VMR3Suspend(vm.pVM));
    bool fSuspended = false;
    ASSERT_EQ(VINF_SUCCESS, VMR3Save(vm.pVM, szFile, true, nullptr, nullptr, &fSuspended));
    PSSMHANDLE pSSM = nullptr;
    ASSERT_EQ(VINF_SUCCESS, SSMR3Open(szFile, 0, &pSSM));
    // The driver did register this unit, so its absence from the file shows that detaching removed
    // it, while the external unit stayed.
    EXPECT_EQ(VERR_SSM_UNIT_NOT_FOUND, SSMR3Seek(pSSM, "SsmDrv", 0, nullptr));
    EXPECT_EQ(VINF_SUCCESS, SSMR3Seek(pSSM, "ConsoleData", 0, nullptr));
    SSMR3Close(pSSM);
    ASSERT_EQ(VINF_SUCCESS, VMR3Resume(vm.pVM));

    // Still open while running and after power-off, until destruction.
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOff(vm.pVM));
    EXPECT_EQ(VINF_SUCCESS, unit.registerWith(vm.pVM, "Late"));
}

TEST_F(VmmSave, SuspendedVMSavesInOnePassAndRestores)
{
    std::vector<uint8_t> ram;
    ConsoleUnit saved;
    saved.fill();
    {
        TestVM vm;
        createVM(vm, true);
        ASSERT_EQ(VINF_SUCCESS, saved.registerWith(vm.pVM));
        uint8_t abPage[4096];
        // Covers both ends of RAM, two neighbours and one page in between; the last is 16777216 /
        // 4096 - 1 = 4095. The other pages stay unwritten, so the save also meets untouched RAM.
        for (uint64_t iPage : {uint64_t(0), uint64_t(1), uint64_t(77), kRamSize / 4096 - 1})
        {
            fillPage(abPage, iPage, 1);
            ASSERT_EQ(VINF_SUCCESS, PGMPhysWrite(vm.pVM, iPage * 4096, abPage, sizeof(abPage)));
        }
        // Two bytes starting at the last valid address run one byte past the end, so the write has
        // to be refused.
        EXPECT_EQ(VERR_PGM_INVALID_GC_PHYSICAL_ADDRESS, PGMPhysWrite(vm.pVM, kRamSize - 1, abPage, 2));
        ram = readRam(vm.pVM);
        // Set before the save, because the driver's callback reads the global at that moment; the
        // loaded value is compared with it later.
        g_drvSaved = 0x5151;
        ASSERT_EQ(VINF_SUCCESS, VMR3Suspend(vm.pVM));
        vm.takeChanges();
        // Starts as the opposite of the expected result, so the check below proves that the save
        // wrote it.
        bool fSuspended = true;
        std::vector<unsigned> percents;
        // The lambda captures nothing, so it can serve as a plain callback pointer, and the vector
        // travels through pvUser.
        auto pfnProgress = [](PVM, unsigned uPercent, void *pvUser) {
            static_cast<std::vector<unsigned> *>(pvUser)->push_back(uPercent);
            return VINF_SUCCESS;
        };
        ASSERT_EQ(VINF_SUCCESS, VMR3Save(vm.pVM, szFile, false, pfnProgress, &percents, &fSuspended));
        EXPECT_FALSE(fSuspended);
        EXPECT_EQ((std::vector<VMSTATE>{VMSTATE_SAVING, VMSTATE_SUSPENDED}), newStates(vm));
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(0u, percents.front());
        EXPECT_EQ(100u, percents.back());
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(VINF_SUCCESS, VMR3PowerOff(vm.pVM));
    }
    EXPECT_EQ(VINF_SUCCESS, SSMR3ValidateFile(szFile, true));
    EXPECT_EQ(1u, headerFlags(szFile));
    PSSMHANDLE pSSM = nullptr;
    ASSERT_EQ(VINF_SUCCESS, SSMR3Open(szFile, 0, &pSSM));
    uint32_t uVersion = 0;
    EXPECT_EQ(VINF_SUCCESS, SSMR3Seek(pSSM, "ConsoleData", 0, &uVersion));
    EXPECT_EQ(0x00010001u, uVersion);
    uint32_t u32 = 0;
    // Reads just the unit's first item, which works because saveExec writes u32 first.
    EXPECT_EQ(VINF_SUCCESS, SSMR3GetU32(pSSM, &u32));
    EXPECT_EQ(saved.u32, u32);
    SSMR3Close(pSSM);

    TestVM vm;
    createVM(vm, false);
    ConsoleUnit loaded;
    ASSERT_EQ(VINF_SUCCESS, loaded.registerWith(vm.pVM));
    // RAM written before the load is dropped: pages the file lacks read as zero afterwards.
    uint8_t abJunk[4096];
    std::memset(abJunk, 0xa5, sizeof(abJunk));
    ASSERT_EQ(VINF_SUCCESS, PGMPhysWrite(vm.pVM, 5 * 4096, abJunk, sizeof(abJunk)));
    // The target was created but not powered on, and ends up suspended, so the Resume at the end
    // is what starts the guest.
    ASSERT_EQ(VINF_SUCCESS, VMR3LoadFromFile(vm.pVM, szFile, nullptr, nullptr));
    EXPECT_EQ((std::vector<VMSTATE>{VMSTATE_LOADING, VMSTATE_SUSPENDED}), newStates(vm));
    EXPECT_EQ(saved.u32, loaded.u32);
    EXPECT_EQ(saved.s32, loaded.s32);
    EXPECT_EQ(saved.u64, loaded.u64);
    EXPECT_EQ(saved.f, loaded.f);
    EXPECT_STREQ(saved.szStr, loaded.szStr);
    EXPECT_EQ(0, std::memcmp(saved.abMem + 1000, loaded.abMem + 1000, sizeof(saved.abMem) - 1000));
    EXPECT_EQ(0x5151u, g_drvLoaded.load());
    // Page 5 was not written in the first VM, so this comparison would fail if the junk had
    // survived the load.
    EXPECT_TRUE(readRam(vm.pVM) == ram);
    EXPECT_EQ(VINF_SUCCESS, VMR3Resume(vm.pVM));
}

TEST_F(VmmSave, LoadDispatchesUnitsByNameAndInstance)
{
    // The file holds "ConsoleData" and "Extra"; each row registers differently in the new VM.
    {
        TestVM vm;
        createVM(vm, false);
        ConsoleUnit a, b;
        a.fill();
        b.fill();
        ASSERT_EQ(VINF_SUCCESS, a.registerWith(vm.pVM));
        ASSERT_EQ(VINF_SUCCESS, b.registerWith(vm.pVM, "Extra"));
        ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
        ASSERT_EQ(VINF_SUCCESS, VMR3Suspend(vm.pVM));
        bool fSuspended = false;
        ASSERT_EQ(VINF_SUCCESS, VMR3Save(vm.pVM, szFile, false, nullptr, nullptr, &fSuspended));
    }
    struct Row
    {
        const char *pszName;
        bool fExtra;              ///< "Extra" is registered too
        ConsoleUnit::Load enmLoad;
        uint64_t cbRam;
        bool fAlsoMissing;        ///< a unit the file lacks is registered as well
        int rcExpected;
    };
    const Row aRows[] = {
        {"all units, one the file lacks", true, ConsoleUnit::Load::All, kRamSize, true, VINF_SUCCESS},
        {"skip to the end of the unit", true, ConsoleUnit::Load::SkipToEnd, kRamSize, false, VINF_SUCCESS},
        {"probe for data past the end", true, ConsoleUnit::Load::ProbePastEnd, kRamSize, false, VINF_SUCCESS},
        {"a unit nobody registered", false, ConsoleUnit::Load::All, kRamSize, false, VERR_SSM_UNIT_NOT_FOUND},
        {"data left unread", true, ConsoleUnit::Load::LeaveSome, kRamSize, false, VERR_SSM_LOADED_TOO_LITTLE},
        {"configuration error", true, ConsoleUnit::Load::CfgError, kRamSize, false, VERR_SSM_LOAD_CONFIG_MISMATCH},
        {"other RAM size", true, ConsoleUnit::Load::All, kRamSize * 2, false, VERR_SSM_LOAD_CONFIG_MISMATCH},
        {"cancelled from another thread", true, ConsoleUnit::Load::Cancel, kRamSize, false, VERR_SSM_CANCELLED},
    };
    // Every row needs a new VM, since a load changes the VM's state for good, but all rows read
    // the one file saved above.
    for (const Row &row : aRows)
    {
        SCOPED_TRACE(row.pszName);
        TestVM vm;
        createVM(vm, false, row.cbRam);
        ConsoleUnit a, b, missing;
        // Only the "ConsoleData" unit misbehaves. "Extra" loads normally, so the row's status can
        // be traced to a single unit.
        a.enmLoad = row.enmLoad;
        a.pVM = vm.pVM;
        ASSERT_EQ(VINF_SUCCESS, a.registerWith(vm.pVM));
        if (row.fExtra)
        {
            ASSERT_EQ(VINF_SUCCESS, b.registerWith(vm.pVM, "Extra"));
        }
        if (row.fAlsoMissing)
        {
            ASSERT_EQ(VINF_SUCCESS, missing.registerWith(vm.pVM, "NotInFile"));
        }
        EXPECT_EQ(row.rcExpected, VMR3LoadFromFile(vm.pVM, szFile, nullptr, nullptr));
        // A registered unit that the file lacks must not be called, and the load still succeeds
        // without it.
        EXPECT_EQ(0u, missing.cLoads);
        if (RT_SUCCESS(row.rcExpected))
        {
            EXPECT_EQ(VMSTATE_SUSPENDED, VMR3GetState(vm.pVM));
            continue;
        }
        EXPECT_EQ(VMSTATE_LOAD_FAILURE, VMR3GetState(vm.pVM));
        // The RAM size row fails with the same status but not through the unit's message, so it is
        // told apart by its size.
        if (row.rcExpected == VERR_SSM_LOAD_CONFIG_MISMATCH && row.cbRam == kRamSize)
        {
            EXPECT_NE(vm.errors.end(), std::find(vm.errors.begin(), vm.errors.end(), "folder count 7 differs -1844"));
        }
        // A failed load leaves a VM that can still be powered off.
        EXPECT_EQ(VINF_SUCCESS, VMR3PowerOff(vm.pVM));
        EXPECT_EQ(VMSTATE_OFF, VMR3GetState(vm.pVM));
    }
}

/**
 * A request on the emulation thread that rewrites some pages while the VM runs: pages of a set
 * of 256 spread over the whole RAM, so that a live pass after the first stays short and the save
 * needs no more than a few of them.
 */
struct Dirtier
{
    static constexpr uint64_t kcSetPages = 256;

    PVM pVM;
    std::atomic<bool> fStop{false};
    std::atomic<uint32_t> cWrites{0};
    std::thread thread;

    // The state check is essential: requests can still arrive once the VM is suspended, and a
    // write then would make RAM differ from what the save recorded. cWrites rises once per
    // finished round and not per page.
    static int dirtyOnEmt(Dirtier *pThis, uint32_t uGen)
    {
        VMSTATE enmState = VMR3GetState(pThis->pVM);
        if (enmState != VMSTATE_RUNNING && enmState != VMSTATE_RUNNING_LS)
            return VINF_SUCCESS;
        uint8_t abPage[4096];
        for (uint64_t i = 0; i < 32; i++)
        {
            // With 4096 pages in RAM the factor is 4096 / 256 = 16. Generation 2 gives 74 * 16 =
            // 1184 for i = 0 and 175 * 16 = 2800 for i = 1. As 101 is odd, the 32 pages of a round
            // are distinct, and the highest possible one is 255 * 16 = 4080.
            uint64_t iPage = (uGen * 37 + i * 101) % kcSetPages * (kRamSize / 4096 / kcSetPages);
            fillPage(abPage, iPage, uGen);
            PGMPhysWrite(pThis->pVM, iPage * 4096, abPage, sizeof(abPage));
        }
        pThis->cWrites++;
        return VINF_SUCCESS;
    }

    explicit Dirtier(PVM pVMArg) : pVM(pVMArg)
    {
        thread = std::thread([this] {
            // Generations start at 2 because touchAllRam wrote generation 1, so a rewritten page
            // really changes. The 2 in the call is the argument count and has to match
            // dirtyOnEmt's parameters.
            for (uint32_t uGen = 2; !fStop; uGen++)
                VMR3ReqCallWait(pVM, VMCPUID_ANY, reinterpret_cast<PFNRT>(dirtyOnEmt), 2, this, uGen);
        });
    }
    // The flag has to be set before the join or the loop would not end. The object has to go
    // before its VM, as the thread keeps sending requests to it.
    ~Dirtier()
    {
        fStop = true;
        thread.join();
    }
};

// Fills all 4096 pages with distinct content in one write, so a lost or swapped page is visible
// after a restore.
void touchAllRam(PVM pVM)
{
    std::vector<uint8_t> ab(kRamSize);
    for (uint64_t iPage = 0; iPage < kRamSize / 4096; iPage++)
        fillPage(&ab[iPage * 4096], iPage, 1);
    ASSERT_EQ(VINF_SUCCESS, PGMPhysWrite(pVM, 0, ab.data(), ab.size()));
}

TEST_F(VmmSave, LiveSaveOfADirtyingGuestSuspendsForTheFinalPass)
{
    std::vector<uint8_t> ram;
    {
        TestVM vm;
        createVM(vm, true);
        touchAllRam(vm.pVM);
        bool fSuspended = false;
        // Declared outside the inner block so that the writer thread is stopped and joined before
        // the result is checked and RAM is read.
        int rc;
        {
            Dirtier dirtier(vm.pVM);
            // Waits for three finished rounds, so the guest is known to be changing pages when the
            // save begins.
            while (dirtier.cWrites < 3)
                std::this_thread::yield();
            rc = VMR3Save(vm.pVM, szFile, false, nullptr, nullptr, &fSuspended);
        }
        ASSERT_EQ(VINF_SSM_LIVE_SUSPENDED, rc);
        EXPECT_TRUE(fSuspended);
        EXPECT_EQ((std::vector<VMSTATE>{VMSTATE_RUNNING_LS, VMSTATE_SUSPENDING_LS, VMSTATE_SUSPENDED_LS,
                                        VMSTATE_SUSPENDED}),
                  newStates(vm));
        ram = readRam(vm.pVM);
        EXPECT_EQ(VINF_SUCCESS, VMR3PowerOff(vm.pVM));
    }
    // 3 is the 1 of a suspended save plus bit 1, the mark of a live one.
    EXPECT_EQ(3u, headerFlags(szFile));
    // The RAM went out in live passes and a final one.
    PSSMHANDLE pSSM = nullptr;
    ASSERT_EQ(VINF_SUCCESS, SSMR3Open(szFile, 0, &pSSM));
    char szName[96];
    uint32_t iInstance, uVersion, uPass;
    std::vector<uint32_t> ramPasses;
    // A unit appears once for each pass it wrote, so the passes of "pgm" are collected in file
    // order. The first has to be 0 and the last the final pass.
    while (SSMR3NextUnitEx(pSSM, szName, sizeof(szName), &iInstance, &uVersion, &uPass) == VINF_SUCCESS)
        if (!std::strcmp(szName, "pgm"))
            ramPasses.push_back(uPass);
    SSMR3Close(pSSM);
    ASSERT_GE(ramPasses.size(), 2u);
    EXPECT_EQ(0u, ramPasses.front());
    EXPECT_EQ(SSM_PASS_FINAL, ramPasses.back());

    TestVM vm;
    createVM(vm, false);
    ASSERT_EQ(VINF_SUCCESS, VMR3LoadFromFile(vm.pVM, szFile, nullptr, nullptr));
    EXPECT_TRUE(readRam(vm.pVM) == ram);
}

/** A unit that, in its live or its final pass, lets another thread cancel the save (or stop the VM). */
struct CancelUnit
{
    enum class Action { Cancel, PowerOff, Suspend };
    PVM pVM = nullptr;
    bool fInFinal = false;
    Action enmAction = Action::Cancel;
    int rcFirst = VERR_INTERNAL_ERROR, rcSecond = VERR_INTERNAL_ERROR;

    // The callback waits for the join, so the calls have to return while the save is still inside
    // this unit; one that waited for the save to end would hang here. The second cancel finds the
    // first still pending and has to report that.
    void cancelTwiceFromAnotherThread()
    {
        std::thread([this] {
            if (enmAction == Action::PowerOff)
                rcFirst = VMR3PowerOff(pVM);
            else if (enmAction == Action::Suspend)
                rcFirst = VMR3Suspend(pVM);
            else
            {
                rcFirst = SSMR3Cancel(pVM);
                rcSecond = SSMR3Cancel(pVM);
            }
        }).join();
    }
    static int liveExec(PSSMHANDLE pSSM, void *pvUser, uint32_t)
    {
        auto p = static_cast<CancelUnit *>(pvUser);
        // fInFinal selects which of the two callbacks acts, so the action happens in one kind of
        // pass only.
        if (!p->fInFinal)
            p->cancelTwiceFromAnotherThread();
        return SSMR3PutU32(pSSM, 1);
    }
    static int liveVote(PSSMHANDLE, void *, uint32_t) { return VINF_SUCCESS; }
    static void saveExec(PSSMHANDLE pSSM, void *pvUser)
    {
        auto p = static_cast<CancelUnit *>(pvUser);
        if (p->fInFinal)
            p->cancelTwiceFromAnotherThread();
        SSMR3PutU32(pSSM, 2);
    }
};

TEST_F(VmmSave, CancelledFailedOrInterruptedSaves)
{
    using Action = CancelUnit::Action;
    struct Row
    {
        const char *pszName;
        bool fRunning, fInFinal, fFailProgress;
        Action enmAction;
        int rcExpected;
        VMSTATE enmEnd;
        bool fSuspended;
    };
    const Row aRows[] = {
        {"cancel in a live pass", true, false, false, Action::Cancel, VERR_SSM_CANCELLED, VMSTATE_RUNNING, false},
        {"cancel in the final pass", true, true, false, Action::Cancel, VERR_SSM_CANCELLED, VMSTATE_SUSPENDED, true},
        {"cancel while saving a suspended VM", false, true, false, Action::Cancel, VERR_SSM_CANCELLED,
         VMSTATE_SUSPENDED, false},
        {"failing progress callback", true, false, true, Action::Cancel, VERR_SSM_CANCELLED, VMSTATE_RUNNING, false},
        {"powered off in a live pass", true, false, false, Action::PowerOff, VERR_SSM_LIVE_POWERED_OFF, VMSTATE_OFF,
         false},
        {"powered off in the final pass", true, true, false, Action::PowerOff, VERR_SSM_LIVE_POWERED_OFF, VMSTATE_OFF,
         true},
        // Someone else stopped the guest: the save completes, and the VM was not suspended by it.
        {"suspended in a live pass", true, false, false, Action::Suspend, VINF_SUCCESS, VMSTATE_SUSPENDED, false},
    };
    for (const Row &row : aRows)
    {
        SCOPED_TRACE(row.pszName);
        TestVM vm;
        createVM(vm, true);
        CancelUnit unit;
        unit.pVM = vm.pVM;
        unit.fInFinal = row.fInFinal;
        unit.enmAction = row.enmAction;
        vm.takeChanges();
        // The failing-progress row passes no live callback and has fInFinal false, so the unit
        // takes no action and the progress callback is the sole cause of the failure.
        ASSERT_EQ(VINF_SUCCESS,
                  SSMR3RegisterExternal(vm.pVM, "cancel", 0, 1, 0, nullptr,
                                        row.fFailProgress ? nullptr : CancelUnit::liveExec, CancelUnit::liveVote,
                                        nullptr, CancelUnit::saveExec, nullptr, nullptr, nullptr, nullptr, &unit));
        if (!row.fRunning)
        {
            ASSERT_EQ(VINF_SUCCESS, VMR3Suspend(vm.pVM));
        }
        // Accepts the report at 0 percent and fails at the first higher one, so the save is under
        // way when it is stopped. The caller still gets VERR_SSM_CANCELLED, not the callback's own
        // status.
        auto pfnFail = [](PVM, unsigned uPercent, void *) { return uPercent > 0 ? VERR_CANCELLED : VINF_SUCCESS; };
        bool fSuspended = !row.fSuspended;
        // The unary plus turns the lambda into a function pointer, which gives the conditional a
        // common type with nullptr.
        EXPECT_EQ(row.rcExpected,
                  VMR3Save(vm.pVM, szFile, false, row.fFailProgress ? +pfnFail : nullptr, nullptr, &fSuspended));
        EXPECT_EQ(row.fSuspended, fSuspended);
        EXPECT_EQ(row.enmEnd, VMR3GetState(vm.pVM));
        // Only a completed save may leave its file behind; deleting it next keeps one row's file
        // from satisfying another row's check.
        EXPECT_EQ(RT_SUCCESS(row.rcExpected), RTFileExists(szFile));
        RTFileDelete(szFile);
        // Without an action rcFirst keeps its initial error, so it is not checked for that row.
        if (!row.fFailProgress)
        {
            EXPECT_EQ(VINF_SUCCESS, unit.rcFirst);
        }
        if (!row.fFailProgress && row.enmAction == Action::Cancel)
        {
            EXPECT_EQ(VERR_SSM_ALREADY_CANCELLED, unit.rcSecond);
        }
        if (row.enmAction == Action::Suspend)
        {
            std::vector<VMSTATE> states = newStates(vm);
            EXPECT_EQ((std::vector<VMSTATE>{VMSTATE_RUNNING_LS, VMSTATE_SUSPENDING_EXT_LS, VMSTATE_SUSPENDED_EXT_LS,
                                            VMSTATE_SUSPENDED}),
                      states);
        }
        // Whatever the outcome, the operation has to be gone once the save has returned.
        EXPECT_EQ(VERR_SSM_NO_PENDING_OPERATION, SSMR3Cancel(vm.pVM));
        if (row.enmEnd != VMSTATE_OFF)
        {
            EXPECT_EQ(VINF_SUCCESS, VMR3PowerOff(vm.pVM));
        }
    }
}

// ---- a connection framed in blocks (block-stream.h) ----

using vmmtest::BlockStream;
using vmmtest::g_blockOps;

TEST_F(VmmSave, TeleportOverASocketPairReproducesTheGuest)
{
    for (bool fIsOkFails : {false, true})
    {
        SCOPED_TRACE(fIsOkFails ? "is-ok fails" : "teleport");
        int aFds[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, aFds));
        TestVM source, target;
        createVM(source, true);
        createVM(target, false);
        touchAllRam(source.pVM);
        ConsoleUnit srcUnit, dstUnit;
        srcUnit.fill();
        ASSERT_EQ(VINF_SUCCESS, srcUnit.registerWith(source.pVM));
        ASSERT_EQ(VINF_SUCCESS, dstUnit.registerWith(target.pVM));

        BlockStream out, in;
        out.fd = aFds[0];
        out.fSender = true;
        in.fd = aFds[1];
        // Makes the sender's connection check fail partway through, so the second round covers a
        // teleport that breaks off.
        if (fIsOkFails)
            out.cIsOkBeforeFailure = 20;
        int rcLoad = VERR_INTERNAL_ERROR;
        // Both ends have to run at once, because the sender and receiver depend on each other over
        // the socket pair. rcLoad may be read only after the join.
        std::thread loader([&] { rcLoad = VMR3LoadFromStream(target.pVM, &g_blockOps, &in, nullptr, nullptr); });
        bool fSuspended = false;
        int rc = VMR3Teleport(source.pVM, 100, &g_blockOps, &out, nullptr, nullptr, &fSuspended);
        // Joined before the descriptors are closed, since the loader may still be reading from its
        // end.
        loader.join();
        ::close(aFds[0]);
        ::close(aFds[1]);
        EXPECT_EQ(1, out.cCloses.load());
        EXPECT_EQ(1, in.cCloses.load());
        if (fIsOkFails)
        {
            EXPECT_EQ(VERR_SSM_CANCELLED, rc);
            EXPECT_TRUE(out.fClosedCancelled);
            // A broken teleport must not cost the source its guest: it goes on running, while the
            // half-loaded target ends in failure.
            EXPECT_EQ(VMSTATE_RUNNING, VMR3GetState(source.pVM));
            EXPECT_TRUE(RT_FAILURE(rcLoad));
            EXPECT_EQ(VMSTATE_LOAD_FAILURE, VMR3GetState(target.pVM));
            continue;
        }
        EXPECT_EQ(VINF_SSM_LIVE_SUSPENDED, rc);
        EXPECT_TRUE(fSuspended);
        EXPECT_FALSE(out.fClosedCancelled);
        EXPECT_EQ(VMSTATE_SUSPENDED, VMR3GetState(source.pVM));
        ASSERT_EQ(VINF_SUCCESS, rcLoad);
        EXPECT_EQ(VMSTATE_SUSPENDED, VMR3GetState(target.pVM));
        // Both VMs are suspended at this point, so neither RAM can change between the two reads.
        EXPECT_TRUE(readRam(source.pVM) == readRam(target.pVM));
        EXPECT_STREQ("shared", dstUnit.szStr);
        EXPECT_EQ(VINF_SUCCESS, VMR3Resume(target.pVM));
    }
}

} // namespace
