// The miniport's interrupt routine and deferred routine as far as the core's completions need
// them, and the services table the channel code reaches the device through, filled from the
// display port's callbacks.
#pragma once

#include <quilwddm/QuilMPDevExt.h>

/** Collects what the host completed (host flags bit 2) into the adapter's completion lists;
 *  true when the interrupt was the device's. Runs at interrupt level or under synchronisation. */
BOOLEAN DxgkDdiInterruptRoutine(PVOID MiniportDeviceContext, ULONG MessageNumber) noexcept;
/** Runs the collected completions and the deferred work. */
void DxgkDdiDpcRoutine(PVOID MiniportDeviceContext) noexcept;

/** Fills the adapter's services table from its copy of the display port's interface (mappings,
 *  synchronisation) and direct port access, and installs it. */
void quilWddmSetupServices(QuilMpDevExt *pDevExt) noexcept;
/** Initialises the core's records of a zeroed adapter record: queues, lists, sources. */
void quilWddmInitDevExt(QuilMpDevExt *pDevExt) noexcept;
