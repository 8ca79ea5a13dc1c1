// What the appliance's callback sets share.
#pragma once

struct VDINTERFACEIO;

/** A zero-filled callback table (runtime heap) with the I/O interface's size and type, or null. */
VDINTERFACEIO *applianceNewIoTable() noexcept;
