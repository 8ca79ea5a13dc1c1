// The display-driver-model kernel as a display miniport sees it: the initialisation data the
// miniport registers with DxgkInitialize, the device information, the start information, the
// interface of kernel callbacks handed over at start, and the interrupt notification record.
// Only the members the miniport reads or fills carry types; the rest keep their slots.
#pragma once

#include <nt/hal.h>
#include <nt/io.h>
#include <nt/mm.h>

#include <cstddef>
#include <cstdint>

// Two tables of function pointers link the kernel and a display miniport. The miniport fills
// DRIVER_INITIALIZATION_DATA and gives it to DxgkInitialize; add-device then returns a context
// pointer that later entry points receive back. Start-device brings the other table,
// DXGKRNL_INTERFACE, whose DeviceHandle the miniport passes when it calls the kernel. For a
// finished DMA buffer, control runs from the interrupt routine through DxgkCbNotifyInterrupt and
// DxgkCbQueueDpc to the deferred routine, which calls DxgkCbNotifyDpc. Both sides find members by
// offset, so member order and size are part of the contract, and the static_asserts guard them.
inline constexpr ULONG DXGKDDI_INTERFACE_VERSION_VISTA_SP1 = 0x2005;

using UINT = uint32_t;
using INT = int32_t;
using D3DDDI_VIDEO_PRESENT_SOURCE_ID = UINT;

/** What DxgkCbGetDeviceInformation answers. */
struct DXGK_DEVICE_INFO
{
    PVOID MiniportDeviceContext;
    PDEVICE_OBJECT PhysicalDeviceObject;
    UNICODE_STRING DeviceRegistryPath;
    // Untyped here, so a reader has to cast it to the resource list type before walking it.
    PVOID TranslatedResourceList;
    LARGE_INTEGER SystemMemorySize;
    PHYSICAL_ADDRESS HighestPhysicalAddress;
    PHYSICAL_ADDRESS AgpApertureBase;
    SIZE_T AgpApertureSize;
    ULONG DockingState;
};

struct DXGK_START_INFO
{
    ULONG RequiredDmaQueueEntry;
    GUID AdapterGuid;
};

/** Interrupt notification types. */
inline constexpr UINT DXGK_INTERRUPT_DMA_COMPLETED = 1;
// The type values run 1, 2, 4 with no 3, so they can't serve as indexes into a dense three-entry
// table.
inline constexpr UINT DXGK_INTERRUPT_DMA_PREEMPTED = 2;
inline constexpr UINT DXGK_INTERRUPT_DMA_FAULTED = 4;

// InterruptType decides which struct of the union is valid, so set it together with the matching
// struct. The layouts differ: NodeOrdinal lies at offset 8 in DmaCompleted but at 12 in
// DmaPreempted and DmaFaulted. Reading a preemption through DmaCompleted would take
// LastCompletedFenceId for the node.
struct DXGKARGCB_NOTIFY_INTERRUPT_DATA
{
    UINT InterruptType;
    union
    {
        struct
        {
            UINT SubmissionFenceId;
            UINT NodeOrdinal;
            UINT EngineOrdinal;
        } DmaCompleted;
        // Two fences travel here: one names the preemption request, the other the last DMA buffer
        // that completed before it took effect.
        struct
        {
            UINT PreemptionFenceId;
            UINT LastCompletedFenceId;
            UINT NodeOrdinal;
            UINT EngineOrdinal;
        } DmaPreempted;
        struct
        {
            UINT FaultedFenceId;
            NTSTATUS Status;
            UINT NodeOrdinal;
            UINT EngineOrdinal;
        } DmaFaulted;
        // Fixes the union at 18 * 4 = 72 bytes, well above the 16 bytes of its largest named
        // struct, so Flags keeps its offset of 76 whichever struct is used.
        UINT Reserved[18];
    };
    UINT Flags;
};
// 4 bytes of type, 72 of union and 4 of flags.
static_assert(sizeof(DXGKARGCB_NOTIFY_INTERRUPT_DATA) == 80);

enum DXGK_HANDLE_TYPE
{
    DXGK_HANDLE_ALLOCATION = 1,
    DXGK_HANDLE_RESOURCE = 2,
};

// The question put to DxgkCbGetHandleData. hObject is the kernel's handle, which the harness keeps
// as hKernel, apart from the miniport's own hAllocation. The answer is a bare PVOID, so the caller
// must know from Type what to cast it to.
struct DXGKARGCB_GETHANDLEDATA
{
    HANDLE hObject;
    DXGK_HANDLE_TYPE Type;
    UINT Flags;
};

using PKSYNCHRONIZE_ROUTINE_DXGK = BOOLEAN (*)(PVOID SynchronizeContext);

using DXGKCB_GETDEVICEINFORMATION = NTSTATUS (*)(HANDLE DeviceHandle, DXGK_DEVICE_INFO *DeviceInfo);
using DXGKCB_MAPMEMORY = NTSTATUS (*)(HANDLE DeviceHandle, PHYSICAL_ADDRESS TranslatedAddress, ULONG Length,
                                      BOOLEAN InIoSpace, BOOLEAN MapToUserMode, MEMORY_CACHING_TYPE CacheType,
                                      PVOID *VirtualAddress);
using DXGKCB_UNMAPMEMORY = NTSTATUS (*)(HANDLE DeviceHandle, PVOID VirtualAddress);
using DXGKCB_QUEUEDPC = BOOLEAN (*)(HANDLE DeviceHandle);
using DXGKCB_SYNCHRONIZE_EXECUTION = NTSTATUS (*)(HANDLE DeviceHandle, PKSYNCHRONIZE_ROUTINE_DXGK SynchronizeRoutine,
                                                  PVOID Context, ULONG MessageNumber, BOOLEAN * ReturnValue);
using DXGKCB_GETHANDLEDATA = PVOID (*)(const DXGKARGCB_GETHANDLEDATA *GetHandleData);
using DXGKCB_NOTIFY_INTERRUPT = void (*)(HANDLE DeviceHandle, const DXGKARGCB_NOTIFY_INTERRUPT_DATA *NotifyInterruptData);
using DXGKCB_NOTIFY_DPC = void (*)(HANDLE DeviceHandle);
// Declared without a body because vidpn.h, which defines both, includes this header; including it
// back would be circular. Pointers to them are enough for the callback types below.
struct DXGK_VIDPN_INTERFACE;
struct DXGK_MONITOR_INTERFACE;
/** A network's interface (version 1), the network named by its handle. */
using DXGKCB_QUERYVIDPNINTERFACE = NTSTATUS (*)(HANDLE hVidPn, UINT Version, const DXGK_VIDPN_INTERFACE **ppInterface);
using DXGKCB_QUERYMONITORINTERFACE = NTSTATUS (*)(HANDLE DeviceHandle, UINT Version,
                                                  const DXGK_MONITOR_INTERFACE **ppInterface);
/** A callback this stand-in does not offer (always null). */
using DXGKCB_UNUSED = PVOID;

// Most typed callbacks take DeviceHandle first. Two don't: DxgkCbGetHandleData takes just its
// record, and DxgkCbQueryVidPnInterface takes the network's handle. Slots of type DXGKCB_UNUSED
// hold their place so that the members after them stay at the right offset.
struct DXGKRNL_INTERFACE
{
    ULONG Size;
    HANDLE DeviceHandle;
    DXGKCB_UNUSED DxgkCbEvalAcpiMethod;
    DXGKCB_GETDEVICEINFORMATION DxgkCbGetDeviceInformation;
    DXGKCB_UNUSED DxgkCbIndicateChildStatus;
    // A successful mapping lasts until DxgkCbUnmapMemory gets the same virtual address;
    // Adapter::Mappings lists those still held.
    DXGKCB_MAPMEMORY DxgkCbMapMemory;
    DXGKCB_QUEUEDPC DxgkCbQueueDpc;
    DXGKCB_UNUSED DxgkCbQueryServices;
    DXGKCB_UNUSED DxgkCbReadDeviceSpace;
    // Runs the routine synchronised with the interrupt routine, for state both touch. Two results
    // come back: the NTSTATUS tells whether the call was made, and ReturnValue receives the
    // routine's own BOOLEAN.
    DXGKCB_SYNCHRONIZE_EXECUTION DxgkCbSynchronizeExecution;
    DXGKCB_UNMAPMEMORY DxgkCbUnmapMemory;
    DXGKCB_UNUSED DxgkCbWriteDeviceSpace;
    DXGKCB_UNUSED DxgkCbIsDevicePresent;
    DXGKCB_GETHANDLEDATA DxgkCbGetHandleData;
    DXGKCB_UNUSED DxgkCbGetHandleParent;
    DXGKCB_UNUSED DxgkCbEnumHandleChildren;
    DXGKCB_NOTIFY_INTERRUPT DxgkCbNotifyInterrupt;
    DXGKCB_NOTIFY_DPC DxgkCbNotifyDpc;
    DXGKCB_QUERYVIDPNINTERFACE DxgkCbQueryVidPnInterface;
    DXGKCB_QUERYMONITORINTERFACE DxgkCbQueryMonitorInterface;
    DXGKCB_UNUSED DxgkCbGetCaptureAddress;
    DXGKCB_UNUSED DxgkCbLogEtwEvent;
    DXGKCB_UNUSED DxgkCbExcludeAdapterAccess;
};
// Size is padded to 8 bytes and DeviceHandle takes 8, then 21 pointers follow: 16 + 21 * 8 = 184.
static_assert(sizeof(DXGKRNL_INTERFACE) == 184);
// Seven callbacks precede this one, so 16 + 7 * 8 = 72. This catches two changes that cancel out
// in the total size, such as a slot dropped before it and another added after it.
static_assert(offsetof(DXGKRNL_INTERFACE, DxgkCbSynchronizeExecution) == 72);

// The miniport's entry points the kernel calls; the rest of the table keeps its slots.
using DXGKDDI_ADD_DEVICE = NTSTATUS (*)(PDEVICE_OBJECT PhysicalDeviceObject, PVOID *MiniportDeviceContext);
using DXGKDDI_START_DEVICE = NTSTATUS (*)(PVOID MiniportDeviceContext, DXGK_START_INFO *DxgkStartInfo,
                                          DXGKRNL_INTERFACE *DxgkInterface, PULONG NumberOfVideoPresentSources,
                                          PULONG NumberOfChildren);
using DXGKDDI_STOP_DEVICE = NTSTATUS (*)(PVOID MiniportDeviceContext);
using DXGKDDI_REMOVE_DEVICE = NTSTATUS (*)(PVOID MiniportDeviceContext);
using DXGKDDI_INTERRUPT_ROUTINE = BOOLEAN (*)(PVOID MiniportDeviceContext, ULONG MessageNumber);
using DXGKDDI_DPC_ROUTINE = void (*)(PVOID MiniportDeviceContext);
using DXGKDDI_UNLOAD = void (*)();
/** An entry point this stand-in never calls. */
using DXGKDDI_OTHER = PVOID;

// The pointer that DxgkDdiAddDevice stores is the first argument of start, stop, remove, interrupt
// and deferred routines; DxgkDdiUnload takes none, as it belongs to the driver and not to an
// adapter. Slots of type DXGKDDI_OTHER are plain PVOID, so storing a function there needs a cast
// and the compiler can't check its signature.
struct DRIVER_INITIALIZATION_DATA
{
    // Fill this with DXGKDDI_INTERFACE_VERSION_VISTA_SP1 before registering, or DxgkInitialize
    // refuses the table.
    ULONG Version;
    DXGKDDI_ADD_DEVICE DxgkDdiAddDevice;
    DXGKDDI_START_DEVICE DxgkDdiStartDevice;
    DXGKDDI_STOP_DEVICE DxgkDdiStopDevice;
    DXGKDDI_REMOVE_DEVICE DxgkDdiRemoveDevice;
    DXGKDDI_OTHER DxgkDdiDispatchIoRequest;
    DXGKDDI_INTERRUPT_ROUTINE DxgkDdiInterruptRoutine;
    // Seventh pointer, so it sits at 8 + 6 * 8 = 56. A slot inserted or removed above would make
    // the kernel call the wrong routine.
    DXGKDDI_DPC_ROUTINE DxgkDdiDpcRoutine;
    DXGKDDI_OTHER DxgkDdiQueryChildRelations;
    DXGKDDI_OTHER DxgkDdiQueryChildStatus;
    DXGKDDI_OTHER DxgkDdiQueryDeviceDescriptor;
    DXGKDDI_OTHER DxgkDdiSetPowerState;
    DXGKDDI_OTHER DxgkDdiNotifyAcpiEvent;
    DXGKDDI_OTHER DxgkDdiResetDevice;
    DXGKDDI_UNLOAD DxgkDdiUnload;
    DXGKDDI_OTHER DxgkDdiQueryInterface;
    DXGKDDI_OTHER DxgkDdiControlEtwLogging;
    DXGKDDI_OTHER DxgkDdiQueryAdapterInfo;
    DXGKDDI_OTHER DxgkDdiCreateDevice;
    DXGKDDI_OTHER DxgkDdiCreateAllocation;
    DXGKDDI_OTHER DxgkDdiDestroyAllocation;
    DXGKDDI_OTHER DxgkDdiDescribeAllocation;
    DXGKDDI_OTHER DxgkDdiGetStandardAllocationDriverData;
    DXGKDDI_OTHER DxgkDdiAcquireSwizzlingRange;
    DXGKDDI_OTHER DxgkDdiReleaseSwizzlingRange;
    DXGKDDI_OTHER DxgkDdiPatch;
    DXGKDDI_OTHER DxgkDdiSubmitCommand;
    DXGKDDI_OTHER DxgkDdiPreemptCommand;
    DXGKDDI_OTHER DxgkDdiBuildPagingBuffer;
    DXGKDDI_OTHER DxgkDdiSetPalette;
    DXGKDDI_OTHER DxgkDdiSetPointerPosition;
    DXGKDDI_OTHER DxgkDdiSetPointerShape;
    DXGKDDI_OTHER DxgkDdiResetFromTimeout;
    DXGKDDI_OTHER DxgkDdiRestartFromTimeout;
    DXGKDDI_OTHER DxgkDdiEscape;
    DXGKDDI_OTHER DxgkDdiCollectDbgInfo;
    DXGKDDI_OTHER DxgkDdiQueryCurrentFence;
    DXGKDDI_OTHER DxgkDdiIsSupportedVidPn;
    DXGKDDI_OTHER DxgkDdiRecommendFunctionalVidPn;
    DXGKDDI_OTHER DxgkDdiEnumVidPnCofuncModality;
    DXGKDDI_OTHER DxgkDdiSetVidPnSourceAddress;
    DXGKDDI_OTHER DxgkDdiSetVidPnSourceVisibility;
    DXGKDDI_OTHER DxgkDdiCommitVidPn;
    DXGKDDI_OTHER DxgkDdiUpdateActiveVidPnPresentPath;
    DXGKDDI_OTHER DxgkDdiRecommendMonitorModes;
    DXGKDDI_OTHER DxgkDdiRecommendVidPnTopology;
    DXGKDDI_OTHER DxgkDdiGetScanLine;
    DXGKDDI_OTHER DxgkDdiStopCapture;
    DXGKDDI_OTHER DxgkDdiControlInterrupt;
    DXGKDDI_OTHER DxgkDdiCreateOverlay;
    DXGKDDI_OTHER DxgkDdiDestroyDevice;
    DXGKDDI_OTHER DxgkDdiOpenAllocation;
    DXGKDDI_OTHER DxgkDdiCloseAllocation;
    DXGKDDI_OTHER DxgkDdiRender;
    DXGKDDI_OTHER DxgkDdiPresent;
    DXGKDDI_OTHER DxgkDdiUpdateOverlay;
    DXGKDDI_OTHER DxgkDdiFlipOverlay;
    DXGKDDI_OTHER DxgkDdiDestroyOverlay;
    DXGKDDI_OTHER DxgkDdiCreateContext;
    DXGKDDI_OTHER DxgkDdiDestroyContext;
    DXGKDDI_OTHER DxgkDdiLinkDevice;
    DXGKDDI_OTHER DxgkDdiSetDisplayPrivateDriverFormat;
};
// Version with its padding takes 8 bytes and 61 pointers follow, 496 in all. The check catches a
// lost or added slot but not two slots swapped.
static_assert(sizeof(DRIVER_INITIALIZATION_DATA) == 8 + 61 * 8);

extern "C" {
/** Registers the miniport's entry points for its driver object; STATUS_INVALID_PARAMETER without
 *  data, STATUS_REVISION_MISMATCH for another version than 0x2005. */
NTSTATUS DxgkInitialize(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath,
                        DRIVER_INITIALIZATION_DATA *DriverInitializationData) noexcept;
}
