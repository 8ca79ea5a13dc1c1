// USBController: a machine's USB controller switches and its ordered list of device filters.
// The filters are kept as their settings records here, inside the backed-up record, so that a
// session's changes to the list are committed or rolled back with the switches.
#pragma once

#include <server/hardware/hardware-object.h>

#include <settings/machine-hardware.h>

struct BackupableUSBData
{
    BOOL fEnabled = FALSE;
    BOOL fEnabledEHCI = FALSE;
    settings::USBDeviceFiltersList llDeviceFilters;
};

class USBController : public hardware::HardwareObject<USBController, BackupableUSBData>
{
public:
    QUIL_HARDWARE_OBJECT(USBController, IUSBController)

    HRESULT init(Machine *aParent);
    HRESULT init(Machine *aParent, USBController *aPeer);
    HRESULT initCopy(Machine *aParent, USBController *aPeer);
    void uninit() override;

    /** Without lock and without backup. */
    HRESULT loadSettings(const settings::USBController &data);
    HRESULT saveSettings(settings::USBController &data);
    /** Nothing while the machine waits for a state change. */
    void rollback();
    /** Nothing while the machine is online (Running to TeleportingIn). */
    void copyFrom(USBController *aThat);

protected:
    USBController();
    ~USBController() override;
};
