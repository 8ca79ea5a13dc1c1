// Quillstone: the API server's root object.
#include <server/quillstone.h>
#include <server/package-type.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/bstr.h>

#include <rt/buildconfig.h>
#include <rt/log.h>

#include <atomic>

namespace {

std::atomic<int32_t> g_cLiveObjects{0};

} // namespace

Quillstone::Quillstone()
{
    g_cLiveObjects.fetch_add(1);
}

Quillstone::~Quillstone()
{
    g_cLiveObjects.fetch_sub(1);
}

int32_t Quillstone::liveObjects() noexcept
{
    return g_cLiveObjects.load();
}

HRESULT Quillstone::FinalConstruct() noexcept
{
    HRESULT hrc = QuillstoneBase::finalConstruct();
    if (SUCCEEDED(hrc))
        hrc = init();
    return hrc;
}

HRESULT Quillstone::init()
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    RTLogRelPrintf("Quillstone: root object created\n");
    autoInitScope.markSucceeded();
    return S_OK;
}

void Quillstone::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    RTLogRelPrintf("Quillstone: root object uninitialised\n");
}

HRESULT Quillstone::returnText(BSTR *pbstrOut, const char *pszName, const char *pszText)
{
    HRESULT hrc = argumentNotNullCheck(pbstrOut, pszName);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    com::Bstr(pszText).cloneTo(pbstrOut);
    return S_OK;
}

HRESULT Quillstone::get_Version(BSTR *aVersion)
{
    return returnText(aVersion, "aVersion", RTBldCfgVersion());
}

HRESULT Quillstone::get_Revision(ULONG *aRevision)
{
    HRESULT hrc = argumentNotNullCheck(aRevision, "aRevision");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    *aRevision = RTBldCfgRevision();
    return S_OK;
}

HRESULT Quillstone::get_PackageType(BSTR *aPackageType)
{
    return returnText(aPackageType, "aPackageType", serverPackageType());
}

HRESULT Quillstone::get_APIVersion(BSTR *aAPIVersion)
{
    return returnText(aAPIVersion, "aAPIVersion", "4_1");
}

// The members below come with the root object's registries.

HRESULT Quillstone::get_HomeFolder(BSTR *)
{
    return notImplemented("get_HomeFolder");
}

HRESULT Quillstone::get_SettingsFilePath(BSTR *)
{
    return notImplemented("get_SettingsFilePath");
}

HRESULT Quillstone::get_Host(IHost **)
{
    return notImplemented("get_Host");
}

HRESULT Quillstone::get_SystemProperties(ISystemProperties **)
{
    return notImplemented("get_SystemProperties");
}

HRESULT Quillstone::get_Machines(SAFEARRAY **)
{
    return notImplemented("get_Machines");
}

HRESULT Quillstone::get_HardDisks(SAFEARRAY **)
{
    return notImplemented("get_HardDisks");
}

HRESULT Quillstone::get_DVDImages(SAFEARRAY **)
{
    return notImplemented("get_DVDImages");
}

HRESULT Quillstone::get_FloppyImages(SAFEARRAY **)
{
    return notImplemented("get_FloppyImages");
}

HRESULT Quillstone::get_ProgressOperations(SAFEARRAY **)
{
    return notImplemented("get_ProgressOperations");
}

HRESULT Quillstone::get_GuestOSTypes(SAFEARRAY **)
{
    return notImplemented("get_GuestOSTypes");
}

HRESULT Quillstone::get_SharedFolders(SAFEARRAY **)
{
    return notImplemented("get_SharedFolders");
}

HRESULT Quillstone::get_PerformanceCollector(IPerformanceCollector **)
{
    return notImplemented("get_PerformanceCollector");
}

HRESULT Quillstone::get_DHCPServers(SAFEARRAY **)
{
    return notImplemented("get_DHCPServers");
}

HRESULT Quillstone::get_EventSource(IEventSource **)
{
    return notImplemented("get_EventSource");
}

HRESULT Quillstone::get_ExtensionPackManager(IExtPackManager **)
{
    return notImplemented("get_ExtensionPackManager");
}

HRESULT Quillstone::get_InternalNetworks(SAFEARRAY **)
{
    return notImplemented("get_InternalNetworks");
}

HRESULT Quillstone::get_GenericNetworkDrivers(SAFEARRAY **)
{
    return notImplemented("get_GenericNetworkDrivers");
}

HRESULT Quillstone::ComposeMachineFilename(BSTR, BSTR, BSTR *)
{
    return notImplemented("ComposeMachineFilename");
}

HRESULT Quillstone::CreateMachine(BSTR, BSTR, BSTR, BSTR, BOOL, IMachine **)
{
    return notImplemented("CreateMachine");
}

HRESULT Quillstone::OpenMachine(BSTR, IMachine **)
{
    return notImplemented("OpenMachine");
}

HRESULT Quillstone::RegisterMachine(IMachine *)
{
    return notImplemented("RegisterMachine");
}

HRESULT Quillstone::FindMachine(BSTR, IMachine **)
{
    return notImplemented("FindMachine");
}

HRESULT Quillstone::CreateAppliance(IAppliance **)
{
    return notImplemented("CreateAppliance");
}

HRESULT Quillstone::CreateHardDisk(BSTR, BSTR, IMedium **)
{
    return notImplemented("CreateHardDisk");
}

HRESULT Quillstone::OpenMedium(BSTR, DeviceType, AccessMode, BOOL, IMedium **)
{
    return notImplemented("OpenMedium");
}

HRESULT Quillstone::FindMedium(BSTR, DeviceType, IMedium **)
{
    return notImplemented("FindMedium");
}

HRESULT Quillstone::GetGuestOSType(BSTR, IGuestOSType **)
{
    return notImplemented("GetGuestOSType");
}

HRESULT Quillstone::CreateSharedFolder(BSTR, BSTR, BOOL, BOOL)
{
    return notImplemented("CreateSharedFolder");
}

HRESULT Quillstone::RemoveSharedFolder(BSTR)
{
    return notImplemented("RemoveSharedFolder");
}

HRESULT Quillstone::GetExtraDataKeys(SAFEARRAY **)
{
    return notImplemented("GetExtraDataKeys");
}

HRESULT Quillstone::GetExtraData(BSTR, BSTR *)
{
    return notImplemented("GetExtraData");
}

HRESULT Quillstone::SetExtraData(BSTR, BSTR)
{
    return notImplemented("SetExtraData");
}

HRESULT Quillstone::CreateDHCPServer(BSTR, IDHCPServer **)
{
    return notImplemented("CreateDHCPServer");
}

HRESULT Quillstone::FindDHCPServerByNetworkName(BSTR, IDHCPServer **)
{
    return notImplemented("FindDHCPServerByNetworkName");
}

HRESULT Quillstone::RemoveDHCPServer(IDHCPServer *)
{
    return notImplemented("RemoveDHCPServer");
}

HRESULT Quillstone::CheckFirmwarePresent(FirmwareType, BSTR, BSTR *, BSTR *, BOOL *)
{
    return notImplemented("CheckFirmwarePresent");
}
