// Names of API enumeration values.
//
// Linux notes:
// - Unknown values are formatted into a thread_local buffer, so threads formatting unknown
//   values at once never see each other's text.
#include <main/state-names.h>

#include <rt/format.h>

#include <iterator>

namespace {

const char *invalidName(const char *pszFormat, uint32_t uValue)
{
    static thread_local char s_szBuf[48];
    RTStrPrintf(s_szBuf, sizeof(s_szBuf), pszFormat, uValue);
    return s_szBuf;
}

template <size_t N>
const char *nameOf(const char *const (&apszNames)[N], int32_t iValue, const char *pszInvalidFormat)
{
    if (iValue >= 0 && static_cast<size_t>(iValue) < N)
        return apszNames[iValue];
    return invalidName(pszInvalidFormat, static_cast<uint32_t>(iValue));
}

} // namespace

const char *machineStateToString(MachineState aState)
{
    static const char *const s_apszNames[] = {
        "Null",          "PoweredOff",         "Saved",        "Teleported",          "Aborted",
        "Running",       "Paused",             "GuruMeditation", "Teleporting",       "LiveSnapshotting",
        "Starting",      "Stopping",           "Saving",       "Restoring",           "TeleportingPausedVM",
        "TeleportingIn", "FaultTolerantSyncing", "DeletingSnapshotOnline", "DeletingSnapshotPaused",
        "RestoringSnapshot", "DeletingSnapshot", "SettingUp",
    };
    static_assert(std::size(s_apszNames) == MachineState_SettingUp + 1);
    return nameOf(s_apszNames, aState, "InvalidState-0x%08x\n");
}

const char *sessionStateToString(SessionState aState)
{
    static const char *const s_apszNames[] = {"Null", "Unlocked", "Locked", "Spawning", "Unlocking"};
    return nameOf(s_apszNames, aState, "InvalidState-0x%08x\n");
}

const char *deviceTypeToString(DeviceType aType)
{
    // "ShardFolder" is the name this program has always printed; kept as it is.
    static const char *const s_apszNames[] = {"Null", "Floppy", "DVD", "HardDisk", "Network", "USB", "ShardFolder"};
    return nameOf(s_apszNames, aType, "InvalidType-0x%08x\n");
}
