// MachineDebugger: what it reads of the running VM and its guest: the VM handle, the guest's
// operating system, core files, info handlers, registers, NMIs and statistics.
#include <client/machine-debugger.h>

#include "machine-debugger-frame.h"

#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>

#include <vmm/dbgf.h>
#include <vmm/vm.h>
#include <vmm/vmmctl.h>

#include <rt/err.h>
#include <rt/format.h>
#include <rt/mem.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

namespace {

/**
 * Where an info handler writes: its two callbacks first (the monitor hands this record back as
 * their first argument), then the text collected so far.
 */
struct MachineDebuggerInfoOutput
{
    DBGFINFOHLP Core;
    char *pszBuf = nullptr;     ///< NUL-terminated while not null
    size_t offBuf = 0;          ///< length of the text
    size_t cbBuf = 0;           ///< capacity
    bool fOutOfMemory = false;  ///< an allocation failed: the text is gone, further output dropped

    MachineDebuggerInfoOutput();
    ~MachineDebuggerInfoOutput() { RTMemFree(pszBuf); }
    MachineDebuggerInfoOutput(const MachineDebuggerInfoOutput &) = delete;
    MachineDebuggerInfoOutput &operator=(const MachineDebuggerInfoOutput &) = delete;
};

/**
 * Appends cch characters: the buffer doubles, or grows to the needed size rounded up to 256
 * bytes when doubling is not enough.
 */
void machineDebuggerInfoAppend(MachineDebuggerInfoOutput *pOut, const char *pach, size_t cch)
{
    if (pOut->fOutOfMemory || !cch)
        return;
    size_t const cbNeeded = pOut->offBuf + cch + 1;
    if (cbNeeded > pOut->cbBuf)
    {
        size_t cbNew = pOut->cbBuf * 2;
        if (cbNew < cbNeeded)
            cbNew = (cbNeeded + 255) & ~size_t(255);
        char *pszNew = static_cast<char *>(RTMemRealloc(pOut->pszBuf, cbNew));
        if (!pszNew)
        {
            RTMemFree(pOut->pszBuf);
            pOut->pszBuf = nullptr;
            pOut->offBuf = pOut->cbBuf = 0;
            pOut->fOutOfMemory = true;
            return;
        }
        pOut->pszBuf = pszNew;
        pOut->cbBuf = cbNew;
    }
    std::memcpy(pOut->pszBuf + pOut->offBuf, pach, cch);
    pOut->offBuf += cch;
    pOut->pszBuf[pOut->offBuf] = '\0';
}

size_t machineDebuggerInfoFormatOutput(void *pvArg, const char *pachChars, size_t cbChars)
{
    machineDebuggerInfoAppend(static_cast<MachineDebuggerInfoOutput *>(pvArg), pachChars, cbChars);
    return cbChars;
}

void machineDebuggerInfoPrintfV(const DBGFINFOHLP *pHlp, const char *pszFormat, va_list va)
{
    auto *pOut = reinterpret_cast<MachineDebuggerInfoOutput *>(const_cast<DBGFINFOHLP *>(pHlp));
    RTStrFormatV(machineDebuggerInfoFormatOutput, pOut, nullptr, nullptr, pszFormat, va);
}

void machineDebuggerInfoPrintf(const DBGFINFOHLP *pHlp, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    machineDebuggerInfoPrintfV(pHlp, pszFormat, va);
    va_end(va);
}

MachineDebuggerInfoOutput::MachineDebuggerInfoOutput() : Core{machineDebuggerInfoPrintf, machineDebuggerInfoPrintfV} {}

/**
 * A register value as text in a buffer of 160 characters: "0x" and the value in lower-case hex
 * digits, as many as its size holds. VERR_INVALID_PARAMETER for a type it does not know.
 */
int machineDebuggerFormatRegister(const DBGFREGVAL &rValue, DBGFREGVALTYPE enmType, char (&szValue)[160])
{
    switch (enmType)
    {
        case DBGFREGVALTYPE_U16:
            RTStrPrintf(szValue, sizeof(szValue), "0x%04x", rValue.u16);
            break;
        case DBGFREGVALTYPE_U32:
            RTStrPrintf(szValue, sizeof(szValue), "0x%08x", rValue.u32);
            break;
        case DBGFREGVALTYPE_U64:
            RTStrPrintf(szValue, sizeof(szValue), "0x%016llx", (unsigned long long)rValue.u64);
            break;
        default:
            return VERR_INVALID_PARAMETER;
    }
    return VINF_SUCCESS;
}

/** The monitor's statistics calls without a running VM: QUIL_E_INVALID_VM_STATE. */
template <class Fn>
HRESULT machineDebuggerStats(MachineDebugger *pThis, Fn fnWork)
{
    AutoCaller autoCaller(pThis);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(pThis);
    SafeVMPointerQuiet ptrVM(pThis->parent());
    if (!ptrVM.isOk())
        return pThis->setError(QUIL_E_INVALID_VM_STATE, "Machine is not running");
    try
    {
        return fnWork(ptrVM.uvm());
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
}

/** A statistics call that returns no text (reset, dump) for the statistics matching the pattern. */
HRESULT machineDebuggerStatsCall(MachineDebugger *pThis, BSTR a_bstrPattern, int (*pfnCall)(PUVM, const char *),
                                 const char *pszCall)
{
    if (HRESULT const hrc = pThis->argumentTextCheck(a_bstrPattern, "a_bstrPattern"); FAILED(hrc))
        return hrc;
    return machineDebuggerStats(pThis, [&](PUVM pUVM) {
        int const vrc = pfnCall(pUVM, com::Utf8Str(a_bstrPattern).c_str());
        return RT_SUCCESS(vrc) ? S_OK : pThis->setError(QUIL_E_VM_ERROR, "%s failed with %Rrc", pszCall, vrc);
    });
}

} // namespace

HRESULT MachineDebugger::get_VM(LONG64 *aVm)
{
    if (HRESULT const hrc = outPointerCheck(aVm, "aVm"); FAILED(hrc))
        return hrc;
    return withVM(false, [&](SafeVMPointer &rPtrVM) {
        *aVm = static_cast<LONG64>(reinterpret_cast<intptr_t>(rPtrVM.vm()));
        return S_OK;
    });
}

HRESULT MachineDebugger::get_OSName(BSTR *a_pbstrName)
{
    if (HRESULT const hrc = argumentNotNullCheck(a_pbstrName, "a_pbstrName"); FAILED(hrc))
        return hrc;
    return withVM(false, [&](SafeVMPointer &rPtrVM) {
        char szName[64];
        int const vrc = DBGFR3OSQueryNameAndVersion(rPtrVM.uvm(), szName, sizeof(szName), nullptr, 0);
        if (RT_FAILURE(vrc))
            return setError(QUIL_E_VM_ERROR, "DBGFR3OSQueryNameAndVersion failed with %Rrc", vrc);
        com::Bstr(szName).detachTo(a_pbstrName);
        return S_OK;
    });
}

HRESULT MachineDebugger::get_OSVersion(BSTR *a_pbstrVersion)
{
    if (HRESULT const hrc = argumentNotNullCheck(a_pbstrVersion, "a_pbstrVersion"); FAILED(hrc))
        return hrc;
    return withVM(false, [&](SafeVMPointer &rPtrVM) {
        char szVersion[256];
        int const vrc = DBGFR3OSQueryNameAndVersion(rPtrVM.uvm(), nullptr, 0, szVersion, sizeof(szVersion));
        if (RT_FAILURE(vrc))
            return setError(QUIL_E_VM_ERROR, "DBGFR3OSQueryNameAndVersion failed with %Rrc", vrc);
        com::Bstr(szVersion).detachTo(a_pbstrVersion);
        return S_OK;
    });
}

HRESULT MachineDebugger::DetectOS(BSTR *a_pbstrName)
{
    if (HRESULT const hrc = argumentNotNullCheck(a_pbstrName, "a_pbstrName"); FAILED(hrc))
        return hrc;
    return withVM(true, [&](SafeVMPointer &rPtrVM) {
        char szName[64];
        int const vrc = DBGFR3OSDetect(rPtrVM.uvm(), szName, sizeof(szName));
        if (RT_FAILURE(vrc) || vrc == VINF_DBGF_OS_NOT_DETCTED)
            return setError(QUIL_E_VM_ERROR, "DBGFR3OSDetect failed with %Rrc", vrc);
        com::Bstr(szName).detachTo(a_pbstrName);
        return S_OK;
    });
}

HRESULT MachineDebugger::DumpGuestCore(BSTR a_bstrFilename, BSTR a_bstrCompression)
{
    if (HRESULT const hrc = argumentNotEmptyCheck(a_bstrFilename, "a_bstrFilename"); FAILED(hrc))
        return hrc;
    if (HRESULT const hrc = argumentTextCheck(a_bstrFilename, "a_bstrFilename"); FAILED(hrc))
        return hrc;
    if (a_bstrCompression && *a_bstrCompression)
        return setError(E_INVALIDARG, "The compression parameter must be empty");
    return withVM(true, [&](SafeVMPointer &rPtrVM) {
        // The name is the caller's choice of file; the monitor never replaces one that exists.
        com::Utf8Str const strFilename(a_bstrFilename);
        int const vrc = DBGFR3CoreWrite(rPtrVM.uvm(), strFilename.c_str(), false /*fReplaceFile*/);
        return RT_SUCCESS(vrc) ? S_OK : setError(E_FAIL, "DBGFR3CoreWrite failed with %Rrc", vrc);
    });
}

HRESULT MachineDebugger::Info(BSTR a_bstrName, BSTR a_bstrArgs, BSTR *a_pbstrInfo)
{
    if (HRESULT const hrc = argumentNotEmptyCheck(a_bstrName, "a_bstrName"); FAILED(hrc))
        return hrc;
    if (HRESULT const hrc = argumentTextCheck(a_bstrName, "a_bstrName"); FAILED(hrc))
        return hrc;
    if (HRESULT const hrc = argumentTextCheck(a_bstrArgs, "a_bstrArgs"); FAILED(hrc))
        return hrc;
    if (HRESULT const hrc = outPointerCheck(a_pbstrInfo, "a_pbstrInfo"); FAILED(hrc))
        return hrc;
    return withVM(true, [&](SafeVMPointer &rPtrVM) {
        com::Utf8Str const strName(a_bstrName), strArgs(a_bstrArgs);
        MachineDebuggerInfoOutput out;
        int const vrc = DBGFR3Info(rPtrVM.uvm(), strName.c_str(), strArgs.c_str(), &out.Core);
        if (RT_FAILURE(vrc))
            return setError(QUIL_E_VM_ERROR, "DBGFR3Info failed with %Rrc", vrc);
        if (out.fOutOfMemory)
            return E_OUTOFMEMORY;
        com::Bstr(out.pszBuf ? out.pszBuf : "").detachTo(a_pbstrInfo);
        return S_OK;
    });
}

HRESULT MachineDebugger::InjectNMI()
{
    return withVM(true, [&](SafeVMPointer &rPtrVM) {
        int const vrc = RAVAZIR3InjectNMI(rPtrVM.uvm(), 0);
        return RT_SUCCESS(vrc) ? S_OK : setError(E_FAIL, "RAVAZIR3InjectNMI failed with %Rrc", vrc);
    });
}

HRESULT MachineDebugger::GetRegister(ULONG aCpuId, BSTR a_bstrName, BSTR *a_pbstrValue)
{
    if (HRESULT const hrc = argumentNotNullCheck(a_pbstrValue, "a_pbstrValue"); FAILED(hrc))
        return hrc;
    if (HRESULT const hrc = argumentNotEmptyCheck(a_bstrName, "a_bstrName"); FAILED(hrc))
        return hrc;
    if (HRESULT const hrc = argumentTextCheck(a_bstrName, "a_bstrName"); FAILED(hrc))
        return hrc;
    return withVM(true, [&](SafeVMPointer &rPtrVM) {
        com::Utf8Str const strName(a_bstrName);
        DBGFREGVAL value{};
        DBGFREGVALTYPE enmType = DBGFREGVALTYPE_INVALID;
        int const vrc = DBGFR3RegNmQuery(rPtrVM.uvm(), aCpuId, strName.c_str(), &value, &enmType);
        if (vrc == VERR_DBGF_REGISTER_NOT_FOUND)
            return setError(E_FAIL, "Register '%s' was not found", strName.c_str());
        if (vrc == VERR_INVALID_CPU_ID)
            return setError(E_FAIL, "Invalid CPU ID: %u", aCpuId);
        if (RT_FAILURE(vrc))
            return setError(QUIL_E_VM_ERROR,
                            "DBGFR3RegNmQuery failed with rc=%Rrc querying register '%s' with default cpu set to %u",
                            vrc, strName.c_str(), aCpuId);
        char szValue[160];
        if (RT_FAILURE(machineDebuggerFormatRegister(value, enmType, szValue)))
            return E_UNEXPECTED;
        com::Bstr(szValue).detachTo(a_pbstrValue);
        return S_OK;
    });
}

HRESULT MachineDebugger::GetRegisters(ULONG /*aCpuId: every CPU's registers are named*/, SAFEARRAY **aNames,
                                      SAFEARRAY **aValues)
{
    if (HRESULT const hrc = outPointerCheck(aNames, "aNames"); FAILED(hrc))
        return hrc;
    if (HRESULT const hrc = outPointerCheck(aValues, "aValues"); FAILED(hrc))
        return hrc;
    return withVM(true, [&](SafeVMPointer &rPtrVM) {
        size_t cRegs = 0;
        int vrc = DBGFR3RegNmQueryAllCount(rPtrVM.uvm(), &cRegs);
        if (RT_FAILURE(vrc))
            return setError(E_FAIL, "DBGFR3RegNmQueryAllCount failed with %Rrc", vrc);
        std::vector<DBGFREGENTRYNM> aRegs(cRegs);
        vrc = DBGFR3RegNmQueryAll(rPtrVM.uvm(), aRegs.data(), cRegs);
        if (RT_FAILURE(vrc))
            return setError(E_FAIL, "DBGFR3RegNmQueryAll failed with %Rrc", vrc);
        com::SafeArray<BSTR> names(cRegs), values(cRegs);
        if (names.size() != cRegs || values.size() != cRegs)
            return E_OUTOFMEMORY;
        for (size_t i = 0; i < cRegs; i++)
        {
            char szValue[160];
            if (RT_FAILURE(machineDebuggerFormatRegister(aRegs[i].Val, aRegs[i].enmType, szValue)))
                return E_UNEXPECTED;
            com::Bstr(aRegs[i].pszName).detachTo(&names[i]);
            com::Bstr(szValue).detachTo(&values[i]);
        }
        names.detachTo(aNames);
        values.detachTo(aValues);
        return S_OK;
    });
}

HRESULT MachineDebugger::ResetStats(BSTR a_bstrPattern)
{
    return machineDebuggerStatsCall(this, a_bstrPattern, QuilVMMStatsReset, "QuilVMMStatsReset");
}

HRESULT MachineDebugger::DumpStats(BSTR a_bstrPattern)
{
    // To the release log.
    return machineDebuggerStatsCall(this, a_bstrPattern, QuilVMMStatsDump, "QuilVMMStatsDump");
}

HRESULT MachineDebugger::GetStats(BSTR a_bstrPattern, BOOL aWithDescriptions, BSTR *a_pbstrStats)
{
    if (HRESULT const hrc = argumentTextCheck(a_bstrPattern, "a_bstrPattern"); FAILED(hrc))
        return hrc;
    if (HRESULT const hrc = outPointerCheck(a_pbstrStats, "a_pbstrStats"); FAILED(hrc))
        return hrc;
    return machineDebuggerStats(this, [&](PUVM pUVM) {
        char *pszSnapshot = nullptr;
        int const vrc = QuilVMMStatsSnapshot(pUVM, com::Utf8Str(a_bstrPattern).c_str(), aWithDescriptions != FALSE,
                                             &pszSnapshot);
        if (RT_FAILURE(vrc))
            return setError(QUIL_E_VM_ERROR, "QuilVMMStatsSnapshot failed with %Rrc", vrc);
        // The text goes back to the monitor however the conversion ends.
        std::unique_ptr<char, void (*)(char *)> const snapshot(pszSnapshot, QuilVMMStatsFree);
        com::Bstr(snapshot.get()).detachTo(a_pbstrStats);
        return S_OK;
    });
}
