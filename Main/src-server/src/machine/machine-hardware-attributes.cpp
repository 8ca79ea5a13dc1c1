// Machine: the IMachine attributes of its hardware and CPU settings with their limits, the
// teleporter and fault-tolerance settings, the boot order, the CPU and virtualisation flags,
// the CPUID overrides, CPU hot-plug with the execution cap, and the console-window requests
// passed to the session's client.
//
// Linux notes:
// - The enumeration setters (firmware, both HID types, chipset, clipboard, fault-tolerance
//   state) and SetBootOrder refuse values the settings file has no name for (Null, boot device
//   SharedFolder, numbers outside the enumeration) with "Argument %s is invalid (must be %s)":
//   saved, such a value makes the machine inaccessible at the next start or changes on reading.
// - The teleporter and fault-tolerance address and password setters refuse text a settings file
//   cannot carry, for the same reason.
#include "machine-data.h"

#include <server/hardware/machine-link.h>

#include "machine-setting.h"
#include "machine-session.h"
#include "root/settings-text.h"

#include <main/api-getter.h>
#include <main/auto-caller.h>
#include <main/state-names.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>

#include <rt/err.h>
#include <rt/uuid.h>

namespace {

// The video memory limits are in MB, and both ends are allowed.
constexpr ULONG kMinGuestVRAM = 1;
constexpr ULONG kMaxGuestVRAM = 256;
constexpr ULONG kMinGuestCPUCount = 1;
// Also the bound for indexes into mCPUAttached: the loops and checks below rely on that array
// having at least this many entries.
constexpr ULONG kMaxGuestCPUCount = 32;
constexpr ULONG kMinGuestMonitors = 1;
constexpr ULONG kMaxGuestMonitors = 8;
// Boot positions count from 1 for callers and from 0 in mBootOrder.
constexpr ULONG kMaxBootPosition = 4;
constexpr ULONG kMaxExecutionCap = 100;
// First id of the extended leaves; subtracting it gives the index in mCpuIdExtLeafs.
constexpr ULONG kCpuIdExtBase = 0x80000000;

/** The override slot of a CPUID leaf id; null for an id outside both ranges. */
Machine::HWData::CpuIdLeaf *cpuIdSlot(Machine::HWData &rHw, ULONG aId) noexcept
{
    // The standard leaves use their id as the index.
    if (aId < rHw.mCpuIdStdLeafs.size())
        return &rHw.mCpuIdStdLeafs[aId];
    // The lower bound is tested first, since the unsigned subtraction would wrap for a smaller id.
    // Id 0x80000002 gives index 2; an id between the two tables, such as 0x40000000, gets null.
    if (aId >= kCpuIdExtBase && aId - kCpuIdExtBase < rHw.mCpuIdExtLeafs.size())
        return &rHw.mCpuIdExtLeafs[aId - kCpuIdExtBase];
    return nullptr;
}

} // namespace

// ---- version, UUID, memory, video ----

HRESULT Machine::get_HardwareVersion(BSTR *aHardwareVersion)
{
    if (!aHardwareVersion)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    mHWData->mHWVersion.cloneTo(aHardwareVersion);
    return S_OK;
}

HRESULT Machine::put_HardwareVersion(BSTR aHardwareVersion)
{
    // The versions are compared as text, so "2" is accepted and "02" is not.
    com::Utf8Str const strVersion(aHardwareVersion);
    if (strVersion != "1" && strVersion != "2")
        return setError(E_INVALIDARG, "Invalid hardware version: %s\n", strVersion.c_str());
    return changeSetting(this, MutableStateDep, mHWData, &HWData::mHWVersion, aHardwareVersion);
}

HRESULT Machine::get_HardwareUUID(BSTR *aUUID)
{
    // An empty stored UUID means that none was set apart, and the machine's own UUID is answered
    // in its place.
    return answerText(this, aUUID, "aUUID", [&] {
        return (mHWData->mHardwareUUID.isEmpty() ? mData->mUuid : mHWData->mHardwareUUID).toString();
    });
}

HRESULT Machine::put_HardwareUUID(BSTR aUUID)
{
    // An empty text is refused, so it cannot serve to remove a separate hardware UUID; passing the
    // machine's own UUID does that.
    com::Utf8Str const strUuid(aUUID);
    RTUUIDVALUE uuid;
    if (strUuid.isEmpty() || RT_FAILURE(RTUuidFromStr(&uuid, strUuid.c_str())))
        return E_INVALIDARG;
    return changeSetting(this, MutableStateDep, [&] {
        mHWData.backup();
        com::Guid const id(uuid);
        // The machine's own UUID is stored as empty. The getter then goes on following mUuid,
        // instead of keeping a fixed copy of today's value.
        mHWData->mHardwareUUID = id == mData->mUuid ? com::Guid() : id;
    });
}

HRESULT Machine::get_MemoryBalloonSize(ULONG *aMemoryBalloonSize)
{
    return answerPlain(this, aMemoryBalloonSize, [&] { return mHWData->mMemoryBalloonSize; });
}

HRESULT Machine::put_MemoryBalloonSize(ULONG aMemoryBalloonSize)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // The limit follows the current memory size; the caller comes first because an
    // inaccessible machine has no hardware data to read it from.
    util::AutoWriteLock alock(this);
    // Nine tenths of the memory, rounded down, and the limit itself is already refused: 1024 MB
    // gives 9216 / 10 = 921, so 920 is the largest balloon accepted. The product is taken in 32
    // bits before the division.
    ULONG const uLimit = static_cast<ULONG>(static_cast<uint32_t>(mHWData->mMemorySize * 9u) / 10u);
    if (aMemoryBalloonSize >= uLimit)
        return setError(E_INVALIDARG, "Invalid memory balloon size: %lu MB (must be in range [%lu, %lu] MB)",
                        aMemoryBalloonSize, 0UL, uLimit);
    // Marking the machine modified and backing up both come after the last check, so a refused
    // value leaves no trace. The backup must precede the assignment, or a rollback would have no
    // old value to return to.
    setModified(hardware::Modified_MachineData);
    mHWData.backup();
    mHWData->mMemoryBalloonSize = aMemoryBalloonSize;
    return S_OK;
}

HRESULT Machine::get_PageFusionEnabled(BOOL *aPageFusionEnabled)
{
    return answerPlain(this, aPageFusionEnabled, [&] { return mHWData->mPageFusionEnabled; });
}

HRESULT Machine::put_PageFusionEnabled(BOOL aPageFusionEnabled)
{
    // AnyStateDep, where the neighbouring setters pass MutableStateDep: this setting is not tied
    // to a state in which the machine may be edited.
    return changeSetting(this, AnyStateDep, mHWData, &HWData::mPageFusionEnabled, aPageFusionEnabled);
}

HRESULT Machine::get_VRAMSize(ULONG *aVRAMSize)
{
    return answerPlain(this, aVRAMSize, [&] { return mHWData->mVRAMSize; });
}

HRESULT Machine::put_VRAMSize(ULONG aVRAMSize)
{
    // The range is checked before the machine is touched, so a bad size is reported as such
    // whatever state the machine is in.
    if (aVRAMSize < kMinGuestVRAM || aVRAMSize > kMaxGuestVRAM)
        return setError(E_INVALIDARG, "Invalid VRAM size: %lu MB (must be in range [%lu, %lu] MB)", aVRAMSize,
                        kMinGuestVRAM, kMaxGuestVRAM);
    return changeSetting(this, MutableStateDep, mHWData, &HWData::mVRAMSize, aVRAMSize);
}

HRESULT Machine::get_Accelerate3DEnabled(BOOL *aEnabled)
{
    return answerPlain(this, aEnabled, [&] { return mHWData->mAccelerate3DEnabled; });
}

HRESULT Machine::put_Accelerate3DEnabled(BOOL aEnabled)
{
    return changeSetting(this, MutableStateDep, mHWData, &HWData::mAccelerate3DEnabled, aEnabled);
}

HRESULT Machine::get_Accelerate2DVideoEnabled(BOOL *aEnabled)
{
    return answerPlain(this, aEnabled, [&] { return mHWData->mAccelerate2DVideoEnabled; });
}

HRESULT Machine::put_Accelerate2DVideoEnabled(BOOL aEnabled)
{
    return changeSetting(this, MutableStateDep, mHWData, &HWData::mAccelerate2DVideoEnabled, aEnabled);
}

HRESULT Machine::get_MonitorCount(ULONG *aMonitorCount)
{
    return answerPlain(this, aMonitorCount, [&] { return mHWData->mMonitorCount; });
}

HRESULT Machine::put_MonitorCount(ULONG aMonitorCount)
{
    if (aMonitorCount < kMinGuestMonitors || aMonitorCount > kMaxGuestMonitors)
        return setError(E_INVALIDARG, "Invalid monitor count: %lu (must be in range [%lu, %lu])", aMonitorCount,
                        kMinGuestMonitors, kMaxGuestMonitors);
    return changeSetting(this, MutableStateDep, mHWData, &HWData::mMonitorCount, aMonitorCount);
}

// ---- enumerations and plain flags ----

HRESULT Machine::get_FirmwareType(FirmwareType *aFirmwareType)
{
    return answerNamed(this, aFirmwareType, "aFirmwareType", [&] { return mHWData->mFirmwareType; });
}

HRESULT Machine::put_FirmwareType(FirmwareType aFirmwareType)
{
    // The two enumerators are the ends of the accepted range. A type added to the enumeration
    // beyond FirmwareType_EFIDUAL stays refused until the bound is moved, and it needs a name in
    // the settings file first.
    return changeNamedSetting(this, MutableStateDep, mHWData, &HWData::mFirmwareType, aFirmwareType,
                              FirmwareType_BIOS, FirmwareType_EFIDUAL, "aFirmwareType");
}

HRESULT Machine::get_PointingHidType(PointingHidType *aPointingHidType)
{
    return answerNamed(this, aPointingHidType, "aPointingHidType", [&] { return mHWData->mPointingHidType; });
}

HRESULT Machine::put_PointingHidType(PointingHidType aPointingHidType)
{
    // The accepted range starts at None, which is a real choice with a name in the file.
    return changeNamedSetting(this, MutableStateDep, mHWData, &HWData::mPointingHidType, aPointingHidType,
                              PointingHidType_None, PointingHidType_ComboMouse, "aPointingHidType");
}

HRESULT Machine::get_KeyboardHidType(KeyboardHidType *aKeyboardHidType)
{
    return answerNamed(this, aKeyboardHidType, "aKeyboardHidType", [&] { return mHWData->mKeyboardHidType; });
}

HRESULT Machine::put_KeyboardHidType(KeyboardHidType aKeyboardHidType)
{
    return changeNamedSetting(this, MutableStateDep, mHWData, &HWData::mKeyboardHidType, aKeyboardHidType,
                              KeyboardHidType_None, KeyboardHidType_ComboKeyboard, "aKeyboardHidType");
}

HRESULT Machine::get_HpetEnabled(BOOL *aHpetEnabled)
{
    return answerNamed(this, aHpetEnabled, "enabled", [&] { return mHWData->mHpetEnabled; });
}

HRESULT Machine::put_HpetEnabled(BOOL aHpetEnabled)
{
    return changeSetting(this, MutableStateDep, mHWData, &HWData::mHpetEnabled, aHpetEnabled);
}

HRESULT Machine::get_ChipsetType(ChipsetType *aChipsetType)
{
    return answerNamed(this, aChipsetType, "aChipsetType", [&] { return mHWData->mChipsetType; });
}

HRESULT Machine::put_ChipsetType(ChipsetType aChipsetType)
{
    return changeNamedSetting(this, MutableStateDep, mHWData, &HWData::mChipsetType, aChipsetType,
                              ChipsetType_PIIX3, ChipsetType_ICH9, "aChipsetType");
}

HRESULT Machine::get_ClipboardMode(ClipboardMode *aClipboardMode)
{
    return answerNamed(this, aClipboardMode, "aClipboardMode", [&] { return mHWData->mClipboardMode; });
}

HRESULT Machine::put_ClipboardMode(ClipboardMode aClipboardMode)
{
    // Disabled is the low end of the range, so switching the clipboard off passes through the same
    // check as the other modes.
    return changeNamedSetting(this, MutableStateDep, mHWData, &HWData::mClipboardMode, aClipboardMode,
                              ClipboardMode_Disabled, ClipboardMode_Bidirectional, "aClipboardMode");
}

HRESULT Machine::get_IoCacheEnabled(BOOL *aEnabled)
{
    return answerNamed(this, aEnabled, "aEnabled", [&] { return mHWData->mIoCacheEnabled; });
}

HRESULT Machine::put_IoCacheEnabled(BOOL aEnabled)
{
    return changeSetting(this, MutableStateDep, mHWData, &HWData::mIoCacheEnabled, aEnabled);
}

HRESULT Machine::get_IoCacheSize(ULONG *aIoCacheSize)
{
    return answerNamed(this, aIoCacheSize, "aIoCacheSize", [&] { return mHWData->mIoCacheSize; });
}

HRESULT Machine::put_IoCacheSize(ULONG aIoCacheSize)
{
    return changeSetting(this, MutableStateDep, mHWData, &HWData::mIoCacheSize, aIoCacheSize);
}

// ---- teleporter, fault tolerance, real-time clock ----

HRESULT Machine::checkPowerOffSwitch(BOOL aEnabled)
{
    // Switching off is allowed in any state, and a machine not yet registered can be set freely.
    // Only switching on for a registered machine goes through the test below. The fields are read
    // without a lock of its own, so callers hold the machine lock.
    if (!aEnabled || !mData->mRegistered)
        return S_OK;
    MachineState const enmState = mData->mMachineState;
    // Two conditions must meet: the call comes through the session machine, so somebody holds a
    // lock on the machine for editing, and the state is one of the three in which no VM runs.
    // Saved is not among them, so a machine with a saved state is refused.
    if (isSessionMachine()
        && (enmState == MachineState_PoweredOff || enmState == MachineState_Teleported
            || enmState == MachineState_Aborted))
        return S_OK;
    return setError(QUIL_E_INVALID_VM_STATE, "The machine is not powered off (state is %s)",
                    machineStateToString(enmState));
}

HRESULT Machine::get_TeleporterEnabled(BOOL *aEnabled)
{
    return answerNamed(this, aEnabled, "aEnabled", [&] { return mUserData->s.fTeleporterEnabled ? TRUE : FALSE; });
}

// The order of steps matters: the caller guard first, as an inaccessible machine has no data to
// read, then the write lock, then the state check, so that the state cannot change between check
// and assignment.
HRESULT Machine::put_TeleporterEnabled(BOOL aEnabled)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    HRESULT const hrc = checkPowerOffSwitch(aEnabled);
    if (FAILED(hrc))
        return hrc;
    setModified(hardware::Modified_MachineData);
    mUserData.backup();
    // BOOL is an integer type, and the comparison turns any non-zero value into true.
    mUserData->s.fTeleporterEnabled = aEnabled != FALSE;
    return S_OK;
}

HRESULT Machine::get_RTCUseUTC(BOOL *aEnabled)
{
    return answerNamed(this, aEnabled, "aEnabled", [&] { return mUserData->s.fRTCUseUTC ? TRUE : FALSE; });
}

HRESULT Machine::put_RTCUseUTC(BOOL aEnabled)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    // The clock setting follows the rule of the teleporter switch: going back to local time is
    // allowed in any state, going to UTC on a registered machine is not.
    HRESULT const hrc = checkPowerOffSwitch(aEnabled);
    if (FAILED(hrc))
        return hrc;
    setModified(hardware::Modified_MachineData);
    mUserData.backup();
    mUserData->s.fRTCUseUTC = aEnabled != FALSE;
    return S_OK;
}

HRESULT Machine::get_TeleporterPort(ULONG *aPort)
{
    return answerNamed(this, aPort, "aPort", [&] { return static_cast<ULONG>(mUserData->s.uTeleporterPort); });
}

HRESULT Machine::put_TeleporterPort(ULONG aPort)
{
    // The port is unsigned, so an upper bound is enough; 0 passes. The check needs no machine data
    // and comes before the lock.
    if (aPort > 65535)
        return setError(E_INVALIDARG, "Invalid port number %d", static_cast<int>(aPort));
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    // A teleport target's VM process writes the port it drew, and later the one it had, while
    // it waits in TeleportingIn, which no other setter may change.
    if (!isSessionMachine() || mData->mMachineState != MachineState_TeleportingIn)
        if (HRESULT const hrc = checkStateDependency(MutableStateDep); FAILED(hrc))
            return hrc;
    // Reached in a mutable state or, for the session machine, in TeleportingIn.
    setModified(hardware::Modified_MachineData);
    mUserData.backup();
    mUserData->s.uTeleporterPort = aPort;
    return S_OK;
}

// Common setter of the teleporter and fault-tolerance addresses and passwords. pField picks the
// text field to change, and pszName is the argument name shown in the error, so it must match the
// parameter of the calling setter.
HRESULT Machine::putUserText(BSTR aText, const char *pszName, com::Utf8Str settings::MachineUserData::*pField)
{
    // Checked before the machine's state, so unsuitable text is reported even for a machine that
    // could not be changed now.
    HRESULT const hrc = argumentConditionCheck(isSettingsText(aText), pszName, kSettingsText);
    if (FAILED(hrc))
        return hrc;
    return changeSetting(this, MutableStateDep, [&] {
        // These fields belong to mUserData, so that group is the one to back up; backing up
        // mHWData would leave the change out of a rollback.
        mUserData.backup();
        mUserData->s.*pField = com::Utf8Str(aText);
    });
}

HRESULT Machine::get_TeleporterAddress(BSTR *aAddress)
{
    return answerText(this, aAddress, "aAddress", [&] { return mUserData->s.strTeleporterAddress; });
}

HRESULT Machine::put_TeleporterAddress(BSTR aAddress)
{
    return putUserText(aAddress, "aAddress", &settings::MachineUserData::strTeleporterAddress);
}

HRESULT Machine::get_TeleporterPassword(BSTR *aPassword)
{
    return answerText(this, aPassword, "aPassword", [&] { return mUserData->s.strTeleporterPassword; });
}

HRESULT Machine::put_TeleporterPassword(BSTR aPassword)
{
    return putUserText(aPassword, "aPassword", &settings::MachineUserData::strTeleporterPassword);
}

HRESULT Machine::get_FaultToleranceState(FaultToleranceState *aState)
{
    return answerNamed(this, aState, "aState", [&] { return mUserData->s.enmFaultToleranceState; });
}

HRESULT Machine::put_FaultToleranceState(FaultToleranceState aState)
{
    // The range runs from Inactive to Standby, and the field lies in mUserData, not in the
    // hardware data.
    return changeNamedSetting(this, MutableStateDep, mUserData, &settings::MachineUserData::enmFaultToleranceState,
                              aState, FaultToleranceState_Inactive, FaultToleranceState_Standby, "aState");
}

HRESULT Machine::get_FaultTolerancePort(ULONG *aPort)
{
    return answerNamed(this, aPort, "aPort", [&] { return static_cast<ULONG>(mUserData->s.uFaultTolerancePort); });
}

HRESULT Machine::put_FaultTolerancePort(ULONG aPort)
{
    return changeSetting(this, MutableStateDep, mUserData, &settings::MachineUserData::uFaultTolerancePort, aPort);
}

HRESULT Machine::get_FaultToleranceAddress(BSTR *aAddress)
{
    return answerText(this, aAddress, "aAddress", [&] { return mUserData->s.strFaultToleranceAddress; });
}

HRESULT Machine::put_FaultToleranceAddress(BSTR aAddress)
{
    return putUserText(aAddress, "aAddress", &settings::MachineUserData::strFaultToleranceAddress);
}

HRESULT Machine::get_FaultTolerancePassword(BSTR *aPassword)
{
    return answerText(this, aPassword, "aPassword", [&] { return mUserData->s.strFaultTolerancePassword; });
}

HRESULT Machine::put_FaultTolerancePassword(BSTR aPassword)
{
    return putUserText(aPassword, "aPassword", &settings::MachineUserData::strFaultTolerancePassword);
}

HRESULT Machine::get_FaultToleranceSyncInterval(ULONG *aInterval)
{
    return answerNamed(this, aInterval, "aInterval",
                       [&] { return static_cast<ULONG>(mUserData->s.uFaultToleranceInterval); });
}

HRESULT Machine::put_FaultToleranceSyncInterval(ULONG aInterval)
{
    return changeSetting(this, MutableStateDep, mUserData, &settings::MachineUserData::uFaultToleranceInterval,
                         aInterval);
}

// ---- boot order ----

HRESULT Machine::SetBootOrder(ULONG aPosition, DeviceType aDevice)
{
    // Position 0 must be refused explicitly: the index below is aPosition - 1, which would wrap
    // for an unsigned 0.
    if (aPosition < 1 || aPosition > kMaxBootPosition)
        return setError(E_INVALIDARG, "Invalid boot position: %lu (must be in range [1, %lu])", aPosition,
                        kMaxBootPosition);
    // Tested before the general check below, so that USB gets its own message and E_NOTIMPL
    // instead of a plain invalid argument.
    if (aDevice == DeviceType_USB)
        return setError(E_NOTIMPL, "Booting from USB device is currently not supported");
    // The settings file names Null ("None") through Network; SharedFolder has no name there.
    HRESULT const hrc = argumentConditionCheck(isNamed(aDevice, DeviceType_Null, DeviceType_Network), "aDevice",
                                               kNamedValue);
    if (FAILED(hrc))
        return hrc;
    return changeSetting(this, MutableStateDep, [&] {
        mHWData.backup();
        // Position 1 is stored at index 0 and position 4 at index 3. Other positions are left
        // alone, so one device may stand at several of them.
        mHWData->mBootOrder[aPosition - 1] = aDevice;
    });
}

HRESULT Machine::GetBootOrder(ULONG aPosition, DeviceType *aDevice)
{
    // Checked before the lambda runs, since it uses the position as an array index without a test
    // of its own.
    if (aPosition < 1 || aPosition > kMaxBootPosition)
        return setError(E_INVALIDARG, "Invalid boot position: %lu (must be in range [1, %lu])", aPosition,
                        kMaxBootPosition);
    return answerPlain(this, aDevice, [&] { return mHWData->mBootOrder[aPosition - 1]; });
}

// ---- CPU and virtualisation flags ----

BOOL Machine::HWData::*Machine::cpuPropertyField(CPUPropertyType aProperty) noexcept
{
    // Returns a pointer to member, not a value, so getFlag and setFlag can share the mapping.
    // setFlag in particular can apply it after the backup, to the working copy valid at that
    // moment.
    switch (aProperty)
    {
        case CPUPropertyType_PAE: return &HWData::mPAEEnabled;
        case CPUPropertyType_Synthetic: return &HWData::mSyntheticCpu;
        // An unknown property gives a null pointer to member, which getFlag and setFlag turn into
        // E_INVALIDARG.
        default: return nullptr;
    }
}

// The counterpart of cpuPropertyField for the hardware virtualisation flags. A new property needs
// a case here and nothing else in the getter and setter.
BOOL Machine::HWData::*Machine::hwVirtExPropertyField(HWVirtExPropertyType aProperty) noexcept
{
    switch (aProperty)
    {
        case HWVirtExPropertyType_Enabled: return &HWData::mHWVirtExEnabled;
        case HWVirtExPropertyType_Exclusive: return &HWData::mHWVirtExExclusive;
        case HWVirtExPropertyType_VPID: return &HWData::mHWVirtExVPIDEnabled;
        case HWVirtExPropertyType_NestedPaging: return &HWData::mHWVirtExNestedPagingEnabled;
        case HWVirtExPropertyType_LargePages: return &HWData::mHWVirtExLargePagesEnabled;
        case HWVirtExPropertyType_Force: return &HWData::mHWVirtExForceEnabled;
        default: return nullptr;
    }
}

// Reads one flag of the hardware data, chosen by the caller through one of the two mapping
// functions.
HRESULT Machine::getFlag(BOOL HWData::*pField, BOOL *aValue)
{
    if (!aValue)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // Comes after the caller guard, so an inaccessible machine reports that failure first, even
    // for an unknown property.
    if (!pField)
        return E_INVALIDARG;
    util::AutoReadLock alock(this);
    *aValue = (*mHWData).*pField;
    return S_OK;
}

// Write side of getFlag. The checks run in the order accessible, mutable, known property, and the
// first that fails decides the error; nothing is marked modified until they have passed.
HRESULT Machine::setFlag(BOOL HWData::*pField, BOOL aValue)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    HRESULT const hrc = checkStateDependency(MutableStateDep);
    if (FAILED(hrc))
        return hrc;
    if (!pField)
        return E_INVALIDARG;
    setModified(hardware::Modified_MachineData);
    // backup() comes before the member is resolved against mHWData, so the write below lands in
    // the working copy and not in the saved one.
    mHWData.backup();
    (*mHWData).*pField = aValue ? TRUE : FALSE;
    return S_OK;
}

HRESULT Machine::GetCPUProperty(CPUPropertyType aProperty, BOOL *aValue)
{
    return getFlag(cpuPropertyField(aProperty), aValue);
}

HRESULT Machine::SetCPUProperty(CPUPropertyType aProperty, BOOL aValue)
{
    return setFlag(cpuPropertyField(aProperty), aValue);
}

HRESULT Machine::GetHWVirtExProperty(HWVirtExPropertyType aProperty, BOOL *aValue)
{
    return getFlag(hwVirtExPropertyField(aProperty), aValue);
}

HRESULT Machine::SetHWVirtExProperty(HWVirtExPropertyType aProperty, BOOL aValue)
{
    return setFlag(hwVirtExPropertyField(aProperty), aValue);
}

// ---- CPUID overrides ----

HRESULT Machine::GetCPUIDLeaf(ULONG aId, ULONG *aValEax, ULONG *aValEbx, ULONG *aValEcx, ULONG *aValEdx)
{
    // The four pointers are checked before one is written, so a failing call leaves the caller's
    // registers untouched.
    HRESULT hrc = outPointerCheck(aValEax, "aValEax");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aValEbx, "aValEbx");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aValEcx, "aValEcx");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aValEdx, "aValEdx");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    const HWData::CpuIdLeaf *pSlot = cpuIdSlot(*mHWData.data(), aId);
    // Out of range and not overridden both answer E_INVALIDARG, but only this case sets an error
    // text.
    if (!pSlot)
        return setError(E_INVALIDARG, "CpuId override leaf %#x is out of range", aId);
    // A slot is in use only while it carries its own id. Leaf 1 lives in slot 1 and counts as
    // overridden when ulId is 1; a free slot holds UINT32_MAX.
    if (pSlot->ulId != aId)
        return E_INVALIDARG; // no override: the configuration builder reads this as absent
    *aValEax = pSlot->ulEax;
    *aValEbx = pSlot->ulEbx;
    *aValEcx = pSlot->ulEcx;
    *aValEdx = pSlot->ulEdx;
    return S_OK;
}

// Sets an override, or removes it when paRegs is null. Otherwise paRegs must point to four values
// in the order EAX, EBX, ECX, EDX.
HRESULT Machine::changeCpuIdLeaf(ULONG aId, const ULONG *paRegs)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    HRESULT const hrc = checkStateDependency(MutableStateDep);
    if (FAILED(hrc))
        return hrc;
    // This first lookup only tests the id, so that a bad one is refused before the machine is
    // marked modified.
    if (!cpuIdSlot(*mHWData.data(), aId))
        return setError(E_INVALIDARG, "CpuId override leaf %#x is out of range", aId);
    setModified(hardware::Modified_MachineData);
    mHWData.backup();
    // Looked up a second time because backup() may have replaced the data the first result pointed
    // into. It cannot be null now, as the id has already passed the test.
    HWData::CpuIdLeaf &rSlot = *cpuIdSlot(*mHWData.data(), aId);
    if (!paRegs)
    {
        // UINT32_MAX marks the slot free because no leaf with a slot has that id, so the
        // comparison in GetCPUIDLeaf fails for it. Removing an override that was not there
        // succeeds too.
        rSlot.ulId = UINT32_MAX; // removing keeps the stored registers
        return S_OK;
    }
    // Writing the id is what makes the override count; the registers alone would be ignored.
    rSlot.ulId = aId;
    rSlot.ulEax = paRegs[0];
    rSlot.ulEbx = paRegs[1];
    rSlot.ulEcx = paRegs[2];
    rSlot.ulEdx = paRegs[3];
    return S_OK;
}

HRESULT Machine::SetCPUIDLeaf(ULONG aId, ULONG aValEax, ULONG aValEbx, ULONG aValEcx, ULONG aValEdx)
{
    // The order must be the one in which changeCpuIdLeaf reads the array.
    ULONG const aRegs[4] = {aValEax, aValEbx, aValEcx, aValEdx};
    return changeCpuIdLeaf(aId, aRegs);
}

HRESULT Machine::RemoveCPUIDLeaf(ULONG aId)
{
    return changeCpuIdLeaf(aId, nullptr);
}

// Frees each slot of both tables in one change, with a single backup, by the same mark that
// changeCpuIdLeaf uses for one leaf.
HRESULT Machine::RemoveAllCPUIDLeaves()
{
    return changeSetting(this, MutableStateDep, [&] {
        mHWData.backup();
        for (HWData::CpuIdLeaf &rSlot : mHWData->mCpuIdStdLeafs)
            rSlot.ulId = UINT32_MAX;
        for (HWData::CpuIdLeaf &rSlot : mHWData->mCpuIdExtLeafs)
            rSlot.ulId = UINT32_MAX;
    });
}

// ---- CPU count, hot-plug, execution cap ----

HRESULT Machine::get_CPUCount(ULONG *aCPUCount)
{
    return answerPlain(this, aCPUCount, [&] { return mHWData->mCPUCount; });
}

HRESULT Machine::put_CPUCount(ULONG aCPUCount)
{
    // The upper bound also keeps the loop below within mCPUAttached.
    if (aCPUCount < kMinGuestCPUCount || aCPUCount > kMaxGuestCPUCount)
        return setError(E_INVALIDARG, "Invalid virtual CPU count: %lu (must be in range [%lu, %lu])", aCPUCount,
                        kMinGuestCPUCount, kMaxGuestCPUCount);
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    // With hot-plug on, lowering the count must not cut off an attached CPU. With CPUs 0, 1 and 5
    // attached, a new count of 4 looks at sockets 4 to 31 and is refused at 5; a count of 6
    // passes. Without hot-plug the attachment marks are not consulted.
    if (mHWData->mCPUHotPlugEnabled)
        for (ULONG idCpu = aCPUCount; idCpu < kMaxGuestCPUCount; idCpu++)
            if (mHWData->mCPUAttached[idCpu])
                // The socket number shown is the first CPU still attached at or above the count.
                return setError(E_INVALIDARG,
                                "There is still a CPU attached to socket %lu.Detach the CPU before removing the socket",
                                idCpu);
    // Comes after the socket check, so a CPU still attached is reported even when the state would
    // forbid the change as well.
    HRESULT const hrc = checkStateDependency(MutableStateDep);
    if (FAILED(hrc))
        return hrc;
    setModified(hardware::Modified_MachineData);
    mHWData.backup();
    mHWData->mCPUCount = aCPUCount;
    return S_OK;
}

HRESULT Machine::get_CPUHotPlugEnabled(BOOL *aEnabled)
{
    return answerPlain(this, aEnabled, [&] { return mHWData->mCPUHotPlugEnabled; });
}

// Switches between two ways of describing the CPUs: by count alone, or by a mark for each socket.
// Both directions have to keep the set of CPUs the machine has.
HRESULT Machine::put_CPUHotPlugEnabled(BOOL aEnabled)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    HRESULT const hrc = checkStateDependency(MutableStateDep);
    if (FAILED(hrc))
        return hrc;
    // Without a change nothing is marked modified. This also keeps a repeated switch-on from
    // attaching again the CPUs that were unplugged since.
    if (aEnabled == mHWData->mCPUHotPlugEnabled)
        return S_OK;
    if (aEnabled)
    {
        setModified(hardware::Modified_MachineData);
        mHWData.backup();
        // Without hot-plug the CPUs below the count are all present, so they start out as
        // attached.
        for (ULONG idCpu = 0; idCpu < mHWData->mCPUCount; idCpu++)
            mHWData->mCPUAttached[idCpu] = TRUE;
    }
    else
    {
        // Without hot-plug a count n stands for CPUs 0 to n - 1, so the marks must describe
        // exactly that set before they can be given up.
        ULONG cAttached = 0;
        ULONG idHighest = 0;
        for (ULONG idCpu = 0; idCpu < kMaxGuestCPUCount; idCpu++)
            if (mHWData->mCPUAttached[idCpu])
            {
                cAttached++;
                idHighest = idCpu;
            }
        // Both tests are needed. With a count of 4 and CPUs 0, 1, 2 and 5 attached, the number
        // fits, but the highest id 5 shows a gap. If the number equals the count and no id reaches
        // it, the attached CPUs can only be 0 to 3.
        if (cAttached != mHWData->mCPUCount || idHighest >= mHWData->mCPUCount)
            return setError(E_INVALIDARG, "CPU hotplugging can't be disabled because the maximum number of CPUs is "
                                          "not equal to the amount of CPUs attached");
        setModified(hardware::Modified_MachineData);
        // The attachment marks stay as they are; only the switch itself is about to change.
        mHWData.backup();
    }
    // Common to both branches, and after backup() in each of them.
    mHWData->mCPUHotPlugEnabled = aEnabled;
    return S_OK;
}

// Called by the execution cap and the two hot-plug methods at their end, with the write lock held
// and the new value already in place. For a machine that is not online it does nothing, and the
// change waits for an ordinary save.
void Machine::saveIfOnline()
{
    // A change the running machine already made is kept in the file at once; a failed write
    // leaves it marked modified for the next save.
    if (hardware::isOnlineState(mData->mMachineState))
        saveSettings(nullptr);
}

HRESULT Machine::get_CPUExecutionCap(ULONG *aExecutionCap)
{
    return answerPlain(this, aExecutionCap, [&] { return mHWData->mCpuExecutionCap; });
}

HRESULT Machine::put_CPUExecutionCap(ULONG aExecutionCap)
{
    // Zero is refused as well, as a cap of 0 would leave the CPUs no time to run.
    if (aExecutionCap < 1 || aExecutionCap > kMaxExecutionCap)
        return setError(E_INVALIDARG, "Invalid CPU execution cap value: %lu (must be in range [%lu, %lu])",
                        aExecutionCap, 1UL, kMaxExecutionCap);
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    // The VM process may call back into the server while it applies the cap.
    alock.release();
    // The running VM is told before the setting is stored, so that a refusal there leaves the
    // stored cap as it was.
    HRESULT const hrc = onCPUExecutionCapChange(aExecutionCap);
    // The lock must be held again before the data is touched, and it is taken ahead of the failure
    // test so that both ways out leave it in the same state.
    alock.acquire();
    if (FAILED(hrc))
        return hrc;
    setModified(hardware::Modified_MachineData);
    mHWData.backup();
    mHWData->mCpuExecutionCap = aExecutionCap;
    saveIfOnline();
    return S_OK;
}

// Attaches a CPU: check the marks, ask the VM, then store. There is no check for a mutable state,
// so the call can reach a machine that is running.
HRESULT Machine::HotPlugCPU(ULONG aCpu)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (!mHWData->mCPUHotPlugEnabled)
        return setError(E_INVALIDARG, "CPU hotplug is not enabled");
    // The id must lie below the configured count, not merely below the maximum: with a count of 4,
    // ids 0 to 3 can be plugged. put_CPUCount refuses 0, so the subtraction in the message does
    // not wrap.
    if (aCpu >= mHWData->mCPUCount)
        return setError(E_INVALIDARG, "CPU id exceeds number of possible CPUs [0:%lu]", mHWData->mCPUCount - 1);
    if (mHWData->mCPUAttached[aCpu])
        return setError(QUIL_E_OBJECT_IN_USE, "CPU %lu is already attached", aCpu);
    // Released for the call into the VM process, which may call back into the server, as with the
    // execution cap.
    alock.release();
    // FALSE asks for attaching; HotUnplugCPU makes the same call with TRUE.
    HRESULT const hrc = onCPUChange(aCpu, FALSE);
    alock.acquire();
    if (FAILED(hrc))
        return hrc;
    // The mark is set only after the VM has accepted the CPU, so a failed attachment is not
    // recorded.
    setModified(hardware::Modified_MachineData);
    mHWData.backup();
    mHWData->mCPUAttached[aCpu] = TRUE;
    saveIfOnline();
    return S_OK;
}

// Mirror of HotPlugCPU, with the same order of checking, asking the VM and storing.
HRESULT Machine::HotUnplugCPU(ULONG aCpu)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (!mHWData->mCPUHotPlugEnabled)
        return setError(E_INVALIDARG, "CPU hotplug is not enabled");
    // The bound is the size of the attachment table, not the configured count, and must come
    // before the table is indexed. An id between the two is then answered as not attached, unless
    // its mark is set.
    if (aCpu >= kMaxGuestCPUCount)
        return setError(E_INVALIDARG, "CPU index exceeds maximum CPU count (must be in range [0:%lu])",
                        kMaxGuestCPUCount);
    if (!mHWData->mCPUAttached[aCpu])
        return setError(QUIL_E_OBJECT_NOT_FOUND, "CPU %lu is not attached", aCpu);
    // CPU 0 has to stay, so a machine keeps at least one CPU.
    if (aCpu == 0)
        return setError(E_INVALIDARG, "It is not possible to detach CPU 0");
    alock.release();
    // The VM may refuse to give the CPU up; the mark then stays set and the failure goes to the
    // caller.
    HRESULT const hrc = onCPUChange(aCpu, TRUE);
    alock.acquire();
    if (FAILED(hrc))
        return hrc;
    setModified(hardware::Modified_MachineData);
    mHWData.backup();
    mHWData->mCPUAttached[aCpu] = FALSE;
    // Last, because it writes what is in the data at this moment, including the mark just cleared.
    saveIfOnline();
    return S_OK;
}

HRESULT Machine::GetCPUStatus(ULONG aCpu, BOOL *aAttached)
{
    HRESULT const hrc = argumentNotNullCheck(aAttached, "aCpuAttached");
    if (FAILED(hrc))
        return hrc;
    *aAttached = FALSE;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    // With hot-plug on, the socket's own mark decides, and the range test in front keeps an id of
    // 32 or more from indexing past the table. With it off, the CPUs below the count are the
    // attached ones. An id out of range answers FALSE in both cases, not an error.
    if (mHWData->mCPUHotPlugEnabled)
        *aAttached = aCpu < kMaxGuestCPUCount && mHWData->mCPUAttached[aCpu] ? TRUE : FALSE;
    else
        *aAttached = aCpu < mHWData->mCPUCount ? TRUE : FALSE;
    return S_OK;
}

// ---- console window ----

HRESULT Machine::askClientToShowWindow(BOOL aCheck, BOOL *aCanShow, LONG64 *aWinId, HRESULT hrcNotLocked)
{
    // Common part of the two console-window calls. aCheck tells the client whether it is only
    // asked if it can show the window or is to show it. Both callers set their outputs beforehand,
    // because one way out leaves them untouched.
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    ComPtr<IInternalSessionControl> pDirect;
    {
        util::AutoReadLock alock(this);
        // The session must be fully locked, not merely on its way there or ending. hrcNotLocked
        // lets each caller keep its own error code for the same condition.
        if (mSession->mState != SessionState_Locked)
            return setError(hrcNotLocked, "Machine is not locked for session (session state: %s)",
                            sessionStateToString(mSession->mState));
        // Copied under the same lock as the state test, so the pointer belongs to the session that
        // was found locked.
        pDirect = mSession->mDirectControl;
    }
    // A locked session without a control object is no error: the caller's preset answer stands,
    // FALSE for the question and window id 0 for the request.
    if (!pDirect)
        return S_OK;
    // The client may call back into the server: no lock is held while it answers.
    return pDirect->OnShowWindow(aCheck, aCanShow, aWinId);
}

HRESULT Machine::CanShowConsoleWindow(BOOL *aCanShow)
{
    HRESULT const hrc = outPointerCheck(aCanShow, "aCanShow");
    if (FAILED(hrc))
        return hrc;
    *aCanShow = FALSE;
    // The client's call has both outputs; the window id has no meaning for a mere question and is
    // dropped.
    LONG64 idIgnored = 0;
    // An unlocked machine answers QUIL_E_INVALID_VM_STATE here and E_FAIL in ShowConsoleWindow.
    return askClientToShowWindow(TRUE, aCanShow, &idIgnored, QUIL_E_INVALID_VM_STATE);
}

// Asks the client to bring up its window and returns the id it reports. An id of 0 with S_OK is
// also what a session without a control object gives.
HRESULT Machine::ShowConsoleWindow(LONG64 *aWinId)
{
    HRESULT const hrc = outPointerCheck(aWinId, "aWinId");
    if (FAILED(hrc))
        return hrc;
    *aWinId = 0;
    // Received and dropped: whether the window can be shown is the question of
    // CanShowConsoleWindow.
    BOOL fIgnored = FALSE;
    return askClientToShowWindow(FALSE, &fIgnored, aWinId, E_FAIL);
}
