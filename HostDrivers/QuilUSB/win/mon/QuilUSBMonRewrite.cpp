// The identifier rewrite, run in the completion of a successful identifier or text query: a
// device that a capture filter took reports the suite's own identity, so that the platform
// installs the capture driver on it. The device-id and hardware-id queries decide (the arrival
// check records the device on first sight); the others follow the record. The hub driver's
// answer is freed and replaced; when no new answer can be had, it stays.
#include "QuilUSBMonInternal.h"

#include <quilusb/QuilUsbIds.h>

#include <rt/types.h>

#include <nt/ex.h>
#include <nt/rtl.h>

#include <cstring>

namespace {

// The new answers and the sizes they are allocated with (hardware and compatible ids are lists
// ended by an empty string; one unit more than they need is allocated, zeroed).
constexpr size_t kcbQuilUsbMonDeviceId = 44;
constexpr size_t kcbQuilUsbMonHardwareIds = 110;
constexpr size_t kcbQuilUsbMonCompatibleIds = 146;
constexpr size_t kcbQuilUsbMonDescription = 30;
constexpr char16_t g_wszQuilUsbMonCompatibleIds[] =
    u"USB\\Class_ff&SubClass_00&Prot_00\0USB\\Class_ff&SubClass_00\0USB\\Class_ff\0";
constexpr char16_t g_wszQuilUsbMonDescription[] = u"Quillstone USB";
static_assert(sizeof(QUILUSB_DEVICE_ID) == kcbQuilUsbMonDeviceId);
static_assert(sizeof(QUILUSB_HARDWARE_ID) + sizeof(QUILUSB_DEVICE_ID) + sizeof(char16_t) < kcbQuilUsbMonHardwareIds);
static_assert(sizeof(g_wszQuilUsbMonCompatibleIds) < kcbQuilUsbMonCompatibleIds);
static_assert(sizeof(g_wszQuilUsbMonDescription) == kcbQuilUsbMonDescription);

/** A zeroed answer from paged pool, or null. */
PWSTR quilUsbMonAllocAnswer(size_t cb) noexcept
{
    auto *pwsz = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, cb, QUILUSBMON_TAG));
    if (pwsz)
        memset(pwsz, 0, cb);
    return pwsz;
}

/** The hub driver's answer, or null (traced) when it is no usable pointer. */
PWSTR quilUsbMonAnswerOf(PIRP pIrp) noexcept
{
    auto *pwsz = reinterpret_cast<PWSTR>(pIrp->IoStatus.Information);
    if (RT_VALID_PTR(pwsz))
        return pwsz;
    DbgPrint("Invalid pointer %p\n", static_cast<void *>(pwsz));
    return nullptr;
}

/** Puts the new answer in place of the hub driver's, which is freed. */
void quilUsbMonReplaceAnswer(PIRP pIrp, PWSTR pwszNew) noexcept
{
    ExFreePool(reinterpret_cast<PVOID>(pIrp->IoStatus.Information));
    pIrp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(pwszNew);
}

NTSTATUS quilUsbMonRewriteText(PDEVICE_OBJECT pDevObj, PIRP pIrp, PIO_STACK_LOCATION pSl) noexcept
{
    DbgPrint("IRP_MN_QUERY_DEVICE_TEXT: pIoStatus->Status = %x\n", pIrp->IoStatus.Status);
    PWSTR const pwszOld = quilUsbMonAnswerOf(pIrp);
    if (!pwszOld)
        return STATUS_UNSUCCESSFUL;
    switch (pSl->Parameters.QueryDeviceText.DeviceTextType)
    {
        case DeviceTextDescription:
        {
            DbgPrint("DeviceTextDescription %ws\n", pwszOld);
            if (!QuilUsbFltDevIsFiltered(pDevObj))
                break;
            PWSTR pwszNew = quilUsbMonAllocAnswer(kcbQuilUsbMonDescription);
            if (!pwszNew)
                return STATUS_INSUFFICIENT_RESOURCES;
            memcpy(pwszNew, g_wszQuilUsbMonDescription, sizeof(g_wszQuilUsbMonDescription));
            quilUsbMonReplaceAnswer(pIrp, pwszNew);
            DbgPrint("NEW szDeviceTextDescription %ws\n", pwszNew);
            break;
        }
        case DeviceTextLocationInformation:
            DbgPrint("DeviceTextLocationInformation %ws\n", pwszOld);
            break;
        default:
            break;
    }
    return STATUS_SUCCESS;
}

NTSTATUS quilUsbMonRewriteId(PDEVICE_OBJECT pDevObj, PIRP pIrp, PIO_STACK_LOCATION pSl) noexcept
{
    DbgPrint("IRP_MN_QUERY_ID: Irp->pIoStatus->Status = %x\n", pIrp->IoStatus.Status);
    PWSTR const pwszOld = quilUsbMonAnswerOf(pIrp);
    if (!pwszOld)
        return STATUS_UNSUCCESSFUL;
    switch (pSl->Parameters.QueryId.IdType)
    {
        case BusQueryDeviceID:
        case BusQueryHardwareIDs:
        {
            bool const fDeviceId = pSl->Parameters.QueryId.IdType == BusQueryDeviceID;
            PWSTR pwszNew = quilUsbMonAllocAnswer(fDeviceId ? kcbQuilUsbMonDeviceId : kcbQuilUsbMonHardwareIds);
            if (!pwszNew)
                return STATUS_INSUFFICIENT_RESOURCES;
            bool fFiltered = false;
            NTSTATUS rc = QuilUsbFltDevArrival(pDevObj, &fFiltered);
            if (!NT_SUCCESS(rc) || !fFiltered)
            {
                ExFreePool(pwszNew);
                return rc;
            }
            if (fDeviceId)
                memcpy(pwszNew, QUILUSB_DEVICE_ID.data(), sizeof(QUILUSB_DEVICE_ID));
            else
            {
                memcpy(pwszNew, QUILUSB_HARDWARE_ID.data(), sizeof(QUILUSB_HARDWARE_ID));
                memcpy(pwszNew + QUILUSB_HARDWARE_ID.size(), QUILUSB_DEVICE_ID.data(), sizeof(QUILUSB_DEVICE_ID));
            }
            quilUsbMonReplaceAnswer(pIrp, pwszNew);
            break;
        }
        case BusQueryCompatibleIDs:
        {
            if (!QuilUsbFltDevIsFiltered(pDevObj))
                break;
            PWSTR pwszNew = quilUsbMonAllocAnswer(kcbQuilUsbMonCompatibleIds);
            if (!pwszNew)
                return STATUS_INSUFFICIENT_RESOURCES;
            memcpy(pwszNew, g_wszQuilUsbMonCompatibleIds, sizeof(g_wszQuilUsbMonCompatibleIds));
            quilUsbMonReplaceAnswer(pIrp, pwszNew);
            break;
        }
        case BusQueryInstanceID:
            DbgPrint("BusQueryInstanceID %ws\n", pwszOld);
            break;
        default:
            break;
    }
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS QuilUSBMonHandlePnPIoctl(PDEVICE_OBJECT pDevObj, PIRP pIrp, PIO_STACK_LOCATION pSl) noexcept
{
    DbgPrint("QuilUSBMonHandlePnPIoctl IRQL = %d\n", KeGetCurrentIrql());
    NTSTATUS const rc = pSl->MinorFunction == IRP_MN_QUERY_ID ? quilUsbMonRewriteId(pDevObj, pIrp, pSl)
                                                              : quilUsbMonRewriteText(pDevObj, pIrp, pSl);
    DbgPrint("QuilUSBMonHandlePnPIoctl returns %x (IRQL = %d)\n", rc, KeGetCurrentIrql());
    return rc;
}
