// The debugger calls. No guest runs, so registers are the values of a CPU just out of reset
// (CR4 as the guest last set it), and the guest OS is known only once the guest named it. The
// item "usbremote" lets a debugger of another process make the guest run one input transfer
// through a remote USB device's proxy (the test hook VMMTestUsbRemoteTransfer).
//
// Linux notes:
// - A guest core file is created with owner-only permissions (0600): it holds what the guest
//   had in its registers and memory, which other users of the host must not read.
#include "vm-internal.h"

#include <vmm/dbgf.h>
#include <vmm/usb-remote.h>
#include <vmm/vmm-testhooks.h>

#include <rt/err.h>
#include <rt/string.h>
#include <rt/uuid.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

struct CannedRegister
{
    const char *pszName;
    DBGFREGVALTYPE enmType;
    uint64_t uValue;
};
constexpr CannedRegister g_aRegisters[] = {
    {"rax", DBGFREGVALTYPE_U64, 0}, {"rbx", DBGFREGVALTYPE_U64, 0}, {"rcx", DBGFREGVALTYPE_U64, 0},
    {"rdx", DBGFREGVALTYPE_U64, 0x600}, {"rsi", DBGFREGVALTYPE_U64, 0}, {"rdi", DBGFREGVALTYPE_U64, 0},
    {"rbp", DBGFREGVALTYPE_U64, 0}, {"rsp", DBGFREGVALTYPE_U64, 0}, {"rip", DBGFREGVALTYPE_U64, 0xfff0},
    {"rflags", DBGFREGVALTYPE_U64, 0x2}, {"cs", DBGFREGVALTYPE_U16, 0xf000}, {"ds", DBGFREGVALTYPE_U16, 0},
    {"es", DBGFREGVALTYPE_U16, 0}, {"fs", DBGFREGVALTYPE_U16, 0}, {"gs", DBGFREGVALTYPE_U16, 0},
    {"ss", DBGFREGVALTYPE_U16, 0}, {"cr0", DBGFREGVALTYPE_U64, 0x60000010}, {"cr2", DBGFREGVALTYPE_U64, 0},
    {"cr3", DBGFREGVALTYPE_U64, 0}, {"cr4", DBGFREGVALTYPE_U64, 0},
};
constexpr size_t kcRegisters = sizeof(g_aRegisters) / sizeof(g_aRegisters[0]);

uint64_t registerValue(PVM pVM, VMCPUID idCpu, const CannedRegister &reg)
{
    if (!std::strcmp(reg.pszName, "cr4"))
    {
        std::lock_guard<std::mutex> guard(pVM->dbgLock);
        return pVM->guestCr4[idCpu];
    }
    return reg.uValue;
}

int copyOut(const std::string &value, char *psz, size_t cch)
{
    if (!psz || value.size() + 1 > cch)
        return VERR_BUFFER_OVERFLOW;
    std::memcpy(psz, value.c_str(), value.size() + 1);
    return VINF_SUCCESS;
}

void infoCpuid(PVM pVM, const DBGFINFOHLP *pHlp)
{
    // A fixed processor model: the leaves a guest would probe first.
    pHlp->pfnPrintf(pHlp, "         RAW Standard CPUIDs (%u CPUs)\n", pVM->cCpus);
    pHlp->pfnPrintf(pHlp, "     Function  eax      ebx      ecx      edx\n");
    static const uint32_t s_aLeaves[][5] = {
        {0x00000000, 0x0000000d, 0x756e6547, 0x6c65746e, 0x49656e69},
        {0x00000001, 0x000306a9, 0x00000800, 0x00000201, 0x078bfbff},
        {0x00000002, 0x76035a01, 0x00f0b2ff, 0x00000000, 0x00ca0000},
        {0x00000004, 0x00000000, 0x00000000, 0x00000000, 0x00000000},
        {0x00000007, 0x00000000, 0x00000000, 0x00000000, 0x00000000},
        {0x80000000, 0x80000008, 0x00000000, 0x00000000, 0x00000000},
        {0x80000001, 0x00000000, 0x00000000, 0x00000001, 0x28100800},
        {0x80000008, 0x00003027, 0x00000000, 0x00000000, 0x00000000},
    };
    for (const auto &leaf : s_aLeaves)
        pHlp->pfnPrintf(pHlp, "Gst: %08x  %08x %08x %08x %08x\n", leaf[0], leaf[1], leaf[2], leaf[3], leaf[4]);
}

/**
 * "usbremote <uuid> <type> <endpoint> <length>": the guest runs one input transfer of that URB
 * type, endpoint and length through the remote device's proxy and waits for it; prints
 * "status <n> bytes <n> data <hex>" or "error <status>".
 */
void infoUsbRemote(PVM pVM, const DBGFINFOHLP *pHlp, const char *pszArgs)
{
    char szUuid[40] = {};
    unsigned uType = 0, uEp = 0, cb = 0;
    RTUUIDVALUE uuid;
    if (std::sscanf(pszArgs, "%39s %u %i %u", szUuid, &uType, &uEp, &cb) != 4 || uType > 255 || uEp > 255
        || cb > 0x10000 || RT_FAILURE(RTUuidFromStr(&uuid, szUuid)))
    {
        pHlp->pfnPrintf(pHlp, "usage: usbremote <uuid> <type> <endpoint> <length>\n");
        return;
    }
    std::string data(cb, '\0');
    uint32_t cbDone = 0, uStatus = 0;
    int rc = VMMTestUsbRemoteTransfer(pVM, &uuid, uint8_t(uType), uint8_t(uEp), REMOTEUSB_DIR_IN, data.data(), cb,
                                      &cbDone, &uStatus);
    if (RT_FAILURE(rc))
    {
        pHlp->pfnPrintf(pHlp, "error %d\n", rc);
        return;
    }
    std::string hex;
    for (uint32_t i = 0; i < cbDone && i < cb; ++i)
    {
        char sz[3];
        std::snprintf(sz, sizeof(sz), "%02x", uint8_t(data[i]));
        hex += sz;
    }
    pHlp->pfnPrintf(pHlp, "status %u bytes %u data %s\n", uStatus, cbDone, hex.c_str());
}

} // namespace

int DBGFR3Info(PUVM pUVM, const char *pszName, const char *pszArgs, const DBGFINFOHLP *pHlp)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    if (!pszName || !pHlp)
        return VERR_INVALID_PARAMETER;
    if (!std::strcmp(pszName, "cpuid"))
        infoCpuid(pVM, pHlp);
    else if (!std::strcmp(pszName, "usbremote"))
        infoUsbRemote(pVM, pHlp, pszArgs ? pszArgs : "");
    else if (!std::strcmp(pszName, "help"))
    {
        std::string list = "cpuid     Dumps the guest's CPUID leaves.\nhelp      This list.\n"
                           "usbremote The guest runs an input transfer through a remote USB device.\n";
        {
            std::lock_guard<std::mutex> guard(pVM->dbgLock);
            for (const auto &[name, info] : pVM->externalInfos)
                list += name + std::string(name.size() < 10 ? 10 - name.size() : 1, ' ') + info.desc + "\n";
        }
        pHlp->pfnPrintf(pHlp, "%s", list.c_str());
    }
    else
    {
        VM::ExternalInfo info{};
        {
            std::lock_guard<std::mutex> guard(pVM->dbgLock);
            auto it = pVM->externalInfos.find(pszName);
            if (it == pVM->externalInfos.end())
                return VERR_NOT_FOUND;
            info = it->second;
        }
        // Outside the lock: a handler may call the debugger itself.
        info.pfnHandler(info.pvUser, pHlp, pszArgs ? pszArgs : "");
    }
    return VINF_SUCCESS;
}

int DBGFR3InfoRegisterExternal(PUVM pUVM, const char *pszName, const char *pszDesc, PFNDBGFHANDLEREXT pfnHandler,
                               void *pvUser)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    if (!pszName || !*pszName || !pfnHandler)
        return VERR_INVALID_PARAMETER;
    if (!std::strcmp(pszName, "cpuid") || !std::strcmp(pszName, "help") || !std::strcmp(pszName, "usbremote"))
        return VERR_ALREADY_EXISTS;
    std::lock_guard<std::mutex> guard(pVM->dbgLock);
    bool fNew = pVM->externalInfos.try_emplace(pszName, VM::ExternalInfo{pszDesc ? pszDesc : "", pfnHandler, pvUser}).second;
    return fNew ? VINF_SUCCESS : VERR_ALREADY_EXISTS;
}

int DBGFR3CoreWrite(PUVM pUVM, const char *pszFilename, bool fReplaceFile)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    if (!pszFilename || !*pszFilename)
        return VERR_INVALID_PARAMETER;
    // O_EXCL: the file is created or the call fails, so an existing file is never overwritten.
    int fd = ::open(pszFilename, O_WRONLY | O_CREAT | O_CLOEXEC | (fReplaceFile ? O_TRUNC : O_EXCL), 0600);
    if (fd < 0)
        return errno == EEXIST ? VERR_ALREADY_EXISTS : RTErrConvertFromErrno(errno);
    FILE *pFile = ::fdopen(fd, "wb");
    if (!pFile)
    {
        int rc = RTErrConvertFromErrno(errno);
        ::close(fd);
        return rc;
    }
    std::string text = "QUILCORE 1\n";
    for (VMCPUID idCpu = 0; idCpu < pVM->cCpus; idCpu++)
        for (const auto &reg : g_aRegisters)
        {
            char sz[80];
            std::snprintf(sz, sizeof(sz), "cpu%u.%s=%#llx\n", idCpu, reg.pszName,
                          (unsigned long long)registerValue(pVM, idCpu, reg));
            text += sz;
        }
    bool fOk = std::fwrite(text.data(), 1, text.size(), pFile) == text.size();
    fOk = std::fclose(pFile) == 0 && fOk;
    return fOk ? VINF_SUCCESS : VERR_WRITE_ERROR;
}

int DBGFR3OSSetGuestReport(PUVM pUVM, const char *pszName, const char *pszVersion)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::mutex> guard(pVM->dbgLock);
    pVM->guestOsName = pszName ? pszName : "";
    pVM->guestOsVersion = pszVersion ? pszVersion : "";
    return VINF_SUCCESS;
}

int DBGFR3OSDetect(PUVM pUVM, char *pszName, size_t cchName)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::mutex> guard(pVM->dbgLock);
    if (pVM->guestOsName.empty())
    {
        if (pszName && cchName)
            *pszName = '\0';
        return VINF_DBGF_OS_NOT_DETCTED;
    }
    return pszName ? copyOut(pVM->guestOsName, pszName, cchName) : VINF_SUCCESS;
}

int DBGFR3OSQueryNameAndVersion(PUVM pUVM, char *pszName, size_t cchName, char *pszVersion, size_t cchVersion)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::mutex> guard(pVM->dbgLock);
    if (pVM->guestOsName.empty())
        return VERR_DBGF_OS_NOT_DETCTED;
    int rc = pszName ? copyOut(pVM->guestOsName, pszName, cchName) : VINF_SUCCESS;
    if (RT_SUCCESS(rc) && pszVersion)
        rc = copyOut(pVM->guestOsVersion, pszVersion, cchVersion);
    return rc;
}

int DBGFR3RegNmQuery(PUVM pUVM, VMCPUID idDefCpu, const char *pszReg, DBGFREGVAL *pValue, DBGFREGVALTYPE *penmType)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    if (!pszReg || !pValue)
        return VERR_INVALID_PARAMETER;
    VMCPUID idCpu = idDefCpu;
    unsigned iCpu = 0;
    int cchPrefix = 0;
    if (std::sscanf(pszReg, "cpu%u.%n", &iCpu, &cchPrefix) == 1 && cchPrefix > 0)
    {
        idCpu = iCpu;
        pszReg += cchPrefix;
    }
    if (idCpu >= pVM->cCpus)
        return VERR_INVALID_CPU_ID;
    for (const auto &reg : g_aRegisters)
        if (!strcasecmp(reg.pszName, pszReg))   // register names ignore case
        {
            pValue->u64 = 0;
            uint64_t u = registerValue(pVM, idCpu, reg);
            if (reg.enmType == DBGFREGVALTYPE_U16)
                pValue->u16 = uint16_t(u);
            else
                pValue->u64 = u;
            if (penmType)
                *penmType = reg.enmType;
            return VINF_SUCCESS;
        }
    return VERR_DBGF_REGISTER_NOT_FOUND;
}

int DBGFR3RegNmQueryAllCount(PUVM pUVM, size_t *pcRegs)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    *pcRegs = kcRegisters * pVM->cCpus;
    return VINF_SUCCESS;
}

int DBGFR3RegNmQueryAll(PUVM pUVM, DBGFREGENTRYNM *paRegs, size_t cRegs)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    if (cRegs < kcRegisters * pVM->cCpus)
        return VERR_BUFFER_OVERFLOW;
    // The names live as long as the process: one table of "cpu<n>.<reg>" strings per CPU count.
    static std::mutex s_lock;
    static std::vector<std::string> s_names;
    std::lock_guard<std::mutex> guard(s_lock);
    for (size_t i = s_names.size(); i < kcRegisters * pVM->cCpus; i++)
        s_names.push_back("cpu" + std::to_string(i / kcRegisters) + "." + g_aRegisters[i % kcRegisters].pszName);
    for (size_t i = 0; i < kcRegisters * pVM->cCpus; i++)
    {
        const CannedRegister &reg = g_aRegisters[i % kcRegisters];
        paRegs[i].pszName = s_names[i].c_str();
        paRegs[i].enmType = reg.enmType;
        paRegs[i].Val.u64 = registerValue(pVM, VMCPUID(i / kcRegisters), reg);
    }
    return VINF_SUCCESS;
}

int RAVAZIR3InjectNMI(PUVM pUVM, VMCPUID idCpu)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    if (idCpu >= pVM->cCpus)
        return VERR_INVALID_CPU_ID;
    std::lock_guard<std::mutex> guard(pVM->dbgLock);
    pVM->cNmis[idCpu]++;
    return VINF_SUCCESS;
}

namespace {

uint64_t ramSize(PVM pVM)
{
    uint64_t cb = 0;
    CFGMR3QueryInteger(CFGMR3GetRoot(pVM), "RamSize", &cb);
    return cb;
}

/** The guest RAM of every VM of this process, from creation to destruction. */
struct GlobalMemory
{
    std::mutex lock;
    std::map<PVM, uint64_t> ram;
};

GlobalMemory &globalMemory()
{
    static GlobalMemory s_global;
    return s_global;
}

} // namespace

void pgmR3Register(PVM pVM)
{
    // Read once here: another VM's tree is not read while that VM's threads may change it.
    uint64_t cb = ramSize(pVM);
    std::lock_guard<std::mutex> guard(globalMemory().lock);
    globalMemory().ram[pVM] = cb;
}

void pgmR3Deregister(PVM pVM)
{
    std::lock_guard<std::mutex> guard(globalMemory().lock);
    globalMemory().ram.erase(pVM);
}

int PGMR3QueryGlobalMemoryStats(PUVM pUVM, uint64_t *pcbAllocMem, uint64_t *pcbFreeMem, uint64_t *pcbBallonedMem,
                                uint64_t *pcbSharedMem)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    // The totals of all VMs this monitor runs: their guest RAM is allocated; no page is freed,
    // ballooned or shared between them here.
    uint64_t cbAlloc = 0;
    {
        std::lock_guard<std::mutex> guard(globalMemory().lock);
        for (const auto &[pOther, cb] : globalMemory().ram)
            cbAlloc += cb;
    }
    if (pcbAllocMem) *pcbAllocMem = cbAlloc;
    if (pcbFreeMem) *pcbFreeMem = 0;
    if (pcbBallonedMem) *pcbBallonedMem = 0;
    if (pcbSharedMem) *pcbSharedMem = 0;
    return VINF_SUCCESS;
}

int PGMR3QueryMemoryStats(PUVM pUVM, uint64_t *pcbTotalMem, uint64_t *pcbPrivateMem, uint64_t *pcbSharedMem,
                          uint64_t *pcbZeroMem)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    if (pcbTotalMem) *pcbTotalMem = ramSize(pVM);
    if (pcbPrivateMem) *pcbPrivateMem = ramSize(pVM);
    if (pcbSharedMem) *pcbSharedMem = 0;
    if (pcbZeroMem) *pcbZeroMem = 0;
    return VINF_SUCCESS;
}
