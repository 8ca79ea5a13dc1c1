// The battery rule of the host power service, on the power supplies the kernel lists.
#pragma once

#include <cstdint>
#include <string>

namespace host {

/** What the power supplies below strRoot (the layout of /sys/class/power_supply) tell. */
struct PowerStatus
{
    bool fKnown = false;     // the folder could be read
    bool fOnBattery = false; // every mains supply is offline (and there is one)
    uint8_t bBatteryFlag = 0; // 2 low, 4 critical, 0 otherwise
    /** Seconds the battery lasts at the present draw; -1 when unknown. */
    long cSecEstimated = -1;
};
PowerStatus readPowerStatus(const std::string &strRoot);
/** The battery rule: on battery, and critical, or low with less than 300 s left. */
bool isBatteryLow(const PowerStatus &rStatus);

} // namespace host
