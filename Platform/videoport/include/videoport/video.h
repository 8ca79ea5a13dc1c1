// The video port as an older-model video miniport sees it: the initialisation data, the request
// packet of the display engine's control requests, the standard records those requests carry,
// and the port's services (port I/O, device memory, registry parameters, synchronisation,
// deferred calls, secondary displays, the optional services looked up by name).
#pragma once

#include <nt/pnp.h>
#include <nt/types.h>

#include <cstdint>

using VP_STATUS = LONG;

// VP_STATUS carries the platform's Win32 error numbers, not NTSTATUS values, so compare with
// NO_ERROR and don't use NT_SUCCESS: a positive error such as 87 would pass it.
inline constexpr VP_STATUS NO_ERROR = 0;
inline constexpr VP_STATUS ERROR_INVALID_FUNCTION = 1;
inline constexpr VP_STATUS ERROR_DEV_NOT_EXIST = 55;
inline constexpr VP_STATUS ERROR_INVALID_PARAMETER = 87;
inline constexpr VP_STATUS ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr VP_STATUS ERROR_INVALID_NAME = 123;
inline constexpr VP_STATUS ERROR_MORE_DATA = 234;
inline constexpr VP_STATUS ERROR_NO_MORE_DEVICES = 1248;
inline constexpr VP_STATUS VIDEO_ENUM_MORE_DEVICES = 1246;
// Has the same number as ERROR_NO_MORE_DEVICES, so a caller can't tell the two apart.
inline constexpr VP_STATUS VIDEO_ENUM_NO_MORE_DEVICES = 1248;

// The miniport's answer to a request. Adapter::Request returns Status to its caller and hands out
// Information as the returned byte count.
struct STATUS_BLOCK
{
    VP_STATUS Status;
    ULONG_PTR Information;
};

// Describes one control request for HwStartIO. Adapter::Request keeps both the packet and its
// status block on its stack, so the miniport must finish with them before it returns and must not
// save their addresses.
struct VIDEO_REQUEST_PACKET
{
    ULONG IoControlCode;
    STATUS_BLOCK *StatusBlock;
    PVOID InputBuffer;
    ULONG InputBufferLength;
    PVOID OutputBuffer;
    ULONG OutputBufferLength;
};
using PVIDEO_REQUEST_PACKET = VIDEO_REQUEST_PACKET *;

// One physical range of the device. VideoPortGetAccessRanges zeroes the whole array before it
// fills the first element, so a RangeLength of 0 marks an element without a range.
struct VIDEO_ACCESS_RANGE
{
    PHYSICAL_ADDRESS RangeStart;
    ULONG RangeLength;
    UCHAR RangeInIoSpace;
    UCHAR RangeVisible;
    UCHAR RangeShareable;
    UCHAR RangePassive;
};

/** What the port hands find adapter: the bus and the miniport's registry key. */
struct VIDEO_PORT_CONFIG_INFO
{
    ULONG Length;
    ULONG SystemIoBusNumber;
    INTERFACE_TYPE AdapterInterfaceType;
    ULONG BusInterruptLevel;
    // Takes AdapterConfig::uVector, the same line to which FindAdapter later connects the
    // miniport's interrupt routine.
    ULONG BusInterruptVector;
    ULONG InterruptMode;
    ULONG NumEmulatorAccessEntries;
    PVOID EmulatorAccessEntries;
    ULONG_PTR EmulatorAccessEntriesContext;
    PHYSICAL_ADDRESS VdmPhysicalVideoMemoryAddress;
    ULONG VdmPhysicalVideoMemoryLength;
    ULONG HardwareStateSize;
};

// Input to HwGetVideoChildDescriptor. ChildDescriptorSize is the capacity of the descriptor buffer
// passed beside it, so the miniport must not write more than that many bytes.
struct VIDEO_CHILD_ENUM_INFO
{
    ULONG Size;
    ULONG ChildDescriptorSize;
    ULONG ChildIndex;
    ULONG ACPIHwId;
    PVOID ChildHwDeviceExtension;
};

// Numbering starts at 1, so a zeroed variable holds none of these types.
enum VIDEO_CHILD_TYPE
{
    Monitor = 1,
    NonPrimaryChip,
    VideoChip,
    Other,
};

enum VIDEO_SYNCHRONIZE_PRIORITY
{
    VpLowPriority,
    VpMediumPriority,
    VpHighPriority,
};

using PVIDEO_HW_FIND_ADAPTER = VP_STATUS (*)(PVOID HwDeviceExtension, PVOID HwContext, PWSTR ArgumentString,
                                             VIDEO_PORT_CONFIG_INFO *ConfigInfo, PUCHAR Again);
using PVIDEO_HW_INITIALIZE = BOOLEAN (*)(PVOID HwDeviceExtension);
using PVIDEO_HW_INTERRUPT = BOOLEAN (*)(PVOID HwDeviceExtension);
using PVIDEO_HW_START_IO = BOOLEAN (*)(PVOID HwDeviceExtension, PVIDEO_REQUEST_PACKET RequestPacket);
using PVIDEO_HW_RESET_HW = BOOLEAN (*)(PVOID HwDeviceExtension, ULONG Columns, ULONG Rows);
using PVIDEO_HW_POWER_SET = VP_STATUS (*)(PVOID HwDeviceExtension, ULONG HwId, PVOID VideoPowerControl);
using PVIDEO_HW_POWER_GET = VP_STATUS (*)(PVOID HwDeviceExtension, ULONG HwId, PVOID VideoPowerControl);
using PVIDEO_HW_GET_CHILD_DESCRIPTOR = VP_STATUS (*)(PVOID HwDeviceExtension, VIDEO_CHILD_ENUM_INFO *ChildEnumInfo,
                                                     VIDEO_CHILD_TYPE *VideoChildType, PUCHAR pChildDescriptor,
                                                     PULONG UId, PULONG pUnused);
using PMINIPORT_SYNCHRONIZE_ROUTINE = BOOLEAN (*)(PVOID Context);
using PMINIPORT_DPC_ROUTINE = void (*)(PVOID HwDeviceExtension, PVOID Context);

/** The platform's layout; HwInitDataSize tells which generation's part of it the miniport
 *  knows (64, 140 and 144 bytes in the platform's 32-bit form). */
struct VIDEO_HW_INITIALIZATION_DATA
{
    // VideoPortInitialize accepts exactly 64, 140 or 144 here and answers other values with
    // STATUS_REVISION_MISMATCH.
    ULONG HwInitDataSize;
    INTERFACE_TYPE AdapterInterfaceType;
    // HwFindAdapter, HwInitialize and HwStartIO are mandatory, and registration fails if one of
    // them is null. HwInterrupt, HwResetHw and HwGetVideoChildDescriptor may be null and are
    // tested before use.
    PVIDEO_HW_FIND_ADAPTER HwFindAdapter;
    PVIDEO_HW_INITIALIZE HwInitialize;
    PVIDEO_HW_INTERRUPT HwInterrupt;
    PVIDEO_HW_START_IO HwStartIO;
    // Bytes of zeroed extension for each display. A secondary display gets the same size as the
    // primary.
    ULONG HwDeviceExtensionSize;
    ULONG StartingDeviceNumber;
    PVIDEO_HW_RESET_HW HwResetHw;
    PVOID HwTimer;
    PVOID HwStartDma;
    PVIDEO_HW_POWER_SET HwSetPowerState;
    PVIDEO_HW_POWER_GET HwGetPowerState;
    PVIDEO_HW_GET_CHILD_DESCRIPTOR HwGetVideoChildDescriptor;
    PVOID HwQueryInterface;
    ULONG HwChildDeviceExtensionSize;
    VIDEO_ACCESS_RANGE *HwLegacyResourceList;
    ULONG HwLegacyResourceCount;
    PVOID HwGetLegacyResources;
    BOOLEAN AllowEarlyEnumeration;
    ULONG Reserved;
};
// With eight-byte pointers the full structure also comes to 144 bytes, so a miniport that stores
// sizeof in HwInitDataSize registers as the latest generation.
static_assert(sizeof(VIDEO_HW_INITIALIZATION_DATA) == 144);

/** The init-data sizes of the three platform generations. */
inline constexpr ULONG QUIL_VP_INIT_DATA_SIZE_OLDEST = 64;
inline constexpr ULONG QUIL_VP_INIT_DATA_SIZE_NEXT = 140;
inline constexpr ULONG QUIL_VP_INIT_DATA_SIZE_LATER = 144;

// Standard records of the control requests.
struct VIDEO_MODE_INFORMATION
{
    ULONG Length;
    ULONG ModeIndex;
    ULONG VisScreenWidth;
    ULONG VisScreenHeight;
    LONG ScreenStride;
    ULONG NumberOfPlanes;
    ULONG BitsPerPlane;
    ULONG Frequency;
    ULONG XMillimeter;
    ULONG YMillimeter;
    ULONG NumberRedBits;
    ULONG NumberGreenBits;
    ULONG NumberBlueBits;
    ULONG RedMask;
    ULONG GreenMask;
    ULONG BlueMask;
    ULONG AttributeFlags;
    ULONG VideoMemoryBitmapWidth;
    ULONG VideoMemoryBitmapHeight;
    ULONG DriverSpecificAttributeFlags;
};
// Twenty four-byte fields with no padding. Display engine and miniport exchange this record as raw
// bytes, so a new or resized field would break both sides.
static_assert(sizeof(VIDEO_MODE_INFORMATION) == 80);

// Tells the display engine how large a buffer the mode list needs: NumModes times
// ModeInformationLength. Three modes of 80 bytes take 240 bytes.
struct VIDEO_NUM_MODES
{
    ULONG NumModes;
    ULONG ModeInformationLength;
};

struct VIDEO_MEMORY
{
    PVOID RequestedVirtualAddress;
};

struct VIDEO_MEMORY_INFORMATION
{
    PVOID VideoRamBase;
    ULONG VideoRamLength;
    PVOID FrameBufferBase;
    ULONG FrameBufferLength;
};
// Two pairs of an eight-byte pointer and a four-byte length, each padded to 16 bytes.
static_assert(sizeof(VIDEO_MEMORY_INFORMATION) == 32);

struct VIDEO_SHARE_MEMORY
{
    HANDLE ProcessHandle;
    ULONG ViewOffset;
    ULONG ViewSize;
    PVOID RequestedVirtualAddress;
};
static_assert(sizeof(VIDEO_SHARE_MEMORY) == 24);

struct VIDEO_SHARE_MEMORY_INFORMATION
{
    ULONG SharedViewOffset;
    ULONG SharedViewSize;
    PVOID VirtualAddress;
};
static_assert(sizeof(VIDEO_SHARE_MEMORY_INFORMATION) == 16);

// A variable-length record: LookupTable is declared with one element but continues for NumEntries.
// The header takes 4 bytes and each entry 4, so a full palette of 256 entries needs 4 + 256 * 4 =
// 1028 bytes, and sizeof covers only the first entry.
struct VIDEO_CLUT
{
    USHORT NumEntries;
    // Index of the palette entry that LookupTable[0] describes. FirstEntry 16 with NumEntries 4
    // covers entries 16 to 19.
    USHORT FirstEntry;
    struct
    {
        UCHAR Red, Green, Blue, Unused;
    } LookupTable[1];
};

struct VIDEO_POINTER_CAPABILITIES
{
    ULONG Flags;
    ULONG MaxWidth;
    ULONG MaxHeight;
    ULONG HWPtrBitmapStart;
    ULONG HWPtrBitmapEnd;
};
static_assert(sizeof(VIDEO_POINTER_CAPABILITIES) == 20);

struct VIDEO_POINTER_ATTRIBUTES
{
    ULONG Flags;
    ULONG Width;
    ULONG Height;
    ULONG WidthInBytes;
    ULONG Enable;
    SHORT Column;
    SHORT Row;
    UCHAR Pixels[1];
};
inline constexpr ULONG VIDEO_POINTER_ATTRIBUTES_HEADER = 28;

// Signed, because a pointer can hang over the left or top edge of the screen.
struct VIDEO_POINTER_POSITION
{
    SHORT Column;
    SHORT Row;
};

/** Bit of the in-I/O-space word of VideoPortMapMemory: map into the process the handle names. */
inline constexpr ULONG VIDEO_MEMORY_SPACE_USER_MODE = 0x2;

/** Flag of VideoPortCreateSecondaryDisplay. */
inline constexpr ULONG VIDEO_DUALVIEW_REMOVABLE = 0x1;

// The port's services.
extern "C" {
// Returns an NTSTATUS value in a ULONG, unlike the services that return VP_STATUS.
// HwInitializationData is copied, so the miniport may build it on its stack.
ULONG VideoPortInitialize(PVOID Argument1, PVOID Argument2, VIDEO_HW_INITIALIZATION_DATA *HwInitializationData,
                          PVOID HwContext) noexcept;
// Finds only the optional services declared at the end of this block. Names outside that group,
// such as VideoPortMapMemory, give null, so a miniport must link to those directly and test each
// result obtained here.
PVOID VideoPortGetProcAddress(PVOID HwDeviceExtension, PUCHAR FunctionName) noexcept;

UCHAR VideoPortReadPortUchar(PUCHAR Port) noexcept;
USHORT VideoPortReadPortUshort(PUSHORT Port) noexcept;
ULONG VideoPortReadPortUlong(PULONG Port) noexcept;
void VideoPortWritePortUchar(PUCHAR Port, UCHAR Value) noexcept;
void VideoPortWritePortUshort(PUSHORT Port, USHORT Value) noexcept;
void VideoPortWritePortUlong(PULONG Port, ULONG Value) noexcept;

VP_STATUS VideoPortGetAccessRanges(PVOID HwDeviceExtension, ULONG NumRequestedResources, PVOID RequestedResources,
                                   ULONG NumAccessRanges, VIDEO_ACCESS_RANGE *AccessRanges, PVOID VendorId,
                                   PVOID DeviceId, PULONG Slot) noexcept;
// Length is the number of bytes to map and must not be zero. Release the result with
// VideoPortUnmapMemory, which needs only the address because the port remembers the size.
VP_STATUS VideoPortMapMemory(PVOID HwDeviceExtension, PHYSICAL_ADDRESS PhysicalAddress, PULONG Length,
                             PULONG InIoSpace, PVOID *VirtualAddress) noexcept;
VP_STATUS VideoPortUnmapMemory(PVOID HwDeviceExtension, PVOID VirtualAddress, HANDLE ProcessHandle) noexcept;

using PMINIPORT_GET_REGISTRY_ROUTINE = VP_STATUS (*)(PVOID HwDeviceExtension, PVOID Context, PWSTR ValueName,
                                                     PVOID ValueData, ULONG ValueLength);
VP_STATUS VideoPortSetRegistryParameters(PVOID HwDeviceExtension, PWSTR ValueName, PVOID ValueData,
                                         ULONG ValueLength) noexcept;
// Doesn't return the value itself but passes it to CallbackRoutine and returns that routine's
// status. The data pointer is good only during the callback, so copy what must last.
VP_STATUS VideoPortGetRegistryParameters(PVOID HwDeviceExtension, PWSTR ParameterName, UCHAR IsParameterFileName,
                                         PMINIPORT_GET_REGISTRY_ROUTINE CallbackRoutine, PVOID Context) noexcept;

// Runs the routine so that it can't overlap the interrupt routine, and returns the routine's own
// result. FALSE can therefore mean either a refused call or a routine that returned FALSE.
BOOLEAN VideoPortSynchronizeExecution(PVOID HwDeviceExtension, VIDEO_SYNCHRONIZE_PRIORITY Priority,
                                      PMINIPORT_SYNCHRONIZE_ROUTINE SynchronizeRoutine, PVOID Context) noexcept;

// The optional services, reached through VideoPortGetProcAddress.
BOOLEAN VideoPortQueueDpc(PVOID HwDeviceExtension, PMINIPORT_DPC_ROUTINE CallbackRoutine, PVOID Context) noexcept;
// The new extension starts zeroed, and the miniport must fill in whatever its other entry points
// expect to find there.
VP_STATUS VideoPortCreateSecondaryDisplay(PVOID HwDeviceExtension, PVOID *SecondaryDeviceExtension,
                                          ULONG ulFlag) noexcept;
VP_STATUS VideoPortCreateEvent(PVOID HwDeviceExtension, ULONG EventFlag, PVOID Unused, PVOID *ppEvent) noexcept;
VP_STATUS VideoPortDeleteEvent(PVOID HwDeviceExtension, PVOID pEvent) noexcept;
LONG VideoPortSetEvent(PVOID HwDeviceExtension, PVOID pEvent) noexcept;
void VideoPortClearEvent(PVOID HwDeviceExtension, PVOID pEvent) noexcept;
// A null Timeout waits without limit. By the kernel's convention a negative value is relative, in
// units of 100 ns: -10000 waits one millisecond.
VP_STATUS VideoPortWaitForSingleObject(PVOID HwDeviceExtension, PVOID Object, PLARGE_INTEGER Timeout) noexcept;
PVOID VideoPortAllocatePool(PVOID HwDeviceExtension, ULONG PoolType, SIZE_T NumberOfBytes, ULONG Tag) noexcept;
void VideoPortFreePool(PVOID HwDeviceExtension, PVOID Ptr) noexcept;
}
