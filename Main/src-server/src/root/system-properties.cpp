// SystemProperties: hardware limits, global defaults and disk image formats.
//
// Linux notes:
// - The default machine folder is the home directory followed by "/Quillstone VMs": the
//   separator is the host's.
// - DefaultAudioDriver stays DirectSound (4), the value the settings code gives for the host
//   default; the machine's audio code maps it to the host's own system.
#include <server/root/system-properties.h>

#include "settings-text.h"

#include <main/ext-pack-manager.h>
#include <server/medium/medium-format.h>
#include <server/root/quillstone.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <ddu/vd-backend-info.h>

#include <rt/err.h>
#include <rt/file.h>
#include <rt/ldr.h>
#include <rt/path.h>
#include <rt/utf8.h>

#include <vector>

namespace {

constexpr const char *kBuiltInQrdeExtPack = "Built-in-QuilQRDP";

struct BusLimits
{
    StorageBus bus;
    ULONG cDevicesPerPort, cMinPorts, cMaxPorts, cInstancesIch9, cInstancesOther;
    std::vector<DeviceType> deviceTypes;
};

const BusLimits *busLimits(StorageBus aBus)
{
    static const BusLimits s_aBuses[] = {
        {StorageBus_IDE, 2, 2, 2, 1, 1, {DeviceType_DVD, DeviceType_HardDisk}},
        {StorageBus_SATA, 1, 1, 30, 8, 1, {DeviceType_DVD, DeviceType_HardDisk}},
        {StorageBus_SCSI, 1, 16, 16, 8, 1, {DeviceType_HardDisk}},
        {StorageBus_Floppy, 2, 1, 1, 1, 1, {DeviceType_Floppy}},
        {StorageBus_SAS, 1, 8, 8, 8, 1, {DeviceType_HardDisk}},
    };
    for (BusLimits const &r : s_aBuses)
        if (r.bus == aBus)
            return &r;
    return nullptr;
}

com::Utf8Str orDefault(const com::Utf8Str &str, const char *pszDefault)
{
    return str.isEmpty() ? com::Utf8Str(pszDefault) : str;
}

/** The text settings of the global file: one it cannot hold would stop every later save of it. */
HRESULT globalSettingsText(SystemProperties *pThis, BSTR aText, const char *pszName)
{
    return pThis->argumentConditionCheck(isSettingsText(aText), pszName, kSettingsText);
}

} // namespace

SystemProperties::SystemProperties() = default;
SystemProperties::~SystemProperties() = default;

HRESULT SystemProperties::init(Quillstone *aParent)
{
    if (!aParent)
    {
        reportAssertion("aParent", __FILE__, __LINE__, "SystemProperties::init");
        return E_FAIL;
    }
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    mRootObject = aParent;
    applyDefaultMachineFolder(com::Utf8Str());
    mData.defaultHardDiskFormat = "QDI";
    mData.QRDEAuthLibrary = "QuilAuth";
    mData.defaultQRDEExtPack = com::Utf8Str();
    mData.logHistoryCount = 3;

    // The library's own failure to list its back ends leaves the list empty.
    std::vector<VDBACKENDINFO> aBackends(100);
    unsigned cBackends = 0;
    int const vrc = VDBackendInfo(static_cast<unsigned>(aBackends.size()), aBackends.data(), &cBackends);
    if (RT_SUCCESS(vrc))
        for (unsigned i = 0; i < cBackends && i < aBackends.size(); i++)
        {
            ComObjPtr<MediumFormat> pFormat;
            HRESULT hrc = pFormat.createObject<com::NoLock>();
            if (SUCCEEDED(hrc))
                hrc = pFormat->init(&aBackends[i]);
            if (FAILED(hrc))
                return hrc;
            mMediumFormats.push_back(pFormat);
        }
    autoInitScope.markSucceeded();
    return S_OK;
}

void SystemProperties::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    mRootObject = nullptr;
}

HRESULT SystemProperties::applyDefaultMachineFolder(const com::Utf8Str &aPath)
{
    com::Utf8Str strPath(aPath);
    if (strPath.isEmpty() || strPath == "Machines")
    {
        char szHome[4100];
        int const vrc = RTPathUserHome(szHome, sizeof(szHome));
        if (RT_FAILURE(vrc))
            return setError(E_FAIL, "Cannot determine user home directory (%Rrc)", vrc);
        strPath = szHome;
        strPath.append("/Quillstone VMs");
    }
    if (!RTPathStartsWithRoot(strPath.c_str()))
        return setError(E_INVALIDARG, "Given default machine folder '%s' is not fully qualified", strPath.c_str());
    mData.defaultMachineFolder = strPath;
    return S_OK;
}

HRESULT SystemProperties::loadFromRecord(const settings::SystemProperties &aRecord)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    HRESULT const hrc = applyDefaultMachineFolder(aRecord.defaultMachineFolder);
    if (FAILED(hrc))
        return hrc;
    mData.defaultHardDiskFormat = orDefault(aRecord.defaultHardDiskFormat, "QDI");
    mData.QRDEAuthLibrary = orDefault(aRecord.QRDEAuthLibrary, "QuilAuth");
    mData.webServiceAuthLibrary = orDefault(aRecord.webServiceAuthLibrary, "QuilAuth");
    mData.defaultQRDEExtPack = aRecord.defaultQRDEExtPack;
    mData.logHistoryCount = aRecord.logHistoryCount;
    return S_OK;
}

HRESULT SystemProperties::saveToRecord(settings::SystemProperties &aRecord)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    aRecord = mData;
    return S_OK;
}

ComObjPtr<MediumFormat> SystemProperties::mediumFormat(const com::Utf8Str &aId)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return {};
    util::AutoReadLock alock(this);
    for (ComObjPtr<MediumFormat> const &pFormat : mMediumFormats)
        if (RTStrICmp(pFormat->getId().c_str(), aId.c_str()) == 0)
            return pFormat;
    return {};
}

ComObjPtr<MediumFormat> SystemProperties::mediumFormatByExtension(const com::Utf8Str &aExtension)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return {};
    util::AutoReadLock alock(this);
    for (ComObjPtr<MediumFormat> const &pFormat : mMediumFormats)
        for (com::Utf8Str const &strExt : pFormat->getFileExtensions())
            if (RTStrICmp(strExt.c_str(), aExtension.c_str()) == 0)
                return pFormat;
    return {};
}

com::Utf8Str SystemProperties::defaultMachineFolder()
{
    util::AutoReadLock alock(this);
    return mData.defaultMachineFolder;
}

com::Utf8Str SystemProperties::defaultHardDiskFormat()
{
    util::AutoReadLock alock(this);
    return mData.defaultHardDiskFormat;
}

template <class F>
HRESULT SystemProperties::setAndSave(F &&fnApply)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    {
        util::AutoWriteLock alock(this);
        HRESULT const hrc = fnApply();
        if (FAILED(hrc))
            return hrc;
    }
    // Never both locks at once: the root object's lock comes before ours.
    Quillstone *pRoot = mRootObject;
    if (!pRoot)
        return E_FAIL;
    util::AutoWriteLock rootLock(pRoot);
    return pRoot->saveSettings();
}

template <class T>
HRESULT SystemProperties::answer(T *pOut, const char *pszName, T value)
{
    HRESULT const hrc = outPointerCheck(pOut, pszName);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    *pOut = value;
    return S_OK;
}

HRESULT SystemProperties::answerText(BSTR *pOut, const char *pszName, const com::Utf8Str &rField)
{
    HRESULT const hrc = outPointerCheck(pOut, pszName);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    rField.cloneTo(pOut);
    return S_OK;
}

HRESULT SystemProperties::get_MinGuestRAM(ULONG *aMinGuestRAM)
{
    return answer<ULONG>(aMinGuestRAM, "minRAM", 4);
}

HRESULT SystemProperties::get_MaxGuestRAM(ULONG *aMaxGuestRAM)
{
    return answer<ULONG>(aMaxGuestRAM, "maxRAM", 0x200000);
}

HRESULT SystemProperties::get_MinGuestVRAM(ULONG *aMinGuestVRAM)
{
    return answer<ULONG>(aMinGuestVRAM, "minVRAM", 1);
}

HRESULT SystemProperties::get_MaxGuestVRAM(ULONG *aMaxGuestVRAM)
{
    return answer<ULONG>(aMaxGuestVRAM, "maxVRAM", 256);
}

HRESULT SystemProperties::get_MinGuestCPUCount(ULONG *aMinGuestCPUCount)
{
    return answer<ULONG>(aMinGuestCPUCount, "minCPUCount", 1);
}

HRESULT SystemProperties::get_MaxGuestCPUCount(ULONG *aMaxGuestCPUCount)
{
    return answer<ULONG>(aMaxGuestCPUCount, "maxCPUCount", 32);
}

HRESULT SystemProperties::get_MaxGuestMonitors(ULONG *aMaxGuestMonitors)
{
    return answer<ULONG>(aMaxGuestMonitors, "maxMonitors", 8);
}

HRESULT SystemProperties::get_InfoVDSize(LONG64 *aInfoVDSize)
{
    return answer<LONG64>(aInfoVDSize, "infoVDSize", INT64_C(0x1FFFFF00000));
}

HRESULT SystemProperties::get_SerialPortCount(ULONG *aSerialPortCount)
{
    return answer<ULONG>(aSerialPortCount, "count", 2);
}

HRESULT SystemProperties::get_ParallelPortCount(ULONG *aParallelPortCount)
{
    return answer<ULONG>(aParallelPortCount, "count", 2);
}

HRESULT SystemProperties::get_MaxBootPosition(ULONG *aMaxBootPosition)
{
    return answer<ULONG>(aMaxBootPosition, "aMaxBootPosition", 4);
}

HRESULT SystemProperties::get_DefaultMachineFolder(BSTR *aDefaultMachineFolder)
{
    return answerText(aDefaultMachineFolder, "aDefaultMachineFolder", mData.defaultMachineFolder);
}

HRESULT SystemProperties::put_DefaultMachineFolder(BSTR aDefaultMachineFolder)
{
    if (HRESULT const hrc = globalSettingsText(this, aDefaultMachineFolder, "aDefaultMachineFolder"); FAILED(hrc))
        return hrc;
    com::Utf8Str const strFolder(aDefaultMachineFolder);
    return setAndSave([&] { return applyDefaultMachineFolder(strFolder); });
}

HRESULT SystemProperties::get_MediumFormats(SAFEARRAY **aMediumFormats)
{
    if (!aMediumFormats)
        return outPointerCheck(aMediumFormats, "aMediumFormats");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    com::SafeIfaceArray<IMediumFormat> aFormats(mMediumFormats);
    aFormats.detachTo(aMediumFormats);
    return S_OK;
}

HRESULT SystemProperties::get_DefaultHardDiskFormat(BSTR *aDefaultHardDiskFormat)
{
    return answerText(aDefaultHardDiskFormat, "aDefaultHardDiskFormat", mData.defaultHardDiskFormat);
}

HRESULT SystemProperties::put_DefaultHardDiskFormat(BSTR aDefaultHardDiskFormat)
{
    if (HRESULT const hrc = globalSettingsText(this, aDefaultHardDiskFormat, "aDefaultHardDiskFormat"); FAILED(hrc))
        return hrc;
    com::Utf8Str const strFormat(aDefaultHardDiskFormat);
    return setAndSave([&] {
        mData.defaultHardDiskFormat = orDefault(strFormat, "QDI");
        return S_OK;
    });
}

HRESULT SystemProperties::get_FreeDiskSpaceWarning(LONG64 *aFreeSpace)
{
    HRESULT const hrc = outPointerCheck(aFreeSpace, "aFreeSpace");
    return FAILED(hrc) ? hrc : notImplemented("SystemProperties::get_FreeDiskSpaceWarning");
}

HRESULT SystemProperties::put_FreeDiskSpaceWarning(LONG64)
{
    return notImplemented("SystemProperties::put_FreeDiskSpaceWarning");
}

HRESULT SystemProperties::get_FreeDiskSpacePercentWarning(ULONG *aFreeSpacePercent)
{
    HRESULT const hrc = outPointerCheck(aFreeSpacePercent, "aFreeSpacePercent");
    return FAILED(hrc) ? hrc : notImplemented("SystemProperties::get_FreeDiskSpacePercentWarning");
}

HRESULT SystemProperties::put_FreeDiskSpacePercentWarning(ULONG)
{
    return notImplemented("SystemProperties::put_FreeDiskSpacePercentWarning");
}

HRESULT SystemProperties::get_FreeDiskSpaceError(LONG64 *aFreeSpace)
{
    HRESULT const hrc = outPointerCheck(aFreeSpace, "aFreeSpace");
    return FAILED(hrc) ? hrc : notImplemented("SystemProperties::get_FreeDiskSpaceError");
}

HRESULT SystemProperties::put_FreeDiskSpaceError(LONG64)
{
    return notImplemented("SystemProperties::put_FreeDiskSpaceError");
}

HRESULT SystemProperties::get_FreeDiskSpacePercentError(ULONG *aFreeSpacePercent)
{
    HRESULT const hrc = outPointerCheck(aFreeSpacePercent, "aFreeSpacePercent");
    return FAILED(hrc) ? hrc : notImplemented("SystemProperties::get_FreeDiskSpacePercentError");
}

HRESULT SystemProperties::put_FreeDiskSpacePercentError(ULONG)
{
    return notImplemented("SystemProperties::put_FreeDiskSpacePercentError");
}

HRESULT SystemProperties::get_QRDEAuthLibrary(BSTR *aQRDEAuthLibrary)
{
    return answerText(aQRDEAuthLibrary, "aQRDEAuthLibrary", mData.QRDEAuthLibrary);
}

HRESULT SystemProperties::put_QRDEAuthLibrary(BSTR aQRDEAuthLibrary)
{
    if (HRESULT const hrc = globalSettingsText(this, aQRDEAuthLibrary, "aQRDEAuthLibrary"); FAILED(hrc))
        return hrc;
    com::Utf8Str const strLibrary(aQRDEAuthLibrary);
    return setAndSave([&] {
        mData.QRDEAuthLibrary = orDefault(strLibrary, "QuilAuth");
        return S_OK;
    });
}

HRESULT SystemProperties::get_WebServiceAuthLibrary(BSTR *aWebServiceAuthLibrary)
{
    return answerText(aWebServiceAuthLibrary, "aWebServiceAuthLibrary", mData.webServiceAuthLibrary);
}

HRESULT SystemProperties::put_WebServiceAuthLibrary(BSTR aWebServiceAuthLibrary)
{
    if (HRESULT const hrc = globalSettingsText(this, aWebServiceAuthLibrary, "aWebServiceAuthLibrary"); FAILED(hrc))
        return hrc;
    com::Utf8Str const strLibrary(aWebServiceAuthLibrary);
    return setAndSave([&] {
        mData.webServiceAuthLibrary = orDefault(strLibrary, "QuilAuth");
        return S_OK;
    });
}

HRESULT SystemProperties::checkQrdeExtPack(const com::Utf8Str &aName)
{
    if (aName == kBuiltInQrdeExtPack)
        return S_OK;
    // The manager's failure comes with the error information it set.
    return mRootObject->getExtPackManager()->checkQrdeExtPack(aName);
}

HRESULT SystemProperties::get_DefaultQRDEExtPack(BSTR *aExtPack)
{
    HRESULT hrc = outPointerCheck(aExtPack, "aExtPack");
    if (FAILED(hrc))
        return hrc;
    *aExtPack = nullptr;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return S_OK;
    util::AutoReadLock alock(this);
    com::Utf8Str strName = mData.defaultQRDEExtPack;
    if (strName.isNotEmpty())
        hrc = checkQrdeExtPack(strName);
    else
        hrc = mRootObject->getExtPackManager()->findDefaultQrdeExtPack(strName);
    if (SUCCEEDED(hrc) && strName.isEmpty())
    {
        char szPath[4100];
        if (RT_SUCCESS(RTPathAppPrivateArch(szPath, sizeof(szPath)))
            && RT_SUCCESS(RTPathAppend(szPath, sizeof(szPath), "QuilQRDP")))
        {
            com::Utf8Str strFile(szPath);
            strFile.append(RTLdrGetSuff());
            if (RTFileExists(strFile.c_str()))
                strName = kBuiltInQrdeExtPack;
        }
    }
    if (SUCCEEDED(hrc))
        strName.cloneTo(aExtPack);
    return S_OK;
}

HRESULT SystemProperties::put_DefaultQRDEExtPack(BSTR aExtPack)
{
    HRESULT const hrc = argumentNotNullCheck(aExtPack, "aExtPack");
    if (FAILED(hrc))
        return hrc;
    com::Utf8Str const strName(aExtPack);
    return setAndSave([&] {
        if (strName.isNotEmpty())
        {
            HRESULT const hrcCheck = checkQrdeExtPack(strName);
            if (FAILED(hrcCheck))
                return hrcCheck;
        }
        mData.defaultQRDEExtPack = strName;
        return S_OK;
    });
}

HRESULT SystemProperties::get_LogHistoryCount(ULONG *aLogHistoryCount)
{
    HRESULT const hrc = outPointerCheck(aLogHistoryCount, "count");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    *aLogHistoryCount = mData.logHistoryCount;
    return S_OK;
}

HRESULT SystemProperties::put_LogHistoryCount(ULONG aLogHistoryCount)
{
    return setAndSave([&] {
        mData.logHistoryCount = aLogHistoryCount;
        return S_OK;
    });
}

HRESULT SystemProperties::get_DefaultAudioDriver(AudioDriverType *aAudioDriver)
{
    return answer(aAudioDriver, "aAudioDriver", AudioDriverType_DirectSound);
}

HRESULT SystemProperties::GetMaxNetworkAdapters(ChipsetType aChipset, ULONG *aMaxNetworkAdapters)
{
    ULONG const c = aChipset == ChipsetType_PIIX3 ? 8 : aChipset == ChipsetType_ICH9 ? 36 : 0;
    return answer<ULONG>(aMaxNetworkAdapters, "count", c);
}

HRESULT SystemProperties::GetMaxNetworkAdaptersOfType(ChipsetType aChipset, NetworkAttachmentType aType,
                                                      ULONG *aMaxNetworkAdaptersOfType)
{
    HRESULT hrc = outPointerCheck(aMaxNetworkAdaptersOfType, "count");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    ULONG cMax = 0;
    hrc = GetMaxNetworkAdapters(aChipset, &cMax);
    if (FAILED(hrc))
        return hrc;
    *aMaxNetworkAdaptersOfType = aType == NetworkAttachmentType_HostOnly ? 8 : cMax;
    return S_OK;
}

HRESULT SystemProperties::GetMaxDevicesPerPortForStorageBus(StorageBus aBus, ULONG *aMaxDevicesPerPort)
{
    BusLimits const *p = busLimits(aBus);
    return answer<ULONG>(aMaxDevicesPerPort, "aMaxDevicesPerPort", p ? p->cDevicesPerPort : 0);
}

HRESULT SystemProperties::GetMinPortCountForStorageBus(StorageBus aBus, ULONG *aMinPortCount)
{
    BusLimits const *p = busLimits(aBus);
    return answer<ULONG>(aMinPortCount, "aMinPortCount", p ? p->cMinPorts : 0);
}

HRESULT SystemProperties::GetMaxPortCountForStorageBus(StorageBus aBus, ULONG *aMaxPortCount)
{
    BusLimits const *p = busLimits(aBus);
    return answer<ULONG>(aMaxPortCount, "aMaxPortCount", p ? p->cMaxPorts : 0);
}

HRESULT SystemProperties::GetMaxInstancesOfStorageBus(ChipsetType aChipset, StorageBus aBus, ULONG *aMaxInstances)
{
    BusLimits const *p = busLimits(aBus);
    ULONG const c = !p ? 0 : aChipset == ChipsetType_ICH9 ? p->cInstancesIch9 : p->cInstancesOther;
    return answer<ULONG>(aMaxInstances, "aMaxInstances", c);
}

HRESULT SystemProperties::GetDeviceTypesForStorageBus(StorageBus aBus, SAFEARRAY **aDeviceTypes)
{
    if (!aDeviceTypes)
        return outPointerCheck(aDeviceTypes, "aDeviceTypes");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    BusLimits const *p = busLimits(aBus);
    size_t const c = p ? p->deviceTypes.size() : 0;
    com::SafeArray<DeviceType> aTypes(c);
    for (size_t i = 0; i < c; i++)
        aTypes[i] = p->deviceTypes[i];
    aTypes.detachTo(aDeviceTypes);
    return S_OK;
}

HRESULT SystemProperties::GetDefaultIoCacheSettingForStorageController(StorageControllerType aControllerType,
                                                                       BOOL *aEnabled)
{
    bool const fEnabled = aControllerType == StorageControllerType_PIIX3 || aControllerType == StorageControllerType_PIIX4
                       || aControllerType == StorageControllerType_ICH6 || aControllerType == StorageControllerType_I82078;
    return answer<BOOL>(aEnabled, "aEnabled", fEnabled ? TRUE : FALSE);
}
