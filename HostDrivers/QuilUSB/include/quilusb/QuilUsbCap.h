// The capture driver's interface to the user-mode USB library: the device interface class that
// every captured device is registered under, the control codes with their records, and the
// 104-byte transfer record. Shared by the driver and the library.
#pragma once

#include <cstddef>
#include <cstdint>

/** The device interface class of captured devices (fields as in a GUID). */
struct QUILUSBCAP_CLASS_GUID
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
inline constexpr QUILUSBCAP_CLASS_GUID QUILUSBCAP_INTERFACE_CLASS = {
    0x5155CA9E, 0x5553, 0x4243, {0x80, 0x41, 0x51, 0x75, 0x69, 0x6C, 0x43, 0x50}};
/** The class as a GUID record of the caller's platform type (the same fields). */
template <typename TGuid>
TGuid QuilUsbCapInterfaceClass() noexcept
{
    TGuid guid{};
    guid.Data1 = QUILUSBCAP_INTERFACE_CLASS.Data1;
    guid.Data2 = QUILUSBCAP_INTERFACE_CLASS.Data2;
    guid.Data3 = QUILUSBCAP_INTERFACE_CLASS.Data3;
    for (size_t i = 0; i < sizeof(guid.Data4); i++)
        guid.Data4[i] = QUILUSBCAP_INTERFACE_CLASS.Data4[i];
    return guid;
}

// Control codes: device type 0x22, buffered, write access.
inline constexpr uint32_t USBCAP_IOCTL_GET_DEVICE_INFO = 0x22980C;   // in, out: USBCAP_GETDEV
inline constexpr uint32_t USBCAP_IOCTL_SEND_URB = 0x22981C;          // in, out: USBCAP_URB
inline constexpr uint32_t USBCAP_IOCTL_RESET_DEVICE = 0x229820;      // nothing either way
inline constexpr uint32_t USBCAP_IOCTL_SELECT_INTERFACE = 0x229824;  // in: USBCAP_SELECT_INTERFACE
inline constexpr uint32_t USBCAP_IOCTL_SET_CONFIG = 0x229828;        // in: u8 configuration value, 0 for none
inline constexpr uint32_t USBCAP_IOCTL_CLAIM_DEVICE = 0x22982C;      // in, out: USBCAP_CLAIMDEV
inline constexpr uint32_t USBCAP_IOCTL_RELEASE_DEVICE = 0x229830;    // anything in, nothing out
inline constexpr uint32_t USBCAP_IOCTL_IS_OPERATIONAL = 0x229834;    // anything in, nothing out
inline constexpr uint32_t USBCAP_IOCTL_CLEAR_ENDPOINT = 0x229838;    // in: u8 endpoint address
inline constexpr uint32_t USBCAP_IOCTL_GET_VERSION = 0x22983C;       // out: USBCAP_VERSION
inline constexpr uint32_t USBCAP_IOCTL_ABORT_ENDPOINT = 0x229840;    // in: u8 endpoint address

inline constexpr uint32_t USBCAP_MAJOR_VERSION = 4;
inline constexpr uint32_t USBCAP_MINOR_VERSION = 0;
/** The isochronous packets one transfer record holds. */
inline constexpr uint32_t USBCAP_MAX_ISOC_PACKETS = 8;

enum USBCAP_XFER_TYPE : uint32_t
{
    USBCAP_XFER_CTRL = 0,                  // control, the whole buffer is the data stage
    USBCAP_XFER_ISOC = 1,
    USBCAP_XFER_BULK = 2,
    USBCAP_XFER_INTR = 3,
    USBCAP_XFER_MSG = 4,                   // control, the buffer starts with the 8-byte setup packet
};

enum USBCAP_XFER_DIR : uint32_t
{
    USBCAP_XFER_OUT = 0,                   // any value but 1
    USBCAP_XFER_IN = 1,                    // device to host
};

/** Transfer flag: a read shorter than the buffer is not an underrun. */
inline constexpr uint32_t USBCAP_FLAG_SHORT_OK = 0x1;

enum USBCAP_XFER_RESULT : uint32_t
{
    USBCAP_XFER_OK = 0,
    USBCAP_XFER_STALL = 1,
    USBCAP_XFER_FAILED = 2,
    USBCAP_XFER_CRC = 3,
    USBCAP_XFER_NOT_ACCESSED = 4,
    USBCAP_XFER_UNDERRUN = 5,
};

#pragma pack(push, 4)
struct USBCAP_ISOC_PACKET
{
    uint16_t cb;                           // in: requested; out: transferred
    uint16_t off;                          // in: the packet's offset in the buffer
    uint32_t stat;                         // out: USBCAP_XFER_OK, _NOT_ACCESSED or _STALL for any other failure
};

/** One transfer; the driver writes its results into the same record. */
struct USBCAP_URB
{
    uint32_t type;                         // USBCAP_XFER_TYPE
    uint32_t ep;                           // endpoint number without the direction bit; 0: the default pipe
    uint32_t dir;                          // USBCAP_XFER_DIR
    uint32_t flags;                        // USBCAP_FLAG_*
    uint32_t error;                        // out: USBCAP_XFER_RESULT
    uint64_t len;                          // in: the buffer length; out: the bytes transferred (low 32 bits used)
    uint64_t buf;                          // the buffer in the caller's address space
    uint32_t numIsoPkts;                   // at most USBCAP_MAX_ISOC_PACKETS
    USBCAP_ISOC_PACKET aIsoPkts[USBCAP_MAX_ISOC_PACKETS];
};

struct USBCAP_GETDEV
{
    uint64_t hDevice;                      // the monitor's id of the device
    uint8_t fAttached;                     // always 1
    uint8_t fHiSpeed;                      // 1 when the device runs at high speed
};

struct USBCAP_CLAIMDEV
{
    uint8_t bInterfaceNumber;              // not read
    uint8_t fClaimed;                      // out: 1 when this request claimed the device
};

struct USBCAP_SELECT_INTERFACE
{
    uint8_t bInterfaceNumber;
    uint8_t bAlternateSetting;
};

struct USBCAP_VERSION
{
    uint32_t u32Major;
    uint32_t u32Minor;
};
#pragma pack(pop)

static_assert(sizeof(USBCAP_URB) == 104 && offsetof(USBCAP_URB, len) == 20 && offsetof(USBCAP_URB, buf) == 28
              && offsetof(USBCAP_URB, numIsoPkts) == 36 && offsetof(USBCAP_URB, aIsoPkts) == 40
              && sizeof(USBCAP_ISOC_PACKET) == 8);
static_assert(sizeof(USBCAP_GETDEV) == 12 && sizeof(USBCAP_CLAIMDEV) == 2 && sizeof(USBCAP_SELECT_INTERFACE) == 2
              && sizeof(USBCAP_VERSION) == 8);
