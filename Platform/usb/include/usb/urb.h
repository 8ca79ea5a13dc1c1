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
inline constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
inline constexpr USHORT URB_FUNCTION_GET_CURRENT_FRAME_NUMBER = 0x0007;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
inline constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x001E;

/** The USB stack's own status of a block, beside the request's NT status. */
using USBD_STATUS = LONG;
inline constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0;
inline constexpr USBD_STATUS USBD_STATUS_STALL_PID = static_cast<USBD_STATUS>(0xC0000004);
inline constexpr USBD_STATUS USBD_STATUS_CANCELED = static_cast<USBD_STATUS>(0xC0010000);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = static_cast<USBD_STATUS>(0x80000200);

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
    ULONG PipeType;
    PVOID PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
};

/** One interface of a configuration, with as many pipe records as it has pipes. */
struct USBD_INTERFACE_INFORMATION
{
    USHORT Length;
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

struct _URB_SELECT_CONFIGURATION
{
    _URB_HEADER Hdr;
    PVOID ConfigurationDescriptor; // null: unconfigure the device
    PVOID ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

union _URB
{
    _URB_HEADER UrbHeader;
    _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    _URB_PIPE_REQUEST UrbPipeRequest;
    _URB_GET_CURRENT_FRAME_NUMBER UrbGetCurrentFrameNumber;
    _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
};
using URB = _URB;

static_assert(sizeof(void *) != 8 || (sizeof(_URB_HEADER) == 24 && sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST) == 136
                                      && sizeof(_URB_PIPE_REQUEST) == 40 && sizeof(_URB_GET_CURRENT_FRAME_NUMBER) == 32
                                      && sizeof(_URB_SELECT_CONFIGURATION) == 88));
