// Appliance::ImportState: what one run of a local import keeps while it turns the descriptions
// into machines: where the files are, the values of the description being built, the session
// that changes a new machine, and the (file, digest) pairs for the manifest check.
#pragma once

#include "appliance-data.h"

#include <list>
#include <map>
#include <utility>

struct Appliance::ImportState
{
    ImportState(const ApplianceLocation &aLocation, const std::map<RTCString, ovf::DiskRecord> &aDisks,
                Progress *aProgress)
        : location(aLocation), disks(aDisks), progress(aProgress)
    {
        sourceFolder = location.path;
        sourceFolder.stripFilename();
    }

    ApplianceLocation location;
    /** Where the disk image files are looked for. */
    com::Utf8Str sourceFolder;
    const std::map<RTCString, ovf::DiskRecord> &disks;
    Progress *progress;

    // The description being imported.
    com::Utf8Str machineName;
    com::Utf8Str machineFolder;
    com::Utf8Str osTypeId;
    com::Utf8Str description;
    uint32_t cpuCount = 1;
    bool forceHardwareVirt = false;
    bool forceIoApic = false;
    uint32_t memorySizeMB = 0;
    bool usbEnabled = false;
    com::Utf8Str audioAdapter;

    ComPtr<ISession> session;
    bool sessionOpen = false;

    /** One pair per disk image read, then the descriptor's. */
    std::list<std::pair<com::Utf8Str, com::Utf8Str>> digests;
};
