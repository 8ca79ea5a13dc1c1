// SystemProperties: the fixed limits of the virtual hardware, the global defaults the user
// can change (kept in the global settings file) and the disk image formats.
#pragma once

#include <main/quillstone-base.h>

#include <com/dispatch-impl.h>
#include <QuilAPI.h>
#include <glue/com-ptr.h>
#include <glue/utf8str.h>

#include <settings/main-config-file.h>

#include <vector>

class MediumFormat;
class Quillstone;

class SystemProperties : public QuillstoneBase, public com::DispatchImpl<ISystemProperties>
{
public:
    QUIL_API_OBJECT(SystemProperties, ISystemProperties)

    /** Applies the defaults. E_FAIL (and an assertion error) for a null root object. */
    HRESULT init(Quillstone *aParent);
    void uninit() override;

    /** Takes the record's values by the value rules; fails only for a refused machine folder. */
    HRESULT loadFromRecord(const settings::SystemProperties &aRecord);
    HRESULT saveToRecord(settings::SystemProperties &aRecord);

    /** The first format whose id equals aId in any letter case; null when none. */
    ComObjPtr<MediumFormat> mediumFormat(const com::Utf8Str &aId);
    /** The first format listing the extension (without the dot) in any letter case. */
    ComObjPtr<MediumFormat> mediumFormatByExtension(const com::Utf8Str &aExtension);

    /** Copies under the read lock, for the root object. */
    com::Utf8Str defaultMachineFolder();
    com::Utf8Str defaultHardDiskFormat();

    // ISystemProperties
    HRESULT get_MinGuestRAM(ULONG *aMinGuestRAM) override;
    HRESULT get_MaxGuestRAM(ULONG *aMaxGuestRAM) override;
    HRESULT get_MinGuestVRAM(ULONG *aMinGuestVRAM) override;
    HRESULT get_MaxGuestVRAM(ULONG *aMaxGuestVRAM) override;
    HRESULT get_MinGuestCPUCount(ULONG *aMinGuestCPUCount) override;
    HRESULT get_MaxGuestCPUCount(ULONG *aMaxGuestCPUCount) override;
    HRESULT get_MaxGuestMonitors(ULONG *aMaxGuestMonitors) override;
    HRESULT get_InfoVDSize(LONG64 *aInfoVDSize) override;
    HRESULT get_SerialPortCount(ULONG *aSerialPortCount) override;
    HRESULT get_ParallelPortCount(ULONG *aParallelPortCount) override;
    HRESULT get_MaxBootPosition(ULONG *aMaxBootPosition) override;
    HRESULT get_DefaultMachineFolder(BSTR *aDefaultMachineFolder) override;
    HRESULT put_DefaultMachineFolder(BSTR aDefaultMachineFolder) override;
    HRESULT get_MediumFormats(SAFEARRAY **aMediumFormats) override;
    HRESULT get_DefaultHardDiskFormat(BSTR *aDefaultHardDiskFormat) override;
    HRESULT put_DefaultHardDiskFormat(BSTR aDefaultHardDiskFormat) override;
    HRESULT get_FreeDiskSpaceWarning(LONG64 *aFreeSpace) override;
    HRESULT put_FreeDiskSpaceWarning(LONG64 aFreeSpace) override;
    HRESULT get_FreeDiskSpacePercentWarning(ULONG *aFreeSpacePercent) override;
    HRESULT put_FreeDiskSpacePercentWarning(ULONG aFreeSpacePercent) override;
    HRESULT get_FreeDiskSpaceError(LONG64 *aFreeSpace) override;
    HRESULT put_FreeDiskSpaceError(LONG64 aFreeSpace) override;
    HRESULT get_FreeDiskSpacePercentError(ULONG *aFreeSpacePercent) override;
    HRESULT put_FreeDiskSpacePercentError(ULONG aFreeSpacePercent) override;
    HRESULT get_QRDEAuthLibrary(BSTR *aQRDEAuthLibrary) override;
    HRESULT put_QRDEAuthLibrary(BSTR aQRDEAuthLibrary) override;
    HRESULT get_WebServiceAuthLibrary(BSTR *aWebServiceAuthLibrary) override;
    HRESULT put_WebServiceAuthLibrary(BSTR aWebServiceAuthLibrary) override;
    HRESULT get_DefaultQRDEExtPack(BSTR *aExtPack) override;
    HRESULT put_DefaultQRDEExtPack(BSTR aExtPack) override;
    HRESULT get_LogHistoryCount(ULONG *aLogHistoryCount) override;
    HRESULT put_LogHistoryCount(ULONG aLogHistoryCount) override;
    HRESULT get_DefaultAudioDriver(AudioDriverType *aAudioDriver) override;
    HRESULT GetMaxNetworkAdapters(ChipsetType aChipset, ULONG *aMaxNetworkAdapters) override;
    HRESULT GetMaxNetworkAdaptersOfType(ChipsetType aChipset, NetworkAttachmentType aType,
                                        ULONG *aMaxNetworkAdaptersOfType) override;
    HRESULT GetMaxDevicesPerPortForStorageBus(StorageBus aBus, ULONG *aMaxDevicesPerPort) override;
    HRESULT GetMinPortCountForStorageBus(StorageBus aBus, ULONG *aMinPortCount) override;
    HRESULT GetMaxPortCountForStorageBus(StorageBus aBus, ULONG *aMaxPortCount) override;
    HRESULT GetMaxInstancesOfStorageBus(ChipsetType aChipset, StorageBus aBus, ULONG *aMaxInstances) override;
    HRESULT GetDeviceTypesForStorageBus(StorageBus aBus, SAFEARRAY **aDeviceTypes) override;
    HRESULT GetDefaultIoCacheSettingForStorageController(StorageControllerType aControllerType,
                                                         BOOL *aEnabled) override;

protected:
    SystemProperties();
    ~SystemProperties() override;

private:
    /** The caller holds the write lock. Nothing is stored on failure. */
    HRESULT applyDefaultMachineFolder(const com::Utf8Str &aPath);
    /** Stores one value under the write lock, then saves the global settings. */
    template <class F>
    HRESULT setAndSave(F &&fnApply);
    HRESULT checkQrdeExtPack(const com::Utf8Str &aName);
    template <class T>
    HRESULT answer(T *pOut, const char *pszName, T value);
    HRESULT answerText(BSTR *pOut, const char *pszName, const com::Utf8Str &rField);

    Quillstone *mRootObject = nullptr; // not counted: the root object owns this one
    settings::SystemProperties mData;
    std::vector<ComObjPtr<MediumFormat>> mMediumFormats;
};
