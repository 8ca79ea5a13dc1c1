// Host::Data: what the host object keeps from init to uninit.
#pragma once

#include <server/host-power-service.h>
#include <server/host.h>
#include <server/medium.h>

#include "processor-features.h"

#include <glue/com-ptr.h>
#include <glue/lock-handle.h>

struct Host::Data
{
    explicit Data(Quillstone *pParent)
        : pParent(pParent)
        , lockDriveLists(LockingClass::MediaList)
    {
    }

    Quillstone *const pParent; // not counted: the root object outlives the host
    /** The host's USB filters as read, kept until the filter objects exist, so that no save loses them. */
    settings::USBDeviceFiltersList llUsbFilters;

    util::WriteLockHandle lockDriveLists; // guards the drive lists and their built flags
    MediaList llDVDDrives;
    MediaList llFloppyDrives;
    bool fDVDListBuilt = false;
    bool fFloppyListBuilt = false;

    host::ProcessorFeatures features; // fixed once init has detected them
    bool fAccel3DSupported = false;   // the 3D probe's answer at init
    std::unique_ptr<HostPowerService> pPowerService;
};
