// Names of API enumeration values for log lines and messages.
#pragma once

#include <QuilAPI.h>

/**
 * The name of a machine state (7 prints as "GuruMeditation"). An unknown value gives
 * "InvalidState-0x%08x\n" in a buffer of the calling thread that its next such call overwrites.
 */
const char *machineStateToString(MachineState aState);
/** The name of a session state; unknown values as for machineStateToString. */
const char *sessionStateToString(SessionState aState);
/** The name of a device type; unknown values give "InvalidType-0x%08x\n". */
const char *deviceTypeToString(DeviceType aType);
