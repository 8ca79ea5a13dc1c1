// Host::Data: what the host object keeps from init to uninit.
#pragma once

#include <server/host/host-power-service.h>
#include <server/host/host.h>
#include <server/medium/medium.h>
#include <server/usb/host-usb-device-filter.h>
#include <server/usb/usb-proxy-service.h>

#include "processor-features.h"

#include <glue/com-ptr.h>
#include <glue/lock-handle.h>

struct Host::Data
{
    explicit Data(Quillstone *pParent)
        : pParent(pParent)
        , lockFilterLists(LockingClass::UsbList)
        , lockDriveLists(LockingClass::MediaList)
    {
    }

    Quillstone *const pParent; // not counted: the root object outlives the host

    std::unique_ptr<USBProxyService> pUSBProxyService; // null: the host has no USB back end
    util::WriteLockHandle lockFilterLists; // guards the two lists below (after the host's lock)
    /** Every global filter made for this host, in creation order: only these can be inserted. */
    USBDeviceFilterList llFilterObjects;
    /** The filters in effect, in priority order: what clients see and what is saved. */
    USBDeviceFilterList llOrderedFilters;

    util::WriteLockHandle lockDriveLists; // guards the drive lists and their built flags
    MediaList llDVDDrives;
    MediaList llFloppyDrives;
    bool fDVDListBuilt = false;
    bool fFloppyListBuilt = false;

    host::ProcessorFeatures features; // fixed once init has detected them
    bool fAccel3DSupported = false;   // the 3D probe's answer at init
    std::unique_ptr<HostPowerService> pPowerService;
};
