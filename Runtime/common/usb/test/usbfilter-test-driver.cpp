// A kernel image that carries the kernel-mode runtime and with it the filter library and the
// filter manager: "\Device\QuilUsbFltTest" runs the library's test bodies on request.
#include "usbfilter-cases.h"
#include "usbfilter-test-driver-ioctl.h"

#include "r0-test-device.h"

#include <rt/format.h>

#include <nt/ke.h>
#include <nt/ob.h>

namespace {

PDEVICE_OBJECT g_pDevice;

/** Writes each failure as a line into the request's output, as far as it reaches. */
class TextReport final : public UsbFilterCaseReport
{
public:
    TextReport(char *pszOut, size_t cbOut) : m_pszOut(pszOut), m_cbOut(cbOut)
    {
        if (cbOut)
            pszOut[0] = '\0';
    }

    void Failed(const char *pszWhat, long long iItem, long long iActual, long long iExpected, unsigned uLine) override
    {
        if (m_cchUsed + 1 >= m_cbOut)
            return;
        m_cchUsed += RTStrPrintf(&m_pszOut[m_cchUsed], m_cbOut - m_cchUsed, "line %u: %s [row %lld]: %lld, expected %lld\n",
                                 uLine, pszWhat, iItem, iActual, iExpected);
    }

    size_t Used() const { return m_cchUsed; }

private:
    char *m_pszOut;
    size_t m_cbOut;
    size_t m_cchUsed = 0;
};

void RunAtDispatch(void (*pfnWork)(void *pvWork), void *pvWork)
{
    KIRQL uOld;
    KeRaiseIrql(DISPATCH_LEVEL, &uOld);
    pfnWork(pvWork);
    KeLowerIrql(uOld);
}

/** System threads, waited for through their thread objects: ended means out of this image. */
bool RunSystemThreads(unsigned cThreads, void (*pfnThread)(void *pvArg), void **papvArgs)
{
    PVOID apvThreads[8] = {};
    if (cThreads > 8)
        return false;
    bool fOk = true;
    for (unsigned i = 0; i < cThreads; i++)
    {
        HANDLE h;
        if (!NT_SUCCESS(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, pfnThread, papvArgs[i])))
        {
            fOk = false;
            break;
        }
        ObReferenceObjectByHandle(h, 0, PsThreadType, KernelMode, &apvThreads[i], nullptr);
        ZwClose(h);
    }
    for (PVOID pvThread : apvThreads)
        if (pvThread)
        {
            KeWaitForSingleObject(pvThread, Executive, KernelMode, FALSE, nullptr);
            ObDereferenceObject(pvThread);
        }
    return fOk;
}

NTSTATUS Control(PDEVICE_OBJECT, PIRP pIrp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    ULONG const cbOut = s->Parameters.DeviceIoControl.OutputBufferLength;
    if (cbOut == 0)
        return RtTestDevComplete(pIrp, STATUS_INVALID_PARAMETER, 0);
    TextReport report(static_cast<char *>(pIrp->AssociatedIrp.SystemBuffer), cbOut);
    switch (s->Parameters.DeviceIoControl.IoControlCode)
    {
        case USBFLTTEST_IOCTL_RECORD_CASES:
            UsbFilterRecordCases(report);
            break;
        case USBFLTTEST_IOCTL_MANAGER_CASES:
            UsbFilterManagerCases(report);
            break;
        case USBFLTTEST_IOCTL_MANAGER_THREADS:
            UsbFilterManagerThreads(report, RunAtDispatch, RunSystemThreads);
            break;
        default:
            return RtTestDevComplete(pIrp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    return RtTestDevComplete(pIrp, STATUS_SUCCESS, report.Used() + 1);
}

void Unload(PDRIVER_OBJECT)
{
    RtTestDevDelete(u"\\DosDevices\\QuilUsbFltTest", g_pDevice);
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
{
    return RtTestDevCreate(pDriver, u"\\Device\\QuilUsbFltTest", u"\\DosDevices\\QuilUsbFltTest", Control, Unload,
                           &g_pDevice);
}
