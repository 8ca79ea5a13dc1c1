// USB request blocks as the hub driver takes them: the header that every block starts with, the
// blocks of the functions the drivers send, the USB statuses and the internal control codes.
// Sizes are those of the 64-bit builds.
#pragma once

#include <nt/io.h>

/** Internal device-control codes of a USB device's stack (no buffers; arguments in the stack location). */
inline constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = CTL_CODE(FILE_DEVICE_UNKNOWN, 0, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_INTERNAL_USB_RESET_PORT = CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_INTERNAL_USB_CYCLE_PORT = CTL_CODE(FILE_DEVICE_UNKNOWN, 7, METHOD_NEITHER, FILE_ANY_ACCESS);
static_assert(IOCTL_INTERNAL_USB_SUBMIT_URB == 0x220003 && IOCTL_INTERNAL_USB_RESET_PORT == 0x220007
              && IOCTL_INTERNAL_USB_CYCLE_PORT == 0x22001F);

inline constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
inline constexpr USHORT URB_FUNCTION_SELECT_INTERFACE = 0x0001;
inline constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
inline constexpr USHORT URB_FUNCTION_GET_CURRENT_FRAME_NUMBER = 0x0007;
inline constexpr USHORT URB_FUNCTION_CONTROL_TRANSFER = 0x0008;
inline constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
inline constexpr USHORT URB_FUNCTION_ISOCH_TRANSFER = 0x000A;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
inline constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x001E;

/** The USB stack's own status of a block, beside the request's NT status. */
using USBD_STATUS = LONG;
inline constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0;
inline constexpr USBD_STATUS USBD_STATUS_CRC = static_cast<USBD_STATUS>(0xC0000001);
inline constexpr USBD_STATUS USBD_STATUS_STALL_PID = static_cast<USBD_STATUS>(0xC0000004);
inline constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = static_cast<USBD_STATUS>(0xC0000005);
inline constexpr USBD_STATUS USBD_STATUS_NOT_ACCESSED = static_cast<USBD_STATUS>(0xC000000F);
inline constexpr USBD_STATUS USBD_STATUS_BAD_START_FRAME = static_cast<USBD_STATUS>(0xC0000A00);
inline constexpr USBD_STATUS USBD_STATUS_ISOCH_REQUEST_FAILED = static_cast<USBD_STATUS>(0xC0000B00);
inline constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = static_cast<USBD_STATUS>(0xC0007000);
inline constexpr USBD_STATUS USBD_STATUS_CANCELED = static_cast<USBD_STATUS>(0xC0010000);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = static_cast<USBD_STATUS>(0x80000200);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = static_cast<USBD_STATUS>(0x80000300);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = static_cast<USBD_STATUS>(0x80000600);
inline constexpr bool USBD_SUCCESS(USBD_STATUS Status) noexcept { return Status >= 0; }

/** Transfer flags of the transfer blocks. */
inline constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 0x01;
inline constexpr ULONG USBD_SHORT_TRANSFER_OK = 0x02;
inline constexpr ULONG USBD_START_ISO_TRANSFER_ASAP = 0x04;
inline constexpr ULONG USBD_DEFAULT_PIPE_TRANSFER = 0x08;

enum USBD_PIPE_TYPE : ULONG
{
    UsbdPipeTypeControl = 0,
    UsbdPipeTypeIsochronous = 1,
    UsbdPipeTypeBulk = 2,
    UsbdPipeTypeInterrupt = 3,
};

union _URB;
using PURB = _URB *;

struct _URB_HEADER
{
    USHORT Length;                 // of the whole block
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};

/** Room the host controller keeps for itself in transfer blocks. */
struct _URB_HCD_AREA
{
    PVOID Reserved8[8];
};

struct _URB_CONTROL_DESCRIPTOR_REQUEST
{
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;    // in: the buffer's size; out: the bytes transferred
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    PURB UrbLink;
    _URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

/** Reset-and-clear-stall and abort. */
struct _URB_PIPE_REQUEST
{
    _URB_HEADER Hdr;
    PVOID PipeHandle;
    ULONG Reserved;
};

struct _URB_GET_CURRENT_FRAME_NUMBER
{
    _URB_HEADER Hdr;
    ULONG FrameNumber;
};

struct USBD_PIPE_INFORMATION
{
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    PVOID PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
};
using PUSBD_PIPE_INFORMATION = USBD_PIPE_INFORMATION *;

/** One interface of a configuration, with as many pipe records as it has pipes. */
struct USBD_INTERFACE_INFORMATION
{
    USHORT Length;                 // with its pipe records: GET_USBD_INTERFACE_SIZE
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    PVOID InterfaceHandle;
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];
};
using PUSBD_INTERFACE_INFORMATION = USBD_INTERFACE_INFORMATION *;

/** Pipe record i of an interface (the records run past the declared one). */
inline PUSBD_PIPE_INFORMATION UsbdPipeAt(PUSBD_INTERFACE_INFORMATION pInterface, ULONG i) noexcept
{
    return pInterface->Pipes + i;
}

struct _URB_SELECT_CONFIGURATION
{
    _URB_HEADER Hdr;
    PVOID ConfigurationDescriptor; // null: unconfigure the device
    PVOID ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;   // then the other interfaces, each Length bytes
};

struct _URB_SELECT_INTERFACE
{
    _URB_HEADER Hdr;
    PVOID ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

/** A control transfer: the setup packet, then a data stage from TransferBuffer or, when that is
 *  null, the memory TransferBufferMDL describes. */
struct _URB_CONTROL_TRANSFER
{
    _URB_HEADER Hdr;
    PVOID PipeHandle;              // ignored with USBD_DEFAULT_PIPE_TRANSFER
    ULONG TransferFlags;
    ULONG TransferBufferLength;    // in: the data stage's size; out: the bytes transferred
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    PURB UrbLink;
    _URB_HCD_AREA hca;
    UCHAR SetupPacket[8];
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER
{
    _URB_HEADER Hdr;
    PVOID PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    PURB UrbLink;
    _URB_HCD_AREA hca;
};

struct USBD_ISO_PACKET_DESCRIPTOR
{
    ULONG Offset;                  // in the transfer buffer
    ULONG Length;                  // out: the bytes transferred
    USBD_STATUS Status;            // out
};

/** An isochronous transfer, with as many packet records as it has packets. */
struct _URB_ISOCH_TRANSFER
{
    _URB_HEADER Hdr;
    PVOID PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    PURB UrbLink;
    _URB_HCD_AREA hca;
    ULONG StartFrame;
    ULONG NumberOfPackets;
    ULONG ErrorCount;              // out: packets that failed
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};

/** Packet record i of an isochronous transfer (the records run past the declared one). */
inline USBD_ISO_PACKET_DESCRIPTOR *UsbdIsoPacketAt(_URB_ISOCH_TRANSFER *pIso, ULONG i) noexcept
{
    return pIso->IsoPacket + i;
}

union _URB
{
    _URB_HEADER UrbHeader;
    _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    _URB_SELECT_INTERFACE UrbSelectInterface;
    _URB_PIPE_REQUEST UrbPipeRequest;
    _URB_GET_CURRENT_FRAME_NUMBER UrbGetCurrentFrameNumber;
    _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    _URB_CONTROL_TRANSFER UrbControlTransfer;
    _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
};
using URB = _URB;

/** The size of an interface record with its pipe records. */
constexpr USHORT GET_USBD_INTERFACE_SIZE(ULONG cPipes) noexcept
{
    return static_cast<USHORT>(offsetof(USBD_INTERFACE_INFORMATION, Pipes) + cPipes * sizeof(USBD_PIPE_INFORMATION));
}
/** The size of a select-interface block for an interface setting with cPipes pipes. */
constexpr USHORT GET_SELECT_INTERFACE_REQUEST_SIZE(ULONG cPipes) noexcept
{
    return static_cast<USHORT>(offsetof(_URB_SELECT_INTERFACE, Interface) + GET_USBD_INTERFACE_SIZE(cPipes));
}
/** The size of an isochronous transfer block with cPackets packets. */
constexpr USHORT GET_ISO_URB_SIZE(ULONG cPackets) noexcept
{
    return static_cast<USHORT>(offsetof(_URB_ISOCH_TRANSFER, IsoPacket) + cPackets * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
}

/** Makes a block of cbUrb bytes (GET_SELECT_INTERFACE_REQUEST_SIZE) a select-interface request
 *  for one setting of an interface of the current configuration. */
inline void UsbBuildSelectInterfaceRequest(PURB pUrb, USHORT cbUrb, PVOID hConfiguration, UCHAR bInterfaceNumber,
                                           UCHAR bAlternateSetting) noexcept
{
    pUrb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    pUrb->UrbHeader.Length = cbUrb;
    pUrb->UrbSelectInterface.ConfigurationHandle = hConfiguration;
    pUrb->UrbSelectInterface.Interface.Length = static_cast<USHORT>(cbUrb - offsetof(_URB_SELECT_INTERFACE, Interface));
    pUrb->UrbSelectInterface.Interface.InterfaceNumber = bInterfaceNumber;
    pUrb->UrbSelectInterface.Interface.AlternateSetting = bAlternateSetting;
}

static_assert(sizeof(void *) != 8 || (sizeof(_URB_HEADER) == 24 && sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST) == 136
                                      && sizeof(_URB_PIPE_REQUEST) == 40 && sizeof(_URB_GET_CURRENT_FRAME_NUMBER) == 32
                                      && sizeof(_URB_SELECT_CONFIGURATION) == 88
                                      && GET_SELECT_INTERFACE_REQUEST_SIZE(0) == 56 && sizeof(USBD_PIPE_INFORMATION) == 24
                                      && sizeof(_URB_CONTROL_TRANSFER) == 136
                                      && sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER) == 128
                                      && sizeof(_URB_ISOCH_TRANSFER) == 152 && sizeof(USBD_ISO_PACKET_DESCRIPTOR) == 12));
