// Other hardware changes of a running VM: ports and the USB controller (announced only), the
// CPU execution cap, disk bandwidth-group limits, and CPU hot-plug and hot-unplug, where the
// guest is asked to let a CPU go and polled until it did.
#include "runtime-change.h"

#include "../console-log.h"

#include <client/console-events.h>
#include <client/vmmdev.h>

#include <glue/bstr.h>
#include <glue/utf8str.h>

#include <vmm/cfgm.h>
#include <vmm/pdm.h>
#include <vmm/pdmifs.h>
#include <vmm/pdmvmmdev.h>
#include <vmm/vm.h>

#include <rt/thread.h>

namespace {

/** The console states in which CPUs, the execution cap and bandwidth may change at run time. */
bool quilcHardwareChangeState(MachineState enmState)
{
    return enmState == MachineState_Running || enmState == MachineState_Teleporting
        || enmState == MachineState_LiveSnapshotting;
}

/** Status reads of a CPU the guest was asked to release, 100 ms apart. */
constexpr unsigned kCpuReleaseReads = 101;
constexpr RTMSINTERVAL kCpuReleaseReadGapMs = 100;

/** The largest limit whose byte rate fits the monitor's 32-bit argument is 4095 MB/s. */
constexpr ULONG kBwGroupMaxMbPerSec = 4095;

} // namespace

// ---- announced only ----

HRESULT Console::onSerialPortChange(ISerialPort *aSerialPort)
{
    return quilcRuntimeChange(
        this, true, [](SafeVMPointer &) { return S_OK; }, [&] { emitSerialPortChanged(mEventSource, aSerialPort); });
}

HRESULT Console::onParallelPortChange(IParallelPort *aParallelPort)
{
    return quilcRuntimeChange(
        this, true, [](SafeVMPointer &) { return S_OK; },
        [&] { emitParallelPortChanged(mEventSource, aParallelPort); });
}

HRESULT Console::onUSBControllerChange()
{
    return quilcRuntimeChange(
        this, true, [](SafeVMPointer &) { return S_OK; }, [&] { emitUSBControllerChanged(mEventSource); });
}

// ---- execution cap and bandwidth ----

HRESULT Console::onCPUExecutionCapChange(ULONG aExecutionCap)
{
    auto fnWork = [&](SafeVMPointer &rPtrVM) -> HRESULT {
        if (!quilcHardwareChangeState(mMachineState))
            return setInvalidMachineStateError();
        // The monitor's failure becomes an error of its own: a raw status is no result code.
        int const vrc = VMR3SetCpuExecutionCap(rPtrVM.vm(), aExecutionCap);
        return RT_SUCCESS(vrc) ? S_OK : setError(QUIL_E_VM_ERROR, "%Rrc", vrc);
    };
    return quilcRuntimeChange(this, true, fnWork, [&] { emitCPUExecutionCapChanged(mEventSource, aExecutionCap); });
}

HRESULT Console::onBandwidthGroupChange(IBandwidthGroup *aBandwidthGroup)
{
    auto fnWork = [&](SafeVMPointer &rPtrVM) -> HRESULT {
        if (!quilcHardwareChangeState(mMachineState))
            return setInvalidMachineStateError();
        com::Bstr bstrName;
        ULONG cMbPerSec = 0;
        HRESULT hrc = aBandwidthGroup->get_Name(bstrName.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = aBandwidthGroup->get_MaxMbPerSec(&cMbPerSec);
        if (FAILED(hrc))
            return hrc;
        // 4096 MB/s and more do not fit the 32-bit byte rate: the largest rate, not a wrapped one.
        uint32_t const cbPerSec = cMbPerSec > kBwGroupMaxMbPerSec ? UINT32_MAX : uint32_t(cMbPerSec) << 20;
        int const vrc = PDMR3AsyncCompletionBwMgrSetMaxForFile(rPtrVM.uvm(), com::Utf8Str(bstrName).c_str(), cbPerSec);
        return RT_SUCCESS(vrc) ? S_OK : setError(QUIL_E_VM_ERROR, "%Rrc", vrc);
    };
    return quilcRuntimeChange(this, true, fnWork, [&] { emitBandwidthGroupChanged(mEventSource, aBandwidthGroup); });
}

// ---- CPU hot-plug ----

HRESULT Console::onCPUChange(ULONG aCpu, BOOL aRemove)
{
    // Without the console lock: the workers take it and give it up before they wait. The VM
    // user held here keeps power-down away for the whole operation.
    return quilcRuntimeChange(
        this, false,
        [&](SafeVMPointer &rPtrVM) { return aRemove ? doCPURemove(aCpu, rPtrVM.vm()) : doCPUAdd(aCpu, rPtrVM.vm()); },
        [&] { emitCPUChanged(mEventSource, aCpu, aRemove); });
}

HRESULT Console::doCPURemove(ULONG aCpu, VM *pVM)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    PDMIVMMDEVPORT *pVmmDevPort = mpVMMDev ? mpVMMDev->getPort() : nullptr;
    if (!pVmmDevPort)
        return E_FAIL;
    if (!quilcHardwareChangeState(mMachineState))
        return setInvalidMachineStateError();
    BOOL fAttached = FALSE;
    HRESULT const hrc = mSessionMachine->GetCPUStatus(aCpu, &fAttached);
    if (FAILED(hrc))
        return hrc;
    if (!fAttached)
        return setError(E_FAIL, "CPU %d is not attached", int(aCpu));
    // The guest and the emulation thread must be able to reach the console while we poll.
    alock.release();

    bool fLocked = true;
    PPDMIBASE pBase = nullptr;
    int vrc = PDMR3QueryDeviceLun(VMR3GetUVM(pVM), "acpi", 0, aCpu, &pBase);
    if (RT_SUCCESS(vrc))
    {
        auto *pAcpiPort = PDMIBASE_QUERY_INTERFACE<PDMIACPIPORT>(pBase, PDMIACPIPORT_IID);
        auto fnReadStatus = [&] {
            return pAcpiPort ? pAcpiPort->pfnGetCpuStatus(pAcpiPort, aCpu, &fLocked) : VERR_INVALID_POINTER;
        };
        uint32_t idCpuCore = 0, idCpuPackage = 0;
        vrc = VMR3GetCpuCoreAndPackageIdFromCpuId(pVM, aCpu, &idCpuCore, &idCpuPackage);
        if (RT_SUCCESS(vrc))
            vrc = pVmmDevPort->pfnCpuHotUnplug(pVmmDevPort, idCpuCore, idCpuPackage);
        if (RT_SUCCESS(vrc))
        {
            for (unsigned iRead = 0; iRead < kCpuReleaseReads; iRead++)
            {
                vrc = fnReadStatus();
                if ((RT_SUCCESS(vrc) && !fLocked) || iRead + 1 == kCpuReleaseReads)
                    break;
                RTThreadSleep(kCpuReleaseReadGapMs);
            }
        }
        else if (vrc == VERR_CPU_HOTPLUG_NOT_MONITORED_BY_GUEST)
            vrc = pAcpiPort ? fnReadStatus() : VERR_INVALID_POINTER; // it may have ejected the CPU already
    }

    if (RT_SUCCESS(vrc) && !fLocked)
    {
        PVMREQ pReq = nullptr;
        vrc = VMR3ReqCall(pVM, 0, &pReq, 0, VMREQFLAGS_STATUS, reinterpret_cast<PFNRT>(unplugCpu), 3,
                          reinterpret_cast<uintptr_t>(this), reinterpret_cast<uintptr_t>(pVM), uintptr_t(aCpu));
        vrc = quilcFinishRequest(vrc, pReq);
        if (RT_FAILURE(vrc))
            return setError(QUIL_E_VM_ERROR, "Hot-Remove failed (rc=%Rrc)", vrc);
        VMR3HotUnplugCpu(pVM, aCpu);
        return S_OK;
    }
    return setError(QUIL_E_VM_ERROR, "Hot-Remove was aborted because the CPU may still be used by the guest");
}

int Console::unplugCpu(uintptr_t uConsole, uintptr_t uVM, uintptr_t idCpu)
{
    if (!uConsole)
        return VERR_INVALID_PARAMETER;
    return PDMR3DeviceDetach(VMR3GetUVM(reinterpret_cast<VM *>(uVM)), "acpi", 0, unsigned(idCpu), 0);
}

HRESULT Console::doCPUAdd(ULONG aCpu, VM *pVM)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (!quilcHardwareChangeState(mMachineState))
        return setInvalidMachineStateError();
    PDMIVMMDEVPORT *pVmmDevPort = mpVMMDev ? mpVMMDev->getPort() : nullptr;
    if (!pVmmDevPort)
        return E_FAIL;
    BOOL fAttached = FALSE;
    HRESULT const hrc = mSessionMachine->GetCPUStatus(aCpu, &fAttached);
    if (FAILED(hrc))
        return hrc;
    if (fAttached)
        return setError(E_FAIL, "CPU %d is already attached", int(aCpu));

    PVMREQ pReq = nullptr;
    int vrc = VMR3ReqCall(pVM, 0, &pReq, 0, VMREQFLAGS_STATUS, reinterpret_cast<PFNRT>(plugCpu), 3,
                          reinterpret_cast<uintptr_t>(this), reinterpret_cast<uintptr_t>(pVM), uintptr_t(aCpu));
    alock.release();
    vrc = quilcFinishRequest(vrc, pReq);
    // A CPU whose LUN could not be attached is not announced to the guest.
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_VM_ERROR, "Could not add CPU to the machine (%Rrc)", vrc);
    uint32_t idCpuCore = 0, idCpuPackage = 0;
    if (RT_SUCCESS(VMR3GetCpuCoreAndPackageIdFromCpuId(pVM, aCpu, &idCpuCore, &idCpuPackage)))
        pVmmDevPort->pfnCpuHotPlug(pVmmDevPort, idCpuCore, idCpuPackage);
    return S_OK;
}

int Console::plugCpu(uintptr_t uConsole, uintptr_t uVM, uintptr_t idCpu)
{
    if (!uConsole)
        return VERR_INVALID_PARAMETER;
    auto *pVM = reinterpret_cast<VM *>(uVM);
    VMR3HotPlugCpu(pVM, VMCPUID(idCpu));
    // The builder makes the node whenever CPU hot-plug is possible; without it there is no
    // place for the CPU, which is an internal error and not a success.
    CFGMNODE *pInst = CFGMR3GetChild(CFGMR3GetRoot(pVM), "Devices/acpi/0");
    if (!pInst)
        return VERR_INTERNAL_ERROR;
    com::Utf8StrFmt const strLun("LUN#%d", int(idCpu));
    if (CFGMNODE *pOld = CFGMR3GetChild(pInst, strLun.c_str()))
        CFGMR3RemoveNode(pOld);
    CFGMNODE *pLunL0 = nullptr, *pCfg = nullptr;
    int vrc = CFGMR3InsertNode(pInst, strLun.c_str(), &pLunL0);
    if (RT_SUCCESS(vrc))
        vrc = CFGMR3InsertString(pLunL0, "Driver", "ACPICpu");
    if (RT_SUCCESS(vrc))
        vrc = CFGMR3InsertNode(pLunL0, "Config", &pCfg);
    if (RT_SUCCESS(vrc))
    {
        PPDMIBASE pBase = nullptr;
        vrc = PDMR3DeviceAttach(VMR3GetUVM(pVM), "acpi", 0, unsigned(idCpu), 0, &pBase);
    }
    quilcLogRelAssertSuccess(vrc, "RT_SUCCESS_NP(rc)", __FILE__, __LINE__, "Console::plugCpu");
    CFGMR3Dump(pInst);
    // A failed insert or attach is the result: the caller then does not tell the guest.
    return vrc;
}
