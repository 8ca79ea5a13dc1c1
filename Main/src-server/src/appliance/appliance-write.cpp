// Writing an appliance to the local disk: the task body that sets up a plain package (the
// files side by side) or an OVA archive, and the writer that puts the descriptor, the disk
// images converted to stream-optimized VMDK and the manifest through the SHA-1 chain, which
// digests every file in the same pass that writes it. A failed write leaves no package behind.
//
// A failure to finish the archive (its end blocks) fails the write, which then deletes it: an
// archive without its end is no package.
//
// Every file of a package is written under a temporary name beside its own (the name with
// "-tmp" appended) and gets its name only when the whole package is complete, so a server that
// ends during a write never leaves a package that looks whole. A temporary file such a server
// left is replaced by the next write of the same package. A write asked to replace existing
// files ("<format>;replace") keeps them until its own files are complete and then puts these
// in their place.
//
// A package is reported written only once it is on disk: each file is flushed before it gets
// its name, and the folders of the names after they were given (a power cut loses neither).
//
// Linux notes:
// - The images and the manifest are named with '/' after the descriptor's folder.
#include "appliance-data.h"
#include "appliance-io-chain.h"

#include <server/medium/medium-format.h>
#include <server/medium/medium.h>
#include <server/root/quillstone.h>
#include <server/root/system-properties.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>

#include <xml/xml.h>

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/manifest.h>
#include <rt/path.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

/** Opens flags of a new archive: write, create (fail when the file exists), share nothing. */
constexpr uint32_t kfApplianceWriteTarOpen = uint32_t(RTFILE_O_WRITE | RTFILE_O_CREATE | RTFILE_O_DENY_ALL);

/** The name a file of a package is written under until the package is complete. */
com::Utf8Str applianceWriteTempName(const com::Utf8Str &strPath)
{
    return com::Utf8StrFmt("%s-tmp", strPath.c_str());
}

/** Writes the file's bytes to the disk. */
int applianceWriteFlushFile(const com::Utf8Str &strPath)
{
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    int rc = RTFileOpen(&hFile, strPath.c_str(), RTFILE_O_READ | RTFILE_O_OPEN | RTFILE_O_DENY_NONE);
    if (RT_SUCCESS(rc))
    {
        rc = RTFileFlush(hFile);
        RTFileClose(hFile);
    }
    return rc;
}

/** Writes the entries of the folders that hold the names to the disk; false (the folder in aFailed) when one fails. */
bool applianceWriteFlushFolders(const std::vector<std::pair<com::Utf8Str, com::Utf8Str>> &aFiles, int &rc,
                                com::Utf8Str &aFailed)
{
    std::vector<com::Utf8Str> folders;
    for (const auto &[strTemp, strName] : aFiles)
    {
        com::Utf8Str strFolder(strName);
        strFolder.stripFilename();
        if (std::find(folders.begin(), folders.end(), strFolder) != folders.end())
            continue;
        folders.push_back(strFolder);
        rc = RTDirFlushParent(strName.c_str());
        if (RT_FAILURE(rc))
        {
            aFailed = strFolder;
            return false;
        }
    }
    return true;
}

/**
 * Gives the written files their names, in order, once each is flushed, and flushes their
 * folders; false (with the names given so far taken back) when one fails, its status in rc.
 * Without aReplace an existing file of the name is never replaced. With it, one file replaces
 * its namesake in one rename; several first move their namesakes aside (to the name with
 * "-prev" appended, the last file's first: a plain package's descriptor, so that the old
 * package no longer looks whole), which come back when a name cannot be given and go once all
 * are given.
 */
bool applianceWriteCommit(const std::vector<std::pair<com::Utf8Str, com::Utf8Str>> &aFiles, bool aReplace, int &rc,
                          com::Utf8Str &aFailed)
{
    for (const auto &[strTemp, strName] : aFiles)
    {
        rc = applianceWriteFlushFile(strTemp);
        if (RT_FAILURE(rc))
        {
            aFailed = strName;
            return false;
        }
    }
    if (aReplace && aFiles.size() == 1)
    {
        rc = RTFileRename(aFiles[0].first.c_str(), aFiles[0].second.c_str(), RTFILEMOVE_FLAGS_REPLACE);
        if (RT_FAILURE(rc))
            aFailed = aFiles[0].second;
        return RT_SUCCESS(rc) && applianceWriteFlushFolders(aFiles, rc, aFailed);
    }
    std::vector<com::Utf8Str> movedAside; // the names whose old files wait under their "-prev" names
    auto const fnPrev = [](const com::Utf8Str &strName) { return com::Utf8StrFmt("%s-prev", strName.c_str()); };
    auto const fnBringBack = [&] {
        for (const com::Utf8Str &strName : movedAside)
            RTFileRename(fnPrev(strName).c_str(), strName.c_str(), RTFILEMOVE_FLAGS_REPLACE);
    };
    if (aReplace)
        for (auto it = aFiles.rbegin(); it != aFiles.rend(); ++it)
        {
            if (!RTPathExistsEx(it->second.c_str(), RTPATH_F_ON_LINK))
                continue;
            rc = RTFileRename(it->second.c_str(), fnPrev(it->second).c_str(), RTFILEMOVE_FLAGS_REPLACE);
            if (RT_FAILURE(rc))
            {
                aFailed = it->second;
                fnBringBack();
                return false;
            }
            movedAside.push_back(it->second);
        }
    for (size_t i = 0; i <= aFiles.size(); i++)
    {
        // (the folders once every name is given: a package whose folder cannot be flushed is not written)
        bool const fOk = i < aFiles.size()
                       ? RT_SUCCESS(rc = RTFileRename(aFiles[i].first.c_str(), aFiles[i].second.c_str(), 0))
                       : applianceWriteFlushFolders(aFiles, rc, aFailed);
        if (!fOk)
        {
            if (i < aFiles.size())
                aFailed = aFiles[i].second;
            while (i-- > 0)
                RTFileRename(aFiles[i].second.c_str(), aFiles[i].first.c_str(), 0);
            fnBringBack();
            return false;
        }
    }
    for (const com::Utf8Str &strName : movedAside)
        RTFileDelete(fnPrev(strName).c_str());
    return true;
}

/**
 * Whether the write may give the package its names: false when the user cancelled; once true,
 * a cancel is refused, so that a package that got its names never ends as cancelled.
 */
bool applianceWritePastNoReturn(Appliance::Task &aTask)
{
    return !aTask.progress || aTask.progress->markNoReturn();
}

/** Ends the write (without a text, as every cancel does) when the user cancelled it. */
void applianceWriteStopIfCanceled(Appliance::Task &aTask)
{
    BOOL fCanceled = FALSE;
    if (aTask.progress && SUCCEEDED(aTask.progress->get_Canceled(&fCanceled)) && fCanceled)
        throw HRESULT(E_FAIL);
}

struct ApplianceWriteBufFree
{
    void operator()(void *pv) const noexcept { RTMemFree(pv); }
};

/** The folder of the package: the path up to its last '/'. */
com::Utf8Str applianceWriteFolder(const com::Utf8Str &strPath)
{
    com::Utf8Str str = strPath;
    str.stripFilename();
    return str;
}

} // namespace

HRESULT Appliance::writeLocalAppliance(Task &aTask)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoMultiWriteLock2 multiLock(lockHandle(), &mRoot->getMediaTreeLockHandle());
    m->state = StateExporting;
    HRESULT hrc = S_OK;
    try
    {
        hrc = aTask.location.path.endsWith(".ovf", RTCString::CaseInsensitive) ? writePlainPackage(aTask, multiLock)
                                                                                : writeArchivePackage(aTask, multiLock);
    }
    catch (const std::bad_alloc &)
    {
        hrc = E_OUTOFMEMORY;
    }
    m->state = StateIdle;
    return hrc;
}

HRESULT Appliance::writePlainPackage(Task &aTask, util::AutoWriteLockBase &aLock)
{
    ApplianceIoChain chain;
    HRESULT const hrc = ApplianceIoChain::result(chain.init(nullptr));
    if (FAILED(hrc))
        return hrc;
    chain.storage.createDigest = m->writeManifest;
    return writePackage(aTask, aLock, chain.pSha1, chain.storage);
}

HRESULT Appliance::writeArchivePackage(Task &aTask, util::AutoWriteLockBase &aLock)
{
    const char *pszPath = aTask.location.path.c_str();
    // The archive exists under its name only once it is complete; its members keep theirs. A
    // replaced archive stays until then.
    if (!aTask.replaceExisting && RTPathExistsEx(pszPath, RTPATH_F_ON_LINK))
        return setError(QUIL_E_FILE_ERROR, "Could not create OVA file '%s' (%Rrc)", pszPath, VERR_ALREADY_EXISTS);
    com::Utf8Str const strTemp = applianceWriteTempName(aTask.location.path);
    RTFileDelete(strTemp.c_str()); // what a write that never ended left
    RTTAR hTar = NIL_RTTAR;
    int vrc = RTTarOpen(&hTar, strTemp.c_str(), kfApplianceWriteTarOpen, false);
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_FILE_ERROR, "Could not create OVA file '%s' (%Rrc)", pszPath, vrc);
    HRESULT hrc = S_OK;
    {
        ApplianceIoChain chain;
        hrc = ApplianceIoChain::result(chain.init(hTar));
        if (SUCCEEDED(hrc))
        {
            chain.storage.createDigest = m->writeManifest;
            hrc = writePackage(aTask, aLock, chain.pSha1, chain.storage);
        }
    }
    // Closing writes the archive's end: an archive that cannot be finished is no package.
    vrc = RTTarClose(hTar);
    com::Utf8Str strFailed;
    if (SUCCEEDED(hrc) && RT_SUCCESS(vrc) && !applianceWritePastNoReturn(aTask))
        hrc = E_FAIL; // cancelled: ends as the other cancels do, without a text
    if (SUCCEEDED(hrc) && RT_SUCCESS(vrc))
        applianceWriteCommit({{strTemp, aTask.location.path}}, aTask.replaceExisting, vrc, strFailed);
    if (SUCCEEDED(hrc) && RT_FAILURE(vrc))
        hrc = setError(QUIL_E_FILE_ERROR, "Could not create OVA file '%s' (%Rrc)", pszPath, vrc);
    if (FAILED(hrc))
        RTFileDelete(strTemp.c_str());
    return hrc;
}

HRESULT Appliance::writePackage(Task &aTask, util::AutoWriteLockBase &aLock, VDINTERFACEIO *aCallbacks,
                                Sha1Storage &aStorage)
{
    std::vector<std::pair<com::Utf8Str, com::Utf8Str>> writtenFiles;
    // Plain packages: (temporary name, name) of every file written, the descriptor first.
    bool const fPlain = aTask.location.path.endsWith(".ovf", RTCString::CaseInsensitive);
    std::vector<std::pair<com::Utf8Str, com::Utf8Str>> tempFiles;
    auto const fnWriteName = [&](const com::Utf8Str &strPath) {
        if (!fPlain)
            return strPath; // an archive member: the archive itself has the temporary name
        com::Utf8Str const strTemp = applianceWriteTempName(strPath);
        RTFileDelete(strTemp.c_str()); // what a write that never ended left
        tempFiles.emplace_back(strTemp, strPath);
        return strTemp;
    };
    HRESULT hrc = S_OK;
    try
    {
        com::Utf8Str const strDescriptor = applianceSiblingName(aTask.location.path, ".ovf");
        EnvelopeBuildState state;
        {
            xml::Document doc;
            buildEnvelope(aLock, doc, state, aTask.location.path, aTask.ovfVersion);
            xml::XmlMemWriter writer;
            void *pvBuf = nullptr;
            size_t cbBuf = 0;
            writer.write(doc, &pvBuf, &cbBuf);
            if (!pvBuf)
                throw setError(QUIL_E_FILE_ERROR, "Could not create OVF file '%s'", strDescriptor.c_str());
            if (fPlain && !aTask.replaceExisting && RTPathExistsEx(strDescriptor.c_str(), RTPATH_F_ON_LINK))
                throw setError(QUIL_E_FILE_ERROR, "Could not create OVF file '%s' (%Rrc)", strDescriptor.c_str(),
                               VERR_ALREADY_EXISTS);
            int const vrc = writeBufferToFile(fnWriteName(strDescriptor).c_str(), pvBuf, cbBuf, aCallbacks, &aStorage);
            if (RT_FAILURE(vrc))
                throw setError(QUIL_E_FILE_ERROR, "Could not create OVF file '%s' (%Rrc)", strDescriptor.c_str(), vrc);
            writtenFiles.emplace_back(strDescriptor, aStorage.digest);
        }

        ComObjPtr<MediumFormat> const pFormat = mRoot->getSystemProperties()->mediumFormat("VMDK");
        if (pFormat.isNull())
            throw setError(QUIL_E_NOT_SUPPORTED, "Invalid medium storage format");

        com::Utf8Str const strFolder = applianceWriteFolder(aTask.location.path);
        for (const auto &[strDiskId, pEntry] : state.diskEntries)
        {
            applianceWriteStopIfCanceled(aTask);
            ComObjPtr<Medium> pSource;
            applianceCheck(mRoot->findHardDiskByLocation(pEntry->finalValue, true, &pSource));
            com::Utf8Str const strTarget = com::Utf8StrFmt("%s/%s", strFolder.c_str(), pEntry->ovfValue.c_str());
            // The medium export takes the media tree lock itself.
            aLock.release();
            try
            {
                ComObjPtr<Progress> pConversion;
                applianceCheck(pConversion.createObject());
                com::Bstr const bstrCreating(com::Utf8StrFmt("Creating medium '%s'", strTarget.c_str()));
                applianceCheck(pConversion->init(mRoot, static_cast<IAppliance *>(this), bstrCreating.raw(), TRUE, 1, 1,
                                                 bstrCreating.raw(), 1));
                aTask.progress->SetNextOperation(
                    com::Bstr(com::Utf8StrFmt("Exporting to disk image '%s'", RTPathFilename(strTarget.c_str()))).raw(),
                    pEntry->sizeMB);
                applianceCheck(pSource->exportImage(fnWriteName(strTarget).c_str(), pFormat,
                                                    MediumVariant_VmdkStreamOptimized, aCallbacks, &aStorage, pConversion));
                NestedTaskJoin const join(pConversion);
                followAsyncProgress(aTask.progress, pConversion);
            }
            catch (...)
            {
                aLock.acquire();
                throw;
            }
            aLock.acquire();
            writtenFiles.emplace_back(strTarget, aStorage.digest);
        }

        applianceWriteStopIfCanceled(aTask);
        if (m->writeManifest)
        {
            com::Utf8Str const strManifest = applianceSiblingName(aTask.location.path, ".mf");
            const char *pszManifestName = RTPathFilename(strManifest.c_str());
            aTask.progress->SetNextOperation(
                com::Bstr(com::Utf8StrFmt("Creating manifest file '%s'", pszManifestName)).raw(), m->manifestWeight);
            std::vector<RTMANIFESTTEST> files;
            files.reserve(writtenFiles.size());
            for (const auto &[strFile, strDigest] : writtenFiles)
                files.push_back({strFile.c_str(), strDigest.c_str()});
            void *pvBuf = nullptr;
            size_t cbBuf = 0;
            int vrc = RTManifestWriteFilesBuf(&pvBuf, &cbBuf, files.data(), files.size());
            std::unique_ptr<void, ApplianceWriteBufFree> const pManifest(pvBuf);
            if (RT_FAILURE(vrc))
                throw setError(QUIL_E_FILE_ERROR, "Could not create manifest file '%s' (%Rrc)", pszManifestName, vrc);
            aStorage.createDigest = false;
            vrc = writeBufferToFile(fnWriteName(strManifest).c_str(), pvBuf, cbBuf, aCallbacks, &aStorage);
            if (RT_FAILURE(vrc))
                throw setError(QUIL_E_FILE_ERROR, "Could not create manifest file '%s' (%Rrc)", strManifest.c_str(),
                               vrc);
        }
        // The descriptor gets its name last: a package whose descriptor is there is complete.
        if (!tempFiles.empty())
            std::rotate(tempFiles.begin(), tempFiles.begin() + 1, tempFiles.end());
        if (fPlain && !applianceWritePastNoReturn(aTask))
            throw HRESULT(E_FAIL);
        int vrc = VINF_SUCCESS;
        com::Utf8Str strFailed;
        if (applianceWriteCommit(tempFiles, aTask.replaceExisting, vrc, strFailed))
            return S_OK;
        hrc = setError(QUIL_E_FILE_ERROR, "Could not create file '%s' (%Rrc)", strFailed.c_str(), vrc);
    }
    catch (HRESULT hrcThrown)
    {
        hrc = hrcThrown;
    }
    catch (const RTCError &err)
    {
        hrc = setError(QUIL_E_FILE_ERROR, "%s", err.what());
    }
    // A plain package loses what it wrote; inside an archive deleting is not supported, and the
    // caller deletes the archive whole.
    if (fPlain)
        for (const auto &[strTemp, strFile] : tempFiles)
            aCallbacks->pfnDelete(&aStorage, strTemp.c_str());
    return hrc;
}
