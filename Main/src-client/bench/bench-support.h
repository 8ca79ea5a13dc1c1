// What the console library's benchmarks share: a console on the server doubles with a log
// folder of its own, and the builder's tree of its machine as a list of inserts that a
// constructor replays into a fresh tree (the least the monitor must do for the same tree).
#pragma once

#include "server-doubles.h"

#include <client/console.h>
#include <client/vmmdev.h>
#include <client/driver-registration.h>

#include <glue/auto-lock.h>

#include <vmm/cfgm.h>
#include <vmm/vm.h>
#include <vmm/vmm-testhooks.h>

#include <rt/err.h>
#include <rt/initterm.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

/** The benchmarks' view of the console. */
class ConsoleTestAccess
{
public:
    static HRESULT openReleaseLog(Console *pConsole)
    {
        util::AutoWriteLock alock(pConsole);
        return pConsole->openReleaseLog(pConsole->mSessionMachine);
    }
    /** Takes back the handle a successful build left the console. */
    static void makeVMMDev(Console *pConsole)
    {
        if (!pConsole->mpVMMDev)
            pConsole->mpVMMDev = std::make_unique<VMMDev>(pConsole);
    }
    /**
     * Drops the integration device of a powered-down console: the next power-up thread makes a
     * new one and the builder loads the host-guest services again, as in a VM process's one
     * power-up (after a power-down the device's services stay shut).
     */
    static void dropVMMDev(Console *pConsole) { pConsole->mpVMMDev.reset(); }
    /** A unit replaced at run time, as a medium change does it (on an emulation thread). */
    static int replaceUnit(Console *pConsole, VM *pVM, const char *pszDevice, unsigned uInstance, StorageBus enmBus,
                           IMediumAttachment *pAttachment)
    {
        CFGMNODE *pCtlInst = CFGMR3GetChildF(CFGMR3GetRoot(pVM), "Devices/%s/%u/", pszDevice, uInstance);
        return pConsole->configMediumAttachment(pCtlInst, pszDevice, uInstance, enmBus, true, false, false, 0, 0,
                                                pAttachment, MachineState_Running, nullptr, true, false, false, pVM,
                                                nullptr);
    }
    static void dropUserVM(Console *pConsole)
    {
        UVM *pUVM = nullptr;
        {
            util::AutoWriteLock alock(pConsole);
            pUVM = pConsole->mpUserVM;
        }
        if (pUVM)
        {
            pConsole->setUserVM(nullptr);
            VMR3ReleaseUVM(pUVM);
        }
    }
};

namespace benchsupport {

namespace fs = std::filesystem;

/** A console on the doubles, with a log folder of its own. */
struct BenchConsole
{
    ServerRecord record;
    ComPtr<FakeRoot> pRoot;
    ComPtr<FakeMachine> pMachine;
    ComObjPtr<Console> pConsole;
    fs::path dir;

    /** fProcessMachine: the machine of the headless process test (see benchProcessMachine). */
    explicit BenchConsole(bool fProcessMachine = false)
    {
        RTR3Init();
        VMMTestRegisterModule("QuilC", QuilDriversRegister);
        char szTemplate[] = "/tmp/quilc-bench-XXXXXX";
        dir = ::mkdtemp(szTemplate);
        record.settings.strLogFolder = (dir / "Logs").string();
        record.settings.cLogHistory = 0;
        if (fProcessMachine)
            benchProcessMachine();
        pRoot = ComPtr<FakeRoot>(new FakeRoot(record));
        pMachine = ComPtr<FakeMachine>(new FakeMachine(record, pRoot));
        pConsole.createObject();
        pConsole->init(pMachine, pMachine);
        ConsoleTestAccess::makeVMMDev(pConsole); // as the power-up thread makes it before the VM
    }
    /**
     * PIIX3 with one CPU and ACPI, an ISO in the IDE DVD drive (secondary master), a SATA disk,
     * the first card on NAT with one forwarded port, the OHCI controller on: the images are files
     * of the console's folder that the stand-in's disk driver opens.
     */
    void benchProcessMachine()
    {
        auto fnImage = [this](const char *pszName, size_t cb, bool fIso) {
            std::string strBytes(cb, '\0');
            if (fIso)
                strBytes.replace(0x8001, 5, "CD001"); // the volume descriptor's mark
            std::ofstream(dir / pszName, std::ios::binary) << strBytes;
            auto pMedium = std::make_shared<MediumRecord>();
            pMedium->strLocation = (dir / pszName).string();
            pMedium->strFormat = "RAW";
            pMedium->cbLogical = static_cast<LONG64>(cb);
            return pMedium;
        };
        MachineSettingsRecord &r = record.settings;
        StorageControllerRecord ide, sata;
        ide.strName = "IDE";
        ide.enmType = StorageControllerType_PIIX4;
        AttachmentRecord dvd;
        dvd.lPort = 1;
        dvd.enmType = DeviceType_DVD;
        dvd.pMedium = fnImage("cd.iso", 64 * 1024, true);
        ide.attachments = {dvd};
        sata.strName = "SATA";
        sata.enmType = StorageControllerType_IntelAhci;
        sata.enmBus = StorageBus_SATA;
        sata.cPorts = 1;
        AttachmentRecord disk;
        disk.pMedium = fnImage("disk.img", 1024 * 1024, false);
        sata.attachments = {disk};
        r.storageControllers = {ide, sata};
        r.adapters[0].fEnabled = TRUE;
        r.adapters[0].enmAttachment = NetworkAttachmentType_NAT;
        r.adapters[0].redirects = {"ssh,1,,2222,,22"};
        r.fOhci = TRUE;
    }
    ~BenchConsole()
    {
        pConsole->uninit();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

/** One insert of a tree. */
struct BenchInsert
{
    std::string strNode; ///< path below the root, empty for the root itself
    std::string strName; ///< empty: the node itself
    char chType = 0;     ///< 'i', 's', 'b'
    uint64_t u64 = 0;
    std::string strData;
};

/** The builder's tree of the console's machine as a list of inserts, read from its dump. */
inline std::vector<BenchInsert> benchBuilderInserts(BenchConsole &bench)
{
    fs::path const dump = bench.dir / "tree.txt";
    ::setenv("QUIL_VMM_CFGM_DUMP", dump.c_str(), 1);
    PVM pVM = nullptr;
    VMR3Create(1, nullptr, nullptr, nullptr, Console::configConstructor, static_cast<Console *>(bench.pConsole), &pVM);
    ::unsetenv("QUIL_VMM_CFGM_DUMP");
    ConsoleTestAccess::dropUserVM(bench.pConsole);
    if (pVM)
        VMR3Destroy(pVM);
    std::vector<BenchInsert> inserts;
    std::ifstream file(dump);
    std::string strNode;
    for (std::string strLine; std::getline(file, strLine);)
    {
        if (strLine.starts_with("["))
        {
            strNode = strLine.substr(2, strLine.size() - 3); // "[/a/b]" -> "a/b"
            if (!strNode.empty())
                inserts.push_back({strNode, "", 0, 0, ""});
            continue;
        }
        BenchInsert insert{strNode, "", 0, 0, ""};
        std::istringstream words(strLine);
        std::string strType, strEquals;
        words >> insert.strName >> strType >> strEquals;
        insert.chType = strType[1];
        std::string const strValue = strLine.substr(strLine.find(" = ") + 3);
        if (insert.chType == 'i')
            insert.u64 = std::stoull(strValue.substr(strValue.find('(') + 1));
        else if (insert.chType == 's')
            insert.strData = strValue.substr(1, strValue.size() - 2);
        else
        {
            std::istringstream bytes(strValue);
            for (std::string strByte; bytes >> strByte && !strByte.starts_with("(");)
                insert.strData.push_back(static_cast<char>(std::stoul(strByte, nullptr, 16)));
        }
        inserts.push_back(insert);
    }
    return inserts;
}

/** Replays the inserts into pVM's tree: the first failure's status, or success. */
inline int benchReplayInserts(PVM pVM, std::vector<BenchInsert> const &rInserts)
{
    PCFGMNODE pRoot = CFGMR3GetRoot(pVM);
    for (BenchInsert const &rInsert : rInserts)
    {
        PCFGMNODE pNode = rInsert.strNode.empty() ? pRoot : CFGMR3GetChild(pRoot, rInsert.strNode.c_str());
        int rc = VINF_SUCCESS;
        if (rInsert.strName.empty())
            rc = CFGMR3InsertNode(pRoot, rInsert.strNode.c_str(), nullptr);
        else if (rInsert.chType == 'i')
            rc = CFGMR3InsertInteger(pNode, rInsert.strName.c_str(), rInsert.u64);
        else if (rInsert.chType == 's')
            rc = CFGMR3InsertString(pNode, rInsert.strName.c_str(), rInsert.strData.c_str());
        else
            rc = CFGMR3InsertBytes(pNode, rInsert.strName.c_str(), rInsert.strData.data(), rInsert.strData.size());
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}

} // namespace benchsupport
