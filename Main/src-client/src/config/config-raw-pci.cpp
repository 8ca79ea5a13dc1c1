// Host PCI functions passed through to the guest (the ICH9 chipset's part of the platform
// devices). Only the machine's list is read so far: a machine without assignments has
// nothing to attach, and one with assignments cannot start until their attachment is built.
#include <client/console.h>

#include "../console-log.h"

#include <glue/safearray.h>

#include <rt/err.h>

int Console::attachRawPciDevices(VM *, BusAssignmentManager *, CFGMNODE *)
{
    com::SafeIfaceArray<IPciDeviceAttachment> aAssignments;
    HRESULT const hrc = mSessionMachine->get_PciDeviceAssignments(aAssignments.outParam());
    if (hrc != S_OK)
        return hrc; // the result as it is: any failure ends the build
    if (aAssignments.size() == 0)
        return S_OK;
    quilcLogRel("Console: %zu host PCI devices are assigned, but passing them through is not available\n",
                aAssignments.size());
    return VERR_NOT_IMPLEMENTED;
}
