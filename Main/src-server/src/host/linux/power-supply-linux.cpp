// The battery rule of the host power service on the power supplies the kernel lists.
//
// Linux notes:
// - The host is on battery when it has a "Mains" supply and every one of them has "online" 0.
// - A battery's "capacity_level" "Critical" is the critical flag (4) and "Low" the low flag
//   (2); any other level is no flag. With several batteries a critical one wins over a low one.
// - The time left is energy_now / power_now (µWh / µW), else charge_now / current_now
//   (µAh / µA), in seconds; unknown when the draw is 0 or the files are missing.
#include <server/host/power-supply.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace host {

namespace {

/** The first line of a supply's attribute file; empty when it cannot be read. */
std::string powerSupplyAttribute(const std::filesystem::path &supply, const char *pszName)
{
    std::ifstream in(supply / pszName);
    std::string strValue;
    std::getline(in, strValue);
    return strValue;
}

/** A number attribute; false when missing or not a number. */
bool powerSupplyNumber(const std::filesystem::path &supply, const char *pszName, uint64_t &uValue)
{
    std::string const strValue = powerSupplyAttribute(supply, pszName);
    if (strValue.empty())
        return false;
    try
    {
        size_t cchUsed = 0;
        uValue = std::stoull(strValue, &cchUsed);
        return cchUsed == strValue.size();
    }
    catch (const std::exception &)
    {
        return false;
    }
}

} // namespace

PowerStatus readPowerStatus(const std::string &strRoot)
{
    PowerStatus status;
    std::error_code ec;
    std::filesystem::directory_iterator it(strRoot, ec);
    if (ec)
        return status;
    status.fKnown = true;
    bool fMainsSeen = false, fMainsOnline = false;
    for (const std::filesystem::directory_entry &rEntry : it)
    {
        std::filesystem::path const supply = rEntry.path();
        std::string const strType = powerSupplyAttribute(supply, "type");
        if (strType == "Mains")
        {
            fMainsSeen = true;
            fMainsOnline |= powerSupplyAttribute(supply, "online") != "0";
        }
        else if (strType == "Battery")
        {
            std::string const strLevel = powerSupplyAttribute(supply, "capacity_level");
            if (strLevel == "Critical")
                status.bBatteryFlag = 4;
            else if (strLevel == "Low" && status.bBatteryFlag != 4)
                status.bBatteryFlag = 2;
            uint64_t uStored = 0, uDraw = 0;
            if ((powerSupplyNumber(supply, "energy_now", uStored) && powerSupplyNumber(supply, "power_now", uDraw) && uDraw)
                || (powerSupplyNumber(supply, "charge_now", uStored) && powerSupplyNumber(supply, "current_now", uDraw)
                    && uDraw))
            {
                long const cSec = static_cast<long>(uStored * 3600 / uDraw);
                status.cSecEstimated = status.cSecEstimated < 0 ? cSec : status.cSecEstimated + cSec;
            }
        }
    }
    status.fOnBattery = fMainsSeen && !fMainsOnline;
    return status;
}

bool isBatteryLow(const PowerStatus &rStatus)
{
    if (!rStatus.fKnown || !rStatus.fOnBattery)
        return false;
    if (rStatus.bBatteryFlag == 4)
        return true;
    return rStatus.bBatteryFlag == 2 && rStatus.cSecEstimated >= 0 && rStatus.cSecEstimated < 300;
}

} // namespace host
