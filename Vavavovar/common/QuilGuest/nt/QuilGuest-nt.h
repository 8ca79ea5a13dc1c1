// The guest driver's layer on the NT kernel: the device extension around the common core, and
// what the dispatch entries, the plug-and-play and power entries share.
#pragma once

#include <QuilGuest/QuilGuestDevExt.h>

#include <nt/hal.h>
#include <nt/io.h>
#include <nt/pnp.h>

#include <cstdint>

struct VMMDevReqPowerState;

/** QUILGUESTDEVEXTNT::devState. */
enum QUILGUEST_DEVSTATE : uint32_t
{
    QUILGUEST_DEVSTATE_STOPPED = 0,
    QUILGUEST_DEVSTATE_WORKING = 1,
    QUILGUEST_DEVSTATE_PENDINGSTOP = 2,
    QUILGUEST_DEVSTATE_PENDINGREMOVE = 3,
    QUILGUEST_DEVSTATE_SURPRISEREMOVED = 4,
    QUILGUEST_DEVSTATE_REMOVED = 5,
};

/** One port or memory range of the start's resources. */
struct QuilGuestNtRange
{
    uint64_t uStart;
    uint32_t cbRange;
    bool fMemory;
};
inline constexpr unsigned QUILGUEST_NT_MAX_RANGES = 6;

struct QUILGUESTDEVEXTNT
{
    QUILGUESTDEVEXT Core;                     ///< first: the core's routines take this part
    bool fCoreInitialised;                    ///< QuilGuestInitDevExt succeeded and not yet undone

    PDEVICE_OBJECT pDeviceObject;
    PDEVICE_OBJECT pNextLowerDriver;
    PKINTERRUPT pInterruptObject;
    KDPC Dpc;

    // From the translated resources.
    uint8_t uInterruptLevel;
    ULONG uInterruptVector;
    KAFFINITY fInterruptAffinity;
    KINTERRUPT_MODE enmInterruptMode;
    QuilGuestNtRange aRanges[QUILGUEST_NT_MAX_RANGES];
    unsigned cRanges;
    uint16_t uIOPortBase;
    uint64_t uMemoryPhys;
    uint32_t cbMemory;
    void *pvMMIOBase;                         ///< the device memory while it is mapped

    QUILGUEST_DEVSTATE devState;
    QUILGUEST_DEVSTATE prevDevState;
    POWER_ACTION enmLastSystemPowerAction;
    VMMDevReqPowerState *pPowerStateRequest;
    QUILGUESTSESSION *pKernelSession;
};

inline QUILGUESTDEVEXTNT *quilGuestNtDevExt(PDEVICE_OBJECT pDevObj) noexcept
{
    return static_cast<QUILGUESTDEVEXTNT *>(pDevObj->DeviceExtension);
}

inline constexpr char16_t kwszQuilGuestNtDevice[] = u"\\Device\\QuilGuest";
inline constexpr char16_t kwszQuilGuestNtLink[] = u"\\DosDevices\\QuilGuest";

/** The OS type code of the kernel the driver loaded on (QuilGuest-nt.cpp). */
uint32_t quilGuestNtOSTypeCode() noexcept;

/** Completes a request with a status and its information; returns the status. */
NTSTATUS quilGuestNtComplete(PIRP pIrp, NTSTATUS rc, ULONG_PTR uInfo) noexcept;

// The plug-and-play and power entries (QuilGuestPnP-nt.cpp).
NTSTATUS quilGuestNtPnP(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept;
NTSTATUS quilGuestNtPower(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept;
/** Submits the preallocated power request with a state; nothing without the request. */
void quilGuestNtSubmitPowerState(QUILGUESTDEVEXTNT *pDevExt, uint32_t uPowerState) noexcept;
