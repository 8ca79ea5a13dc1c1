// Quillstone: the root object's life, its attributes and small operations, the global
// settings and their extra data.
//
// Linux notes:
// - Paths built from the home folder ("Quillstone.xml", "Firmware/...", machine files) use
//   '/' as the separator.
// - ComposeMachineFilename makes '/' in the name '_' and a name of "." or ".." underscores:
//   the name becomes a folder and a file below the base folder and must not leave it.
#include <server/root/quillstone.h>

#include "extra-data.h"
#include "quillstone-data.h"

#include <server/appliance/appliance.h>
#include <server/appliance/import-folder.h>
#include <server/root/guest-os-type.h>
#include <server/machine/machine-file-name.h>
#include <server/root/progress-operation-list.h>
#include <server/root/system-properties.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>
#include <main/event-source.h>
#include <main/package-type.h>
#include <main/status-conversion.h>

#include <ddu/vd.h>
#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <glue/user-home.h>
#include <settings/main-config-file.h>
#include <xml/xml.h>

#include <rt/buildconfig.h>
#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/log.h>
#include <rt/path.h>
#include <rt/utf16.h>

#include <atomic>
#include <mutex>
#include <typeinfo>
#include <algorithm>
#include <vector>

namespace {

std::atomic<int32_t> g_cLiveObjects{0};

/** The root object a server's shutdown ends while clients may still hold it. Recursive: the
 *  shutdown's uninit clears it again on the same thread. */
std::recursive_mutex g_liveRootLock;
Quillstone *g_pLiveRoot = nullptr;

constexpr const char *kVersion = "4.1.0_Nox";
constexpr const char *kAPIVersion = "4_1";

struct FirmwareRow
{
    FirmwareType type;
    const char *pszFile;
    const char *pszUrl;
};

constexpr FirmwareRow s_aFirmware[] = {
    {FirmwareType_BIOS, nullptr, nullptr},
    {FirmwareType_EFI32, "QuilEFI32.fd", "https://download.quillstone.org/firmware/QuilEFI32.fd"},
    {FirmwareType_EFI64, "QuilEFI64.fd", "https://download.quillstone.org/firmware/QuilEFI64.fd"},
    {FirmwareType_EFIDUAL, "QuilEFIDual.fd", "https://download.quillstone.org/firmware/QuilEFIDual.fd"},
};

/** Old guest OS type ids GetGuestOSType still accepts, with their current ids. */
constexpr const char *s_aapszOldGuestOSTypeIds[][2] = {
    {"unknown", "Other"},     {"win31", "Windows31"},     {"win95", "Windows95"},
    {"win98", "Windows98"},   {"winme", "WindowsMe"},     {"winnt4", "WindowsNT4"},
    {"win2k", "Windows2000"}, {"winxp", "WindowsXP"},     {"win2k3", "Windows2003"},
    {"winvista", "WindowsVista"}, {"win2k8", "Windows2008"}, {"ecs", "OS2eCS"},
    {"fedoracore", "Fedora"},
};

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
    if (SUCCEEDED(hrc))
    {
        std::lock_guard<std::recursive_mutex> guard(g_liveRootLock);
        g_pLiveRoot = this;
    }
    return hrc;
}

void Quillstone::uninitForShutdown() noexcept
{
    // Held through the uninit: a last release on another thread waits in its own uninit,
    // which finds the work done, so the object outlives this call.
    std::lock_guard<std::recursive_mutex> guard(g_liveRootLock);
    if (!g_pLiveRoot)
        return;
    // A clone needs the registries' locks until its end, which the uninit holds while it
    // waits for the machines: the clones end first.
    {
        std::unique_lock<std::mutex> clones(g_pLiveRoot->m->cloneLock);
        g_pLiveRoot->m->cloneEnded.wait(clones, [] { return g_pLiveRoot->m->cClones == 0; });
    }
    g_pLiveRoot->uninit();
}

void Quillstone::beginClone()
{
    std::lock_guard<std::mutex> clones(m->cloneLock);
    ++m->cClones;
}

void Quillstone::endClone()
{
    std::lock_guard<std::mutex> clones(m->cloneLock);
    if (m->cClones > 0 && --m->cClones == 0)
        m->cloneEnded.notify_all();
}

void Quillstone::endSessionsForShutdown() noexcept
{
    // Held as for the uninit: a last release meanwhile waits until the sessions are ended.
    std::lock_guard<std::recursive_mutex> guard(g_liveRootLock);
    if (g_pLiveRoot)
        g_pLiveRoot->endOpenSessions();
}

void Quillstone::FinalRelease() noexcept
{
    uninit();
    QuillstoneBase::finalRelease();
}

HRESULT Quillstone::init()
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    HRESULT hrc = S_OK;
    {
        util::AutoWriteLock alock(this);
        m.reset(new Data);

        char szHome[4100] = "";
        int const vrc = com::getUserHomeFolder(szHome, sizeof(szHome));
        if (RT_FAILURE(vrc))
            return setError(E_FAIL, "Could not create the Quillstone home directory '%s' (%Rrc)", szHome, vrc);
        m->strHomeFolder = szHome;
        m->strSettingsFilePath = com::Utf8StrFmt("%s%c%s", szHome, '/', "Quillstone.xml");

        try
        {
            try
            {
                m->pGlobalSettings.reset(new settings::MainConfigFile(&m->strSettingsFilePath));
            }
            catch (const xml::EZRTFailure &rErr)
            {
                if (rErr.rc() != VERR_FILE_NOT_FOUND)
                    throw;
                m->pGlobalSettings.reset(new settings::MainConfigFile(nullptr)); // first start
            }
            hrc = initChildren();
        }
        catch (HRESULT hrcThrown)
        {
            hrc = hrcThrown;
        }
        catch (...)
        {
            hrc = handleUnexpectedExceptions(__FILE__, __LINE__, "Quillstone::init");
        }
        if (SUCCEEDED(hrc))
            hrc = startClientWatcher();
        if (SUCCEEDED(hrc))
            hrc = startEventHandler();
        if (SUCCEEDED(hrc))
            autoInitScope.markSucceeded();
    }
    // Still in init and without the lock: a pack's hook may call back on this thread, while
    // other threads wait until the object is ready.
    if (SUCCEEDED(hrc))
        m->pExtPackManager->callAllServerReadyHooks();
    if (SUCCEEDED(hrc))
        RTLogRelPrintf("Quillstone: root object created\n");
    return hrc;
}

// A server that ended during an appliance import left the import's machine folder behind,
// and maybe its machine registered: both go before the machines and media are loaded, and
// the settings file forgets them at once.
void Quillstone::dropUnfinishedImports()
{
    std::vector<com::Utf8Str> const folders = importfolder::sweep(m->pSystemProperties->defaultMachineFolder());
    if (folders.empty())
        return;
    auto const fnInRemovedFolder = [&](const com::Utf8Str &strPath) {
        com::Utf8Str strFull;
        if (RT_FAILURE(calculateFullPath(strPath, strFull)))
            return false;
        strFull.stripFilename();
        return std::find(folders.begin(), folders.end(), strFull) != folders.end();
    };
    size_t const cMachines = std::erase_if(m->pGlobalSettings->machineEntries, [&](const settings::MachineRegistryEntry &rEntry) {
        return fnInRemovedFolder(rEntry.settingsFile);
    });
    size_t const cMedia = std::erase_if(m->pGlobalSettings->mediaRegistry.hardDisks, [&](const settings::Medium &rMedium) {
        return fnInRemovedFolder(rMedium.location);
    });
    if (!cMachines && !cMedia)
        return;
    RTLogRelPrintf("Quillstone: forgot %u machines and %u media of unfinished imports\n", unsigned(cMachines), unsigned(cMedia));
    try
    {
        m->pGlobalSettings->write(m->strSettingsFilePath);
    }
    catch (...)
    {
        RTLogRelPrintf("Quillstone: could not write '%s' after that\n", m->strSettingsFilePath.c_str());
    }
}

// The children live as long as the root object and hold plain pointers to it; made without
// a module lock, they leave the server's life to its clients.
HRESULT Quillstone::initChildren()
{
    // A child that cannot start is a broken invariant, not a user error: report it as one.
    auto const fChildFailed = [this](HRESULT hrc) {
        if (SUCCEEDED(hrc))
            return false;
        reportAssertion("SUCCEEDED(rc)", __FILE__, __LINE__, "Quillstone::init",
                        com::Utf8StrFmt("COM RC = %Rhrc (0x%08X)", hrc, hrc).c_str());
        return true;
    };

    HRESULT hrc = m->pPerformanceCollector.createObject<com::NoLock>();
    if (SUCCEEDED(hrc))
        hrc = m->pPerformanceCollector->init();
    if (fChildFailed(hrc))
        return hrc;

    hrc = m->pHost.createObject<com::NoLock>();
    if (SUCCEEDED(hrc))
        hrc = m->pHost->init(this);
    if (fChildFailed(hrc))
        return hrc;
    hrc = m->pHost->loadSettings(m->pGlobalSettings->hostUsbFilters);
    if (FAILED(hrc))
        return hrc;

    hrc = m->pSystemProperties.createObject<com::NoLock>();
    if (SUCCEEDED(hrc))
        hrc = m->pSystemProperties->init(this);
    if (fChildFailed(hrc))
        return hrc;
    hrc = m->pSystemProperties->loadFromRecord(m->pGlobalSettings->systemProperties);
    if (FAILED(hrc))
        return hrc;

    for (GuestOSTypeRecord const &rRow : guestOSTypeTable())
    {
        ComObjPtr<GuestOSType> pType;
        hrc = pType.createObject<com::NoLock>();
        if (SUCCEEDED(hrc))
            hrc = pType->init(rRow);
        if (fChildFailed(hrc))
            return hrc;
        util::AutoWriteLock listLock(m->lockGuestOSTypes);
        m->allGuestOSTypes.push_back(pType);
    }

    dropUnfinishedImports();
    finishUnfinishedOperationsBeforeLoad();
    hrc = initMedia(m->globalRegistryId, settings::MediaRegistry(m->pGlobalSettings->mediaRegistry), com::Utf8Str());
    if (SUCCEEDED(hrc))
        hrc = initMachines();
    if (FAILED(hrc))
        return hrc;
    finishUnfinishedOperations();
    {
        // Every file read, the disks one names that another's registry holds leave it.
        std::vector<ComObjPtr<Machine>> llMachines;
        {
            util::AutoReadLock listLock(m->lockMachines);
            llMachines = m->allMachines;
        }
        for (const ComObjPtr<Machine> &pMachine : llMachines)
            pMachine->writeAgainIfFileNamesOthersMedia();
    }

    hrc = m->pEventSource.createObject<com::NoLock>();
    if (SUCCEEDED(hrc))
        hrc = m->pEventSource->init();
    if (SUCCEEDED(hrc))
        hrc = initDHCPServers();
    if (FAILED(hrc))
        return hrc;

    hrc = m->pExtPackManager.createObject<com::NoLock>();
    if (SUCCEEDED(hrc))
        hrc = m->pExtPackManager->initExtPackManager(this, ExtPackContext::ServerProcess);
    return hrc;
}

void Quillstone::uninit()
{
    {
        std::lock_guard<std::recursive_mutex> guard(g_liveRootLock);
        if (g_pLiveRoot == this)
            g_pLiveRoot = nullptr;
    }
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone() || !m)
        return;
    RTLogRelPrintf("Quillstone: root object uninitialised\n");

    m->heldMachines.stop(); // its tries read machines
    uninitRegistries();
    m->progressOperations.clear();
    uninitDHCPServers();
    {
        util::AutoWriteLock listLock(m->lockGuestOSTypes);
        for (ComObjPtr<GuestOSType> &pType : m->allGuestOSTypes)
            pType->uninit();
        m->allGuestOSTypes.clear();
    }
    // The singleton children go after all others, in this order.
    auto const uninitChild = [](auto &pChild) {
        if (pChild)
        {
            pChild->uninit();
            pChild.setNull();
        }
    };
    uninitChild(m->pSystemProperties);
    uninitChild(m->pHost);
    uninitChild(m->pPerformanceCollector);
    stopEventHandler();
    m->pEventSource.setNull();
    stopClientWatcher();
    // A client may still hold the manager: it must not reach the root object once it is gone.
    if (m->pExtPackManager)
        m->pExtPackManager->uninit();
    m.reset();
    VDShutdown();
}

HRESULT Quillstone::saveSettings()
{
    settings::PreparedWrite prepared;
    uint64_t idSave = 0;
    HRESULT hrc = prepareSave(prepared, idSave);
    if (SUCCEEDED(hrc))
        hrc = writePreparedSave(prepared, idSave);
    return hrc;
}

HRESULT Quillstone::prepareSave(settings::PreparedWrite &rPrepared, uint64_t &ridSave)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    if (!lockHandle()->isWriteLockOnCurrentThread() || m->strSettingsFilePath.isEmpty())
        return E_FAIL;
    HRESULT hrc = S_OK;
    try
    {
        saveMachineRegistry();
        saveMediaRegistry(m->pGlobalSettings->mediaRegistry, m->globalRegistryId, com::Utf8Str());
        hrc = saveDHCPServers(*m->pGlobalSettings);
        if (SUCCEEDED(hrc))
            hrc = m->pHost->saveSettings(m->pGlobalSettings->hostUsbFilters);
        if (SUCCEEDED(hrc))
            hrc = m->pSystemProperties->saveToRecord(m->pGlobalSettings->systemProperties);
        if (FAILED(hrc))
            throw hrc;
        rPrepared = m->pGlobalSettings->prepareWrite(m->strSettingsFilePath);
        ridSave = ++m->idGlobalFileBuilt;
    }
    catch (HRESULT hrcThrown)
    {
        hrc = hrcThrown;
    }
    catch (...)
    {
        hrc = handleUnexpectedExceptions(__FILE__, __LINE__, "Quillstone::saveSettings");
    }
    return hrc;
}

HRESULT Quillstone::writePreparedSave(settings::PreparedWrite &rPrepared, uint64_t idSave,
                                      const std::function<void()> &fnWriting)
{
    try
    {
        // The text is made before the lock is taken: the write before this one goes on meanwhile.
        rPrepared.serialise();
    }
    catch (...)
    {
        if (fnWriting)
            fnWriting();
        return handleUnexpectedExceptions(__FILE__, __LINE__, "Quillstone::saveSettings");
    }
    try
    {
        std::lock_guard guard(m->globalFileWriteLock);
        if (fnWriting)
            fnWriting();
        // A document built after this one holds all that this one does: once it is written, so
        // is this one's content.
        if (m->idGlobalFileWritten >= idSave)
            return S_OK;
        rPrepared.write();
        m->idGlobalFileWritten = idSave;
        // The renames this document holds are finished.
        std::lock_guard records(m->renameRecordsLock);
        std::erase_if(m->renameRecords, [&](const auto &rEntry) { return rEntry.first <= idSave; });
    }
    catch (...)
    {
        return handleUnexpectedExceptions(__FILE__, __LINE__, "Quillstone::saveSettings");
    }
    return S_OK;
}

HRESULT Quillstone::handleUnexpectedExceptions(const char *pszFile, int iLine, const char *pszFunction)
{
    com::Utf8Str strText;
    try
    {
        throw;
    }
    catch (const RTCError &rErr)
    {
        strText = com::Utf8StrFmt("%s.\n%s[%d] (%s)", rErr.what(), pszFile, iLine, pszFunction);
    }
    catch (const std::exception &rErr)
    {
        strText = com::Utf8StrFmt("Unexpected exception: %s [%s]\n%s[%d] (%s)", rErr.what(), typeid(rErr).name(),
                                  pszFile, iLine, pszFunction);
    }
    catch (...)
    {
        strText = com::Utf8StrFmt("Unknown exception\n%s[%d] (%s)", pszFile, iLine, pszFunction);
    }
    return setErrorInternal(E_FAIL, comIIDOf<IQuillstone>(), "Quillstone", strText, false, true);
}

SystemProperties *Quillstone::getSystemProperties() const noexcept
{
    return m->pSystemProperties;
}

Host *Quillstone::host() const noexcept
{
    return m->pHost;
}

PerformanceCollector *Quillstone::performanceCollector() const noexcept
{
    return m->pPerformanceCollector;
}

ExtPackManager *Quillstone::getExtPackManager() const noexcept
{
    return m->pExtPackManager;
}

const com::Utf8Str &Quillstone::homeFolder() const noexcept
{
    return m->strHomeFolder;
}

const com::Utf8Str &Quillstone::settingsFilePath() const noexcept
{
    return m->strSettingsFilePath;
}

const com::Guid &Quillstone::getGlobalRegistryId() const noexcept
{
    return m->globalRegistryId;
}

void Quillstone::getDefaultMachineFolder(com::Utf8Str &aFolder) const
{
    aFolder = m->pSystemProperties->defaultMachineFolder();
}

void Quillstone::getDefaultHardDiskFormat(com::Utf8Str &aFormat) const
{
    aFormat = m->pSystemProperties->defaultHardDiskFormat();
}

void Quillstone::copyHomeBasedPath(const com::Utf8Str &aSource, com::Utf8Str &aTarget)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    if (RTPathStartsWith(aSource.c_str(), m->strHomeFolder.c_str()))
        aTarget = com::Utf8StrFmt("%s%s", m->strHomeFolder.c_str(), aSource.c_str() + m->strHomeFolder.length());
    else
        aTarget = aSource;
}

HRESULT Quillstone::ensureFilePathExists(const com::Utf8Str &aFile)
{
    com::Utf8Str strDir(aFile);
    strDir.stripFilename();
    if (RTDirExists(strDir.c_str()))
        return S_OK;
    int const vrc = createFoldersDurably(strDir, 0777);
    if (RT_FAILURE(vrc))
        return setErrorInternal(E_FAIL, comIIDOf<IQuillstone>(), "Quillstone",
                                com::Utf8StrFmt("Could not create the directory '%s' (%Rrc)", strDir.c_str(), vrc),
                                false, true);
    return S_OK;
}

int Quillstone::createFoldersDurably(const com::Utf8Str &aFolder, uint32_t fMode,
                                     std::vector<com::Utf8Str> *pllUnflushed)
{
    std::vector<com::Utf8Str> missing;
    for (com::Utf8Str strDir(aFolder); strDir.isNotEmpty() && strDir != "/" && !RTDirExists(strDir.c_str());
         strDir.stripFilename())
        missing.push_back(strDir);
    std::reverse(missing.begin(), missing.end());
    int const vrc = RTDirCreateFullPath(aFolder.c_str(), fMode);
    if (RT_FAILURE(vrc))
        return vrc;
    if (!pllUnflushed)
        return flushFoldersMade(missing);
    pllUnflushed->insert(pllUnflushed->end(), missing.begin(), missing.end());
    return vrc;
}

int Quillstone::flushFoldersMade(const std::vector<com::Utf8Str> &llFolders)
{
    int vrc = VINF_SUCCESS;
    for (auto it = llFolders.begin(); RT_SUCCESS(vrc) && it != llFolders.end(); ++it)
        vrc = RTDirFlushParent(it->c_str());
    return vrc;
}

int Quillstone::calculateFullPath(const com::Utf8Str &aPath, com::Utf8Str &aFull)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return VERR_GENERAL_FAILURE;
    char szFull[4100];
    int const vrc = RTPathAbsEx(m->strHomeFolder.c_str(), aPath.c_str(), szFull, sizeof(szFull));
    if (RT_SUCCESS(vrc))
        aFull = szFull;
    return vrc;
}

HRESULT Quillstone::findGuestOSType(const com::Utf8Str &aId, ComObjPtr<GuestOSType> &aType)
{
    aType.setNull();
    if (aId.isEmpty())
        return S_OK;
    util::AutoReadLock listLock(m->lockGuestOSTypes);
    for (ComObjPtr<GuestOSType> const &pType : m->allGuestOSTypes)
        if (pType->id() == aId)
        {
            aType = pType;
            return S_OK;
        }
    return setError(QUIL_E_OBJECT_NOT_FOUND, "Guest OS type '%s' is invalid", aId.c_str());
}

bool Quillstone::isGuestOSTypeId(const com::Utf8Str &aId)
{
    util::AutoReadLock listLock(m->lockGuestOSTypes);
    for (ComObjPtr<GuestOSType> const &pType : m->allGuestOSTypes)
        if (pType->id() == aId)
            return true;
    return false;
}

GuestOSType *Quillstone::getUnknownOSType()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return nullptr;
    util::AutoReadLock listLock(m->lockGuestOSTypes);
    if (m->allGuestOSTypes.empty())
    {
        reportAssertion("m->allGuestOSTypes.size() > 0", __FILE__, __LINE__, "Quillstone::getUnknownOSType");
        return nullptr;
    }
    return m->allGuestOSTypes.front();
}

HRESULT Quillstone::addProgress(IProgress *aProgress)
{
    HRESULT const hrc = argumentNotNullCheck(aProgress, "aProgress");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    return m->progressOperations.addProgress(aProgress);
}

HRESULT Quillstone::removeProgress(const com::Guid &aId)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    return m->progressOperations.removeProgress(aId);
}

IUnknown *Quillstone::registryOwner()
{
    return static_cast<IQuillstone *>(this);
}

// ---- attributes ----

namespace {

/** The checks every attribute of the root object opens with: a null output, then readiness. */
template <class T>
HRESULT checkOut(QuillstoneBase *pThis, AutoCaller &rCaller, T *pOut, const char *pszName, bool fNullIsInvalidArg)
{
    if (fNullIsInvalidArg && !pOut)
        return pThis->argumentNotNullCheck(pOut, pszName);
    HRESULT const hrc = pThis->outPointerCheck(pOut, pszName);
    if (FAILED(hrc))
        return hrc;
    return rCaller.rc();
}

} // namespace

#define QUIL_ROOT_CHECK(pOut, pszName, fNullIsInvalidArg)                                                               \
    AutoCaller autoCaller(this);                                                                                         \
    do                                                                                                                   \
    {                                                                                                                    \
        HRESULT const hrcCheck = checkOut(this, autoCaller, pOut, pszName, fNullIsInvalidArg);                           \
        if (FAILED(hrcCheck))                                                                                            \
            return hrcCheck;                                                                                             \
    } while (0)

HRESULT Quillstone::get_Version(BSTR *aVersion)
{
    QUIL_ROOT_CHECK(aVersion, "aVersion", true);
    com::Utf8Str(kVersion).cloneTo(aVersion);
    return S_OK;
}

HRESULT Quillstone::get_Revision(ULONG *aRevision)
{
    QUIL_ROOT_CHECK(aRevision, "aRevision", true);
    *aRevision = RTBldCfgRevision();
    return S_OK;
}

HRESULT Quillstone::get_PackageType(BSTR *aPackageType)
{
    QUIL_ROOT_CHECK(aPackageType, "aPackageType", true);
    com::Utf8Str(buildPackageType()).cloneTo(aPackageType);
    return S_OK;
}

HRESULT Quillstone::get_APIVersion(BSTR *aAPIVersion)
{
    QUIL_ROOT_CHECK(aAPIVersion, "aAPIVersion", true);
    com::Utf8Str(kAPIVersion).cloneTo(aAPIVersion);
    return S_OK;
}

HRESULT Quillstone::get_HomeFolder(BSTR *aHomeFolder)
{
    QUIL_ROOT_CHECK(aHomeFolder, "aHomeFolder", true);
    m->strHomeFolder.cloneTo(aHomeFolder);
    return S_OK;
}

HRESULT Quillstone::get_SettingsFilePath(BSTR *aSettingsFilePath)
{
    QUIL_ROOT_CHECK(aSettingsFilePath, "aSettingsFilePath", true);
    m->strSettingsFilePath.cloneTo(aSettingsFilePath);
    return S_OK;
}

HRESULT Quillstone::get_Host(IHost **aHost)
{
    QUIL_ROOT_CHECK(aHost, "aHost", false);
    *aHost = nullptr;
    if (m->pHost)
        m->pHost.queryInterfaceTo(aHost);
    return S_OK;
}

HRESULT Quillstone::get_SystemProperties(ISystemProperties **aSystemProperties)
{
    QUIL_ROOT_CHECK(aSystemProperties, "aSystemProperties", false);
    *aSystemProperties = nullptr;
    if (m->pSystemProperties)
        m->pSystemProperties.queryInterfaceTo(aSystemProperties);
    return S_OK;
}

HRESULT Quillstone::get_ProgressOperations(SAFEARRAY **aOperations)
{
    QUIL_ROOT_CHECK(aOperations, "aOperations", false);
    com::SafeIfaceArray<IProgress> aList(m->progressOperations.list());
    aList.detachTo(aOperations);
    return S_OK;
}

HRESULT Quillstone::get_GuestOSTypes(SAFEARRAY **aGuestOSTypes)
{
    QUIL_ROOT_CHECK(aGuestOSTypes, "aGuestOSTypes", false);
    util::AutoReadLock listLock(m->lockGuestOSTypes);
    com::SafeIfaceArray<IGuestOSType> aList(m->allGuestOSTypes);
    aList.detachTo(aGuestOSTypes);
    return S_OK;
}

HRESULT Quillstone::get_SharedFolders(SAFEARRAY **aSharedFolders)
{
    QUIL_ROOT_CHECK(aSharedFolders, "aSharedFolders", false);
    return setError(E_NOTIMPL, "Not yet implemented");
}

HRESULT Quillstone::get_PerformanceCollector(IPerformanceCollector **aPerformanceCollector)
{
    QUIL_ROOT_CHECK(aPerformanceCollector, "aPerformanceCollector", false);
    *aPerformanceCollector = nullptr;
    if (m->pPerformanceCollector)
        m->pPerformanceCollector.queryInterfaceTo(aPerformanceCollector);
    return S_OK;
}

HRESULT Quillstone::get_EventSource(IEventSource **aEventSource)
{
    QUIL_ROOT_CHECK(aEventSource, "aEventSource", false);
    *aEventSource = nullptr;
    if (m->pEventSource)
        m->pEventSource.queryInterfaceTo(aEventSource);
    return S_OK;
}

HRESULT Quillstone::get_ExtensionPackManager(IExtPackManager **aExtensionPackManager)
{
    QUIL_ROOT_CHECK(aExtensionPackManager, "aExtPackManager", false);
    *aExtensionPackManager = nullptr;
    if (!m->pExtPackManager)
        return S_OK;
    return m->pExtPackManager.queryInterfaceTo(aExtensionPackManager);
}

// ---- small operations ----

HRESULT Quillstone::ComposeMachineFilename(BSTR aName, BSTR aBaseFolder, BSTR *aFile)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aBaseFolder, "aBaseFolder");
    if (FAILED(hrc))
        return hrc;
    hrc = outPointerCheck(aFile, "aFilename");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    com::Utf8Str strBase(aBaseFolder);
    if (strBase.isEmpty())
        getDefaultMachineFolder(strBase);
    calculateFullPath(strBase, strBase); // on failure the base stays as given
    // The name the machine would get: blanks around it are no part of it.
    com::Utf8Str strWhy;
    com::Utf8Str const strGiven = machineNameFrom(com::Utf8Str(aName), strWhy);
    if (strGiven.isEmpty())
        return setError(E_INVALIDARG, "%s", strWhy.c_str());
    com::Utf8Str const strName = machineNameForFile(strGiven);
    com::Utf8StrFmt("%s%c%s%c%s.quil", strBase.c_str(), '/', strName.c_str(), '/', strName.c_str()).cloneTo(aFile);
    return S_OK;
}

HRESULT Quillstone::CreateAppliance(IAppliance **aAppliance)
{
    ComObjPtr<Appliance> pAppliance;
    HRESULT hrc = pAppliance.createObject<com::NoLock>();
    if (SUCCEEDED(hrc))
        hrc = pAppliance->init(this);
    if (SUCCEEDED(hrc) && aAppliance)
        hrc = pAppliance.queryInterfaceTo(aAppliance);
    return hrc;
}

HRESULT Quillstone::GetGuestOSType(BSTR aId, IGuestOSType **aType)
{
    HRESULT hrc = argumentNotNullCheck(aType, "aType");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aId, "aId");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    com::Bstr bstrId(aId);
    for (auto const &rPair : s_aapszOldGuestOSTypeIds)
        if (com::Utf8Str(aId) == rPair[0])
        {
            bstrId = rPair[1];
            break;
        }
    *aType = nullptr;
    {
        util::AutoReadLock listLock(m->lockGuestOSTypes);
        com::Bstr const bstrEmpty("");
        for (ComObjPtr<GuestOSType> const &pType : m->allGuestOSTypes)
        {
            com::Bstr const bstrTypeId(pType->id());
            if (RTUtf16LocaleICmp(bstrTypeId.isEmpty() ? bstrEmpty.raw() : bstrTypeId.raw(),
                                  bstrId.isEmpty() ? bstrEmpty.raw() : bstrId.raw())
                == 0)
                return pType.queryInterfaceTo(aType);
        }
    }
    return setError(E_INVALIDARG, "'%ls' is not a valid Guest OS type", aId ? aId : com::Bstr("").raw());
}

HRESULT Quillstone::CreateSharedFolder(BSTR aName, BSTR aHostPath, BOOL, BOOL)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = argumentNotEmptyCheck(aHostPath, "aHostPath");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aHostPath, "aHostPath");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    return setError(E_NOTIMPL, "Not yet implemented");
}

HRESULT Quillstone::RemoveSharedFolder(BSTR aName)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aName, "aName");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    return setError(E_NOTIMPL, "Not yet implemented");
}

HRESULT Quillstone::CheckFirmwarePresent(FirmwareType aFirmwareType, BSTR, BSTR *aUrl, BSTR *aFile, BOOL *aResult)
{
    HRESULT const hrc = argumentNotNullCheck(aResult, "aResult");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    for (FirmwareRow const &rRow : s_aFirmware)
    {
        if (rRow.type != aFirmwareType)
            continue;
        if (!rRow.pszFile)
        {
            *aResult = TRUE;
            return S_OK;
        }
        com::Utf8Str strFull;
        int vrc = calculateFullPath(com::Utf8StrFmt("Firmware%c%s", '/', rRow.pszFile), strFull);
        if (RT_FAILURE(vrc))
            return statusToComResult(vrc);
        if (!RTFileExists(strFull.c_str()))
        {
            char szExecDir[4100];
            vrc = RTPathExecDir(szExecDir, sizeof(szExecDir));
            if (RT_FAILURE(vrc))
                return statusToComResult(vrc);
            strFull = com::Utf8StrFmt("%s%c%s", szExecDir, '/', rRow.pszFile);
            if (!RTFileExists(strFull.c_str()))
            {
                if (aUrl)
                    com::Utf8Str(rRow.pszUrl).cloneTo(aUrl);
                *aResult = FALSE;
                return S_OK;
            }
        }
        *aResult = TRUE;
        if (aFile)
            strFull.cloneTo(aFile);
        return S_OK;
    }
    return S_OK;
}

// ---- global extra data ----

HRESULT Quillstone::GetExtraDataKeys(SAFEARRAY **aValue)
{
    if (!aValue)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    extraDataKeysTo(m->pGlobalSettings->extraData, aValue);
    return S_OK;
}

HRESULT Quillstone::GetExtraData(BSTR aKey, BSTR *aValue)
{
    HRESULT hrc = argumentNotEmptyCheck(aKey, "aKey");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aKey, "aKey");
    if (SUCCEEDED(hrc))
        hrc = argumentNotNullCheck(aValue, "aValue");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    com::Bstr(extraDataValue(m->pGlobalSettings->extraData, com::Utf8Str(aKey))).detachTo(aValue);
    return S_OK;
}

HRESULT Quillstone::SetExtraData(BSTR aKey, BSTR aValue)
{
    HRESULT hrc = argumentNotEmptyCheck(aKey, "aKey");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aKey, "aKey");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aValue, "aValue");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    return changeExtraDataItem(
        this, this, com::Guid(), aKey, aValue,
        [&]() -> settings::StringsMap & { return m->pGlobalSettings->extraData; }, [] { return S_OK; },
        [&] { return saveSettings(); }, [] {});
}
