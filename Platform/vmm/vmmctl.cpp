// Execution switches, hardware virtualisation facts and statistics.
#include "vm-internal.h"

#include <vmm/vmmctl.h>

#include <rt/err.h>
#include <rt/log.h>
#include <rt/string.h>

#include <cstdio>
#include <cstring>

namespace {

/** "*" and "?" wildcards; several patterns may be separated by "|". */
bool matchOne(const char *pszPat, const char *pszEnd, const char *pszName)
{
    for (; pszPat < pszEnd; pszPat++, pszName++)
    {
        if (*pszPat == '*')
        {
            for (const char *p = pszName;; p++)
            {
                if (matchOne(pszPat + 1, pszEnd, p))
                    return true;
                if (!*p)
                    return false;
            }
        }
        if (!*pszName || (*pszPat != '?' && *pszPat != *pszName))
            return false;
    }
    return !*pszName;
}

bool matches(const char *pszPattern, const std::string &name)
{
    if (!pszPattern || !*pszPattern)
        return true;
    for (const char *p = pszPattern;;)
    {
        const char *pszBar = std::strchr(p, '|');
        const char *pszEnd = pszBar ? pszBar : p + std::strlen(p);
        if (matchOne(p, pszEnd, name.c_str()))
            return true;
        if (!pszBar)
            return false;
        p = pszBar + 1;
    }
}

struct Statistic
{
    const char *pszName;
    const char *pszDesc;
    uint64_t (*pfnRead)(PVM);
};
const Statistic g_aStats[] = {
    {"/VMM/Requests", "Requests queued for the emulation threads.", [](PVM pVM) { return pVM->cRequests.load(); }},
    {"/VMM/StateChanges", "VM state changes.", [](PVM pVM) { return pVM->cStateChanges.load(); }},
    {"/VMM/NMIs", "Non-maskable interrupts injected.", [](PVM pVM) {
         std::lock_guard<std::mutex> guard(pVM->dbgLock);
         uint64_t c = 0;
         for (uint64_t n : pVM->cNmis)
             c += n;
         return c;
     }},
};

/** The counter as shown: its value since the last reset. */
uint64_t statValue(PVM pVM, const Statistic &stat)
{
    uint64_t u = stat.pfnRead(pVM);
    std::lock_guard<std::mutex> guard(pVM->dbgLock);
    auto it = pVM->statBaselines.find(stat.pszName);
    return it == pVM->statBaselines.end() ? u : u - it->second;
}

std::string snapshot(PVM pVM, const char *pszPattern, bool fWithDesc)
{
    std::string text = "<Statistics>\n";
    char sz[256];
    for (const auto &stat : g_aStats)
        if (matches(pszPattern, stat.pszName))
        {
            std::snprintf(sz, sizeof(sz), "<Counter c=\"%llu\" unit=\"count\"%s%s%s name=\"%s\"/>\n",
                          (unsigned long long)statValue(pVM, stat), fWithDesc ? " desc=\"" : "",
                          fWithDesc ? stat.pszDesc : "", fWithDesc ? "\"" : "", stat.pszName);
            text += sz;
        }
    return text + "</Statistics>\n";
}

} // namespace

int QuilVMMSetRecompile(PUVM pUVM, bool fSupervisor, bool fRecompile)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::mutex> guard(pVM->dbgLock);
    (fSupervisor ? pVM->fRecompileSupervisor : pVM->fRecompileUser) = fRecompile;
    return VINF_SUCCESS;
}

int QuilVMMGetRecompile(PUVM pUVM, bool fSupervisor, bool *pfRecompile)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::mutex> guard(pVM->dbgLock);
    *pfRecompile = fSupervisor ? pVM->fRecompileSupervisor : pVM->fRecompileUser;
    return VINF_SUCCESS;
}

int QuilVMMSetPatchManager(PUVM pUVM, bool fAllow)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::mutex> guard(pVM->dbgLock);
    pVM->fPatchManager = fAllow;
    return VINF_SUCCESS;
}

int QuilVMMGetPatchManager(PUVM pUVM, bool *pfEnabled)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::mutex> guard(pVM->dbgLock);
    *pfEnabled = pVM->fPatchManager;
    return VINF_SUCCESS;
}

int QuilVMMSetCodeScanner(PUVM pUVM, bool fEnable)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::mutex> guard(pVM->dbgLock);
    pVM->fCodeScanner = fEnable;
    return VINF_SUCCESS;
}

int QuilVMMGetCodeScanner(PUVM pUVM, bool *pfEnabled)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::mutex> guard(pVM->dbgLock);
    *pfEnabled = pVM->fCodeScanner;
    return VINF_SUCCESS;
}

int QuilVMMSetTimeWarp(PUVM pUVM, uint32_t uPercent)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    if (uPercent < 2 || uPercent > 20000)
        return VERR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(pVM->dbgLock);
    pVM->uTimeWarp = uPercent;
    return VINF_SUCCESS;
}

uint32_t QuilVMMGetTimeWarp(PUVM pUVM)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return 100;
    std::lock_guard<std::mutex> guard(pVM->dbgLock);
    return pVM->uTimeWarp;
}

int QuilVMMGetHwVirtFlags(PUVM pUVM, uint32_t *pfFlags)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    // Read from the configuration the builder wrote ("HWVirtExt/Enabled", ...).
    PCFGMNODE pHw = CFGMR3GetChild(CFGMR3GetRoot(pVM), "HWVirtExt");
    bool fEnabled = false, fNested = false, fVpid = false, fLong = false;
    CFGMR3QueryBool(pHw, "Enabled", &fEnabled);
    CFGMR3QueryBool(pHw, "EnableNestedPaging", &fNested);
    CFGMR3QueryBool(pHw, "EnableVPID", &fVpid);
    CFGMR3QueryBool(pHw, "64bitEnabled", &fLong);
    *pfFlags = (fEnabled ? QUILVMM_HWVIRT_ENABLED : 0)
             | (fEnabled && fNested ? QUILVMM_HWVIRT_NESTED_PAGING : 0)
             | (fEnabled && fVpid ? QUILVMM_HWVIRT_VPID : 0) | (fLong ? QUILVMM_HWVIRT_LONG_MODE : 0);
    return VINF_SUCCESS;
}

int QuilVMMGetGuestCR4(PUVM pUVM, VMCPUID idCpu, uint64_t *puCr4)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    if (idCpu >= pVM->cCpus)
        return VERR_INVALID_CPU_ID;
    std::lock_guard<std::mutex> guard(pVM->dbgLock);
    *puCr4 = pVM->guestCr4[idCpu];
    return VINF_SUCCESS;
}

int QuilVMMStatsReset(PUVM pUVM, const char *pszPattern)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    for (const auto &stat : g_aStats)
        if (matches(pszPattern, stat.pszName))
        {
            uint64_t u = stat.pfnRead(pVM);
            std::lock_guard<std::mutex> guard(pVM->dbgLock);
            pVM->statBaselines[stat.pszName] = u;
        }
    return VINF_SUCCESS;
}

int QuilVMMStatsDump(PUVM pUVM, const char *pszPattern)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    RTLogRelPrintf("%s", snapshot(pVM, pszPattern, true).c_str());
    return VINF_SUCCESS;
}

int QuilVMMStatsSnapshot(PUVM pUVM, const char *pszPattern, bool fWithDesc, char **ppszText)
{
    PVM pVM = vmOf(pUVM);
    if (!pVM)
        return VERR_INVALID_VM_HANDLE;
    *ppszText = RTStrDup(snapshot(pVM, pszPattern, fWithDesc).c_str());
    return *ppszText ? VINF_SUCCESS : VERR_NO_MEMORY;
}

void QuilVMMStatsFree(char *pszText)
{
    RTStrFree(pszText);
}
