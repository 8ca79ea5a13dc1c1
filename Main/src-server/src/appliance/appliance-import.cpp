// Importing an appliance from the local disk: the task body for a plain descriptor with its
// files beside it or for an OVA archive, the manifest read and check, and the roll-back that
// removes what a failed import made.
//
// Linux notes:
// - The manifest name is the location with its extension replaced; '/' is the separator.
#include "appliance-import-state.h"
#include "appliance-io-chain.h"

#include <server/appliance/import-folder.h>
#include <server/medium/medium.h>
#include <server/root/quillstone.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/dir.h>
#include <rt/file.h>
#include <rt/manifest.h>
#include <rt/path.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

/** Takes the appliance lock again when a body that released it returns. */
class ApplianceImportRelock
{
public:
    explicit ApplianceImportRelock(util::AutoWriteLock &rLock) : m_rLock(rLock) { m_rLock.release(); }
    ~ApplianceImportRelock() { m_rLock.acquire(); }
    ApplianceImportRelock(const ApplianceImportRelock &) = delete;
    ApplianceImportRelock &operator=(const ApplianceImportRelock &) = delete;

private:
    util::AutoWriteLock &m_rLock;
};

struct ApplianceImportBufFree
{
    void operator()(void *pv) const noexcept { RTMemFree(pv); }
};

} // namespace

HRESULT Appliance::importLocalAppliance(Task &aTask)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (!checkNotBusy())
        return E_ACCESSDENIED;
    m->state = StateImporting;
    m->createdMachines.clear();
    m->createdMedia.clear();
    m->createdFolders.clear();

    HRESULT hrc = S_OK;
    try
    {
        hrc = aTask.location.path.endsWith(".ovf", RTCString::CaseInsensitive) ? importPlainAppliance(aTask, alock)
                                                                                : importArchiveAppliance(aTask, alock);
    }
    catch (const std::bad_alloc &)
    {
        hrc = E_OUTOFMEMORY;
    }
    // A cancel that came after the last step the import checks it at still rolls back; once
    // the import is past this point, a cancel is refused, so that an import that keeps its
    // machines never ends as cancelled.
    if (SUCCEEDED(hrc) && aTask.progress && !aTask.progress->markNoReturn())
        hrc = E_FAIL;
    if (FAILED(hrc))
    {
        // The failure's text must survive the calls of the roll-back.
        com::ErrorInfoKeeper eik;
        alock.release();
        rollBackImport();
        alock.acquire();
    }
    else
        // The machines are complete: their folders are theirs from now on.
        for (const com::Utf8Str &strFolder : m->createdFolders)
            importfolder::finish(strFolder);
    m->state = StateIdle;
    return hrc;
}

HRESULT Appliance::importPlainAppliance(Task &aTask, util::AutoWriteLock &aLock)
{
    ApplianceImportRelock const relock(aLock);
    ApplianceIoChain chain;
    // The disks and the manifest are the files of the descriptor's folder, never what a link
    // there names.
    HRESULT hrc = ApplianceIoChain::result(chain.init(nullptr, true));
    if (FAILED(hrc))
        return hrc;
    com::Utf8Str const strManifest = applianceSiblingName(aTask.location.path, ".mf");
    ImportState state(aTask.location, m->reader->disks, aTask.progress);
    // Digests only when there is a manifest to check them against.
    bool const fManifest = RTFileExists(strManifest.c_str());
    chain.storage.createDigest = fManifest;
    std::unique_ptr<void, ApplianceImportBufFree> pManifest;
    try
    {
        importAllMachines(state, chain.pSha1, chain.storage);
        if (fManifest)
        {
            state.digests.emplace_back(aTask.location.path, m->descriptorDigest);
            void *pvBuf = nullptr;
            size_t cbBuf = 0;
            hrc = readManifestFile(strManifest, &pvBuf, &cbBuf, chain.pSha1, chain.storage);
            pManifest.reset(pvBuf);
            if (SUCCEEDED(hrc))
                hrc = verifyManifest(strManifest, state, pvBuf, cbBuf);
        }
    }
    catch (HRESULT hrcThrown)
    {
        hrc = hrcThrown;
    }
    return hrc;
}

HRESULT Appliance::importArchiveAppliance(Task &aTask, util::AutoWriteLock &aLock)
{
    RTTAR hTar = NIL_RTTAR;
    int vrc = RTTarOpen(&hTar, aTask.location.path.c_str(), RTFILE_O_OPEN | RTFILE_O_READ | RTFILE_O_DENY_NONE, true);
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_FILE_ERROR, "Could not open OVA file '%s' (%Rrc)", aTask.location.path.c_str(), vrc);
    // Declared first, so the archive is closed after the lock was taken again.
    std::unique_ptr<RTTARINTERNAL, ApplianceTarCloser> const pTar(hTar);
    ApplianceImportRelock const relock(aLock);

    ApplianceIoChain chain;
    vrc = chain.init(hTar);
    if (vrc == VERR_NO_MEMORY)
        return E_OUTOFMEMORY;
    if (RT_FAILURE(vrc))
        return setError(E_FAIL, "Internal error (%Rrc)", VERR_INVALID_PARAMETER);
    // The first member is the descriptor, read already.
    vrc = RTTarSeekNextFile(hTar);
    if (RT_FAILURE(vrc) && vrc != VERR_TAR_END_OF_FILE)
        return setError(E_FAIL, "Internal error (%Rrc)", vrc);
    chain.storage.createDigest = true;
    com::Utf8Str const strManifest = applianceSiblingName(aTask.location.path, ".mf");
    const char *pszManifestName = RTPathFilename(strManifest.c_str());
    ImportState state(aTask.location, m->reader->disks, aTask.progress);

    std::unique_ptr<void, ApplianceImportBufFree> pManifest;
    size_t cbManifest = 0;
    bool fManifestRead = false;
    // Reads the manifest when it is the current member; fSearch moves on through the members
    // left after the disk images, where a manifest written last is found.
    auto readManifestMember = [&](bool fSearch) -> HRESULT {
        for (;;)
        {
            char *pszCurrent = nullptr;
            int vrcMember = RTTarCurrentFile(hTar, &pszCurrent);
            if (vrcMember == VERR_TAR_END_OF_FILE)
                return S_OK;
            if (RT_FAILURE(vrcMember))
                return setError(E_FAIL, "Internal error (%Rrc)", vrcMember);
            bool const fIsManifest = std::strcmp(pszCurrent, pszManifestName) == 0;
            RTStrFree(pszCurrent);
            if (fIsManifest)
            {
                void *pvBuf = nullptr;
                HRESULT const hrcRead = readManifestFile(strManifest, &pvBuf, &cbManifest, chain.pSha1, chain.storage);
                pManifest.reset(pvBuf);
                fManifestRead = SUCCEEDED(hrcRead);
                return hrcRead;
            }
            if (!fSearch)
                return S_OK;
            vrcMember = RTTarSeekNextFile(hTar);
            if (vrcMember == VERR_TAR_END_OF_FILE)
                return S_OK;
            if (RT_FAILURE(vrcMember))
                return setError(E_FAIL, "Internal error (%Rrc)", vrcMember);
        }
    };

    HRESULT hrc = readManifestMember(false);
    if (FAILED(hrc))
        return hrc;
    try
    {
        importAllMachines(state, chain.pSha1, chain.storage);
    }
    catch (HRESULT hrcThrown)
    {
        return hrcThrown;
    }
    if (!fManifestRead)
    {
        hrc = readManifestMember(true);
        if (FAILED(hrc))
            return hrc;
    }
    if (fManifestRead)
    {
        state.digests.emplace_back(applianceSiblingName(aTask.location.path, ".ovf"), m->descriptorDigest);
        hrc = verifyManifest(strManifest, state, pManifest.get(), cbManifest);
    }
    return hrc;
}

HRESULT Appliance::readManifestFile(const com::Utf8Str &aPath, void **aBuf, size_t *aSize, VDINTERFACEIO *aCallbacks,
                                    Sha1Storage &aStorage)
{
    // The manifest's own digest is not wanted.
    bool const fOldDigest = aStorage.createDigest;
    aStorage.createDigest = false;
    int const vrc = readFileIntoMemory(aPath.c_str(), aBuf, aSize, aCallbacks, &aStorage);
    aStorage.createDigest = fOldDigest;
    if (RT_FAILURE(vrc) && vrc != VERR_FILE_NOT_FOUND)
        return setError(QUIL_E_FILE_ERROR, "Could not read manifest file '%s' (%Rrc)", RTPathFilename(aPath.c_str()),
                        vrc);
    return S_OK;
}

HRESULT Appliance::verifyManifest(const com::Utf8Str &aPath, ImportState &aState, const void *aBuf, size_t aSize)
{
    std::vector<RTMANIFESTTEST> aTests;
    aTests.reserve(aState.digests.size());
    for (const auto &[strFile, strDigest] : aState.digests)
        aTests.push_back({strFile.c_str(), strDigest.c_str()});
    size_t iFailed = 0;
    static const char s_chEmpty = '\0';
    int const vrc = RTManifestVerifyFilesBuf(aBuf ? aBuf : &s_chEmpty, aSize, aTests.data(), aTests.size(), &iFailed);
    if (vrc == VERR_MANIFEST_DIGEST_MISMATCH && iFailed < aTests.size())
        return setError(QUIL_E_FILE_ERROR, "The SHA1 digest of '%s' does not match the one in '%s' (%Rrc)",
                        RTPathFilename(aTests[iFailed].pszTestFile), RTPathFilename(aPath.c_str()), vrc);
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_FILE_ERROR, "Could not verify the content of '%s' against the available files (%Rrc)",
                        RTPathFilename(aPath.c_str()), vrc);
    return S_OK;
}

void Appliance::rollBackImport()
{
    // Called without the appliance lock; the busy state keeps the lists still. Results are
    // not checked: the roll-back removes what it can.
    std::set<com::Guid> createdIds;
    for (const ComPtr<IMedium> &pMedium : m->createdMedia)
    {
        com::Bstr bstrId;
        if (SUCCEEDED(pMedium->get_Id(bstrId.asOutParam())))
            createdIds.insert(com::Guid(bstrId));
    }

    for (const com::Guid &id : m->createdMachines)
    {
        ComPtr<IMachine> pMachine;
        if (FAILED(mRoot->FindMachine(com::Bstr(id.toString()).raw(), pMachine.asOutParam())))
            continue;
        com::SafeIfaceArray<IMedium> aAttached;
        if (FAILED(pMachine->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, aAttached.outParam())))
            continue;
        // Only the images this import made go with the machine; a chosen existing one stays.
        std::vector<ComPtr<IMedium>> toDelete;
        for (size_t i = 0; i < aAttached.size(); i++)
        {
            com::Bstr bstrId;
            if (aAttached[i] && SUCCEEDED(aAttached[i]->get_Id(bstrId.asOutParam()))
                && createdIds.count(com::Guid(bstrId)))
                toDelete.emplace_back(aAttached[i]);
        }
        com::SafeIfaceArray<IMedium> aDelete(toDelete);
        ComPtr<IProgress> pProgress;
        if (SUCCEEDED(pMachine->Delete(aDelete.array(), pProgress.asOutParam())) && pProgress)
            pProgress->WaitForCompletion(-1);
        // A chosen existing disk left the registry with the machine: it stays registered.
        for (size_t i = 0; i < aAttached.size(); i++)
            if (Medium *pKept = dynamic_cast<Medium *>(static_cast<IMedium *>(aAttached[i]));
                pKept && std::find(toDelete.begin(), toDelete.end(), ComPtr<IMedium>(aAttached[i])) == toDelete.end())
                mRoot->keepLeftMediumRegistered(pKept);
    }

    // Images of machines never registered, or never attached: nothing refers to them.
    for (const ComPtr<IMedium> &pMedium : m->createdMedia)
    {
        MediumState enmState = MediumState_NotCreated;
        if (FAILED(pMedium->get_State(&enmState)) || enmState == MediumState_NotCreated)
            continue;
        ComPtr<IProgress> pProgress;
        if (SUCCEEDED(pMedium->DeleteStorage(pProgress.asOutParam())) && pProgress)
            pProgress->WaitForCompletion(-1);
    }
    // What is left of the import in its folders (a partial image, a settings backup) goes with
    // them; a folder holding anything else stays.
    for (const com::Utf8Str &strFolder : m->createdFolders)
        importfolder::removeLeftover(strFolder);
}
