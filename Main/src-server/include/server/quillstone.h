// Quillstone: the API server's root object, the one object a client creates; every other API
// object is reached from it. For now it is built, released and tells its version; its other
// members answer "not implemented".
#pragma once

#include <main/quillstone-base.h>

#include <com/dispatch-impl.h>
#include <QuilAPI.h>

class Quillstone : public QuillstoneBase, public com::DispatchImpl<IQuillstone>
{
public:
    QUIL_API_OBJECT(Quillstone, IQuillstone)

    /** Construction's second half: the base's, then init. */
    HRESULT FinalConstruct() noexcept;

    HRESULT init();
    void uninit() override;

    /** The number of root objects alive in the process (for the server's checks). */
    static int32_t liveObjects() noexcept;

    HRESULT get_Version(BSTR *aVersion) override;
    HRESULT get_Revision(ULONG *aRevision) override;
    HRESULT get_PackageType(BSTR *aPackageType) override;
    HRESULT get_APIVersion(BSTR *aAPIVersion) override;
    HRESULT get_HomeFolder(BSTR *aHomeFolder) override;
    HRESULT get_SettingsFilePath(BSTR *aSettingsFilePath) override;
    HRESULT get_Host(IHost **aHost) override;
    HRESULT get_SystemProperties(ISystemProperties **aSystemProperties) override;
    HRESULT get_Machines(SAFEARRAY **aMachines) override;
    HRESULT get_HardDisks(SAFEARRAY **aHardDisks) override;
    HRESULT get_DVDImages(SAFEARRAY **aDVDImages) override;
    HRESULT get_FloppyImages(SAFEARRAY **aFloppyImages) override;
    HRESULT get_ProgressOperations(SAFEARRAY **aOperations) override;
    HRESULT get_GuestOSTypes(SAFEARRAY **aGuestOSTypes) override;
    HRESULT get_SharedFolders(SAFEARRAY **aSharedFolders) override;
    HRESULT get_PerformanceCollector(IPerformanceCollector **aPerformanceCollector) override;
    HRESULT get_DHCPServers(SAFEARRAY **aDHCPServers) override;
    HRESULT get_EventSource(IEventSource **aEventSource) override;
    HRESULT get_ExtensionPackManager(IExtPackManager **aExtensionPackManager) override;
    HRESULT get_InternalNetworks(SAFEARRAY **aInternalNetworks) override;
    HRESULT get_GenericNetworkDrivers(SAFEARRAY **aGenericNetworkDrivers) override;
    HRESULT ComposeMachineFilename(BSTR aName, BSTR aBaseFolder, BSTR *aFile) override;
    HRESULT CreateMachine(BSTR aSettingsFile, BSTR aName, BSTR aOSTypeId, BSTR aId, BOOL aForceOverwrite, IMachine **aMachine) override;
    HRESULT OpenMachine(BSTR aSettingsFile, IMachine **aMachine) override;
    HRESULT RegisterMachine(IMachine *aMachine) override;
    HRESULT FindMachine(BSTR aNameOrId, IMachine **aMachine) override;
    HRESULT CreateAppliance(IAppliance **aAppliance) override;
    HRESULT CreateHardDisk(BSTR aFormat, BSTR aLocation, IMedium **aMedium) override;
    HRESULT OpenMedium(BSTR aLocation, DeviceType aDeviceType, AccessMode aAccessMode, BOOL aForceNewUuid, IMedium **aMedium) override;
    HRESULT FindMedium(BSTR aLocation, DeviceType aType, IMedium **aMedium) override;
    HRESULT GetGuestOSType(BSTR aId, IGuestOSType **aType) override;
    HRESULT CreateSharedFolder(BSTR aName, BSTR aHostPath, BOOL aWritable, BOOL aAutoMount) override;
    HRESULT RemoveSharedFolder(BSTR aName) override;
    HRESULT GetExtraDataKeys(SAFEARRAY **aValue) override;
    HRESULT GetExtraData(BSTR aKey, BSTR *aValue) override;
    HRESULT SetExtraData(BSTR aKey, BSTR aValue) override;
    HRESULT CreateDHCPServer(BSTR aName, IDHCPServer **aServer) override;
    HRESULT FindDHCPServerByNetworkName(BSTR aName, IDHCPServer **aServer) override;
    HRESULT RemoveDHCPServer(IDHCPServer *aServer) override;
    HRESULT CheckFirmwarePresent(FirmwareType aFirmwareType, BSTR aVersion, BSTR *aUrl, BSTR *aFile, BOOL *aResult) override;

protected:
    Quillstone();
    ~Quillstone() override;

private:
    /** A text getter: the argument check, a caller, then a copy of pszText. */
    HRESULT returnText(BSTR *pbstrOut, const char *pszName, const char *pszText);
};
