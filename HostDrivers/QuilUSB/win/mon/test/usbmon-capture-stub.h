// The recording stand-in for the capture driver: the plug-and-play manager loads it for a device
// the monitor diverted (or any id a test registers it for). Like the capture driver it links to
// the monitor at its entry (a kernel client of the monitor), sends proxy start-up for every
// device it is added to and proxy tear-down once when the device goes, and unloads with its last
// device; it records what the monitor answered.
#pragma once

#include <nt/io.h>

#include <cstdint>
#include <vector>

namespace usbmonstub {

inline constexpr char16_t kDriverName[] = u"\\Driver\\QuilUSB";

NTSTATUS DriverEntry(PDRIVER_OBJECT pDrvObj, PUNICODE_STRING pRegistryPath);

struct StartUp
{
    PDEVICE_OBJECT pPdo;
    uint64_t uDevId;                       // the monitor's answer
};

/** One kernel-to-kernel request to the monitor's device, argument 1 the slot, as the capture
 *  driver sends them; the request's status. */
NTSTATUS CallMonitor(PDEVICE_OBJECT pMonDevObj, ULONG uCode, uint64_t *puSlot);

/** Forgets what was recorded. */
void Reset();
std::vector<StartUp> StartUps();
std::vector<uint64_t> TearDowns();
/** Closes the link's file object (the monitor's client goes) but keeps sending through the
 *  monitor's device: a capture driver whose link no longer counts as a client. */
void DropLink();

} // namespace usbmonstub
