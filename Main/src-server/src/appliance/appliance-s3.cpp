// The S3 bodies of reading, importing and writing an appliance: each works in a temporary
// folder of its own ("quil-ovf-XXXXXX"), moves the files between that folder and the bucket,
// runs the local read, import or write there as a nested task, and removes the folder and
// every file it placed there on every path.
//
// Linux notes:
// - The temporary folder is made with the permissions 0700, so that the downloaded disk
//   images and descriptors are readable by the server's user only.
#include "appliance-data.h"
#include "appliance-io-chain.h"

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/mem.h>
#include <rt/path.h>
#include <rt/s3.h>
#include <rt/string.h>

#include <functional>
#include <list>
#include <memory>
#include <utility>

namespace {

constexpr char kszApplianceS3Agent[] = "quillstone-agent/4.1.0_Nox";

struct ApplianceS3Closer
{
    void operator()(RTS3INT *hS3) const noexcept { RTS3Destroy(hS3); }
};
using ApplianceS3Handle = std::unique_ptr<RTS3INT, ApplianceS3Closer>;

/** The access-denied tails of the transfer texts; the import's manifest lacks a space. */
constexpr char kszApplianceS3DeniedRead[] =
    " (Access denied). Make sure that your credentials are right.Also check that your host clock is properly synced";
constexpr char kszApplianceS3Denied[] =
    " (Access denied). Make sure that your credentials are right. Also check that your host clock is properly synced";
constexpr char kszApplianceS3DeniedManifest[] =
    " (Access denied).Make sure that your credentials are right. Also check that your host clock is properly synced";

} // namespace

/**
 * The temporary folder of one S3 body and the files placed in it. The folder is named at
 * construction and made by create(); cleanUp() removes the files and the folder.
 */
class Appliance::S3Scratch
{
public:
    explicit S3Scratch(Appliance &aAppliance) : m_rAppliance(aAppliance)
    {
        char szTemp[4100];
        if (RT_SUCCESS(RTPathTemp(szTemp, sizeof(szTemp))))
            if (char *pszJoined = RTPathJoinA(szTemp, "quil-ovf-XXXXXX"))
            {
                m_strFolder = pszJoined;
                RTStrFree(pszJoined);
            }
    }

    /** Makes the folder; the import's and write's text carries the status, the read's not. */
    HRESULT create(bool fStatusInText)
    {
        int const vrc = m_strFolder.isEmpty() ? VERR_PATH_NOT_FOUND : RTDirCreateTemp(m_strFolder.mutableRaw(), 0700);
        if (RT_FAILURE(vrc))
            return fStatusInText ? m_rAppliance.setError(QUIL_E_FILE_ERROR, "Cannot create temporary directory '%s' (%Rrc)",
                                                         m_strFolder.c_str(), vrc)
                                 : m_rAppliance.setError(QUIL_E_FILE_ERROR, "Cannot create temporary directory '%s'",
                                                         m_strFolder.c_str());
        m_fCreated = true;
        return S_OK;
    }

    /** "folder/name" for the file-name part of the path, remembered for the clean-up. */
    com::Utf8Str place(const com::Utf8Str &aPath)
    {
        com::Utf8Str const strLocal = com::Utf8StrFmt("%s/%s", m_strFolder.c_str(), RTPathFilename(aPath.c_str()));
        m_files.push_back(strLocal);
        return strLocal;
    }
    void remember(const com::Utf8Str &aLocal) { m_files.push_back(aLocal); }

    /** Removes the files that exist and the folder; a failure replaces the result. */
    HRESULT cleanUp(HRESULT hrc)
    {
        for (const com::Utf8Str &strFile : m_files)
            if (RTFileExists(strFile.c_str()))
            {
                int const vrc = RTFileDelete(strFile.c_str());
                if (RT_FAILURE(vrc))
                    hrc = m_rAppliance.setError(QUIL_E_FILE_ERROR, "Cannot delete file '%s' (%Rrc)", strFile.c_str(), vrc);
            }
        if (m_fCreated && RTPathExists(m_strFolder.c_str()))
        {
            int const vrc = RTDirRemove(m_strFolder.c_str());
            if (RT_FAILURE(vrc))
                hrc = m_rAppliance.setError(QUIL_E_FILE_ERROR, "Cannot delete temporary directory '%s' (%Rrc)",
                                            m_strFolder.c_str(), vrc);
        }
        m_files.clear();
        m_fCreated = false;
        return hrc;
    }

    ~S3Scratch() { cleanUp(S_OK); }

    const com::Utf8Str &folder() const noexcept { return m_strFolder; }

private:
    Appliance &m_rAppliance;
    com::Utf8Str m_strFolder;
    bool m_fCreated = false;
    std::list<com::Utf8Str> m_files;
};

void Appliance::followNested(util::AutoWriteLock &aLock, Task &aTask, Progress *aNested)
{
    // The nested task takes the appliance's lock itself: it is joined with the lock left, right
    // after its start.
    aLock.leave();
    try
    {
        NestedTaskJoin const join(aNested);
        followAsyncProgress(aTask.progress, aNested);
    }
    catch (...)
    {
        aLock.enter();
        throw;
    }
    aLock.enter();
}

HRESULT Appliance::s3Body(Task &aTask, bool aStatusInText, const S3BodyWork &aWork)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);

    S3Scratch scratch(*this);
    com::Utf8Str strPath = aTask.location.path;
    com::Utf8Str strBucket;
    HRESULT hrc = S_OK;
    try
    {
        splitBucket(strPath, strBucket);
        applianceCheck(scratch.create(aStatusInText));
        aWork(scratch, strPath, strBucket, alock);
    }
    catch (HRESULT hrcThrown)
    {
        hrc = hrcThrown;
    }
    return scratch.cleanUp(hrc);
}

HRESULT Appliance::s3Open(Task &aTask, RTS3INT *&ahS3)
{
    int const vrc = RTS3Create(&ahS3, aTask.location.username.c_str(), aTask.location.password.c_str(),
                               aTask.location.hostname.c_str(), kszApplianceS3Agent);
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_RUNTIME_ERROR, "Cannot create S3 service handler");
    RTS3SetProgressCallback(ahS3, s3ProgressCallback, &aTask);
    return S_OK;
}

HRESULT Appliance::s3TransferFailure(int aVrc, bool aUpload, const char *aFile, const char *aDeniedTail)
{
    com::Utf8Str const strHead = aUpload ? com::Utf8StrFmt("Cannot upload file '%s' to S3 storage server", aFile)
                                         : com::Utf8StrFmt("Cannot download file '%s' from S3 storage server", aFile);
    switch (aVrc)
    {
        case VERR_S3_ACCESS_DENIED:
            return setError(E_ACCESSDENIED, "%s%s", strHead.c_str(), aDeniedTail);
        case VERR_S3_NOT_FOUND:
            return setError(QUIL_E_FILE_ERROR, "%s (File not found)", strHead.c_str());
        default:
            return setError(QUIL_E_RUNTIME_ERROR, "%s (%Rrc)", strHead.c_str(), aVrc);
    }
}

HRESULT Appliance::readFromS3(Task &aTask)
{
    return s3Body(aTask, false, [&](S3Scratch &scratch, const com::Utf8Str &strPath, const com::Utf8Str &strBucket,
                                    util::AutoWriteLock &alock) {
        com::Utf8Str const strLocal = scratch.place(strPath);
        RTS3 hS3 = NIL_RTS3;
        applianceCheck(s3Open(aTask, hS3));
        ApplianceS3Handle pS3(hS3);
        int const vrc = RTS3GetKey(hS3, strBucket.c_str(), RTPathFilename(strPath.c_str()), strLocal.c_str());
        if (vrc == VERR_S3_CANCELED)
            return;
        if (RT_FAILURE(vrc))
            throw s3TransferFailure(vrc, false, RTPathFilename(strLocal.c_str()), kszApplianceS3DeniedRead);
        pS3.reset();
        aTask.progress->SetNextOperation(com::Bstr("Reading").raw(), 1);

        ApplianceLocation local;
        local.path = strLocal;
        ComObjPtr<Progress> pNested;
        applianceCheck(startReadTask(local, pNested));
        followNested(alock, aTask, pNested);
    });
}

HRESULT Appliance::importFromS3(Task &aTask)
{
    return s3Body(aTask, true, [&](S3Scratch &scratch, const com::Utf8Str &strPath, const com::Utf8Str &strBucket,
                                    util::AutoWriteLock &alock) {

        // The disk images named by the descriptions, each weighted by its size.
        std::list<std::pair<com::Utf8Str, uint32_t>> downloads;
        for (const ComObjPtr<VirtualSystemDescription> &pDescription : m->descriptions)
            for (const DescriptionEntry *pEntry : pDescription->findByType(VirtualSystemDescriptionType_HardDiskImage))
                if (pEntry->ovfValue.isNotEmpty())
                    downloads.emplace_back(scratch.place(pEntry->ovfValue), pEntry->sizeMB);

        RTS3 hS3 = NIL_RTS3;
        applianceCheck(s3Open(aTask, hS3));
        ApplianceS3Handle pS3(hS3);
        for (const auto &[strLocal, uWeight] : downloads)
        {
            const char *pszName = RTPathFilename(strLocal.c_str());
            if (aTask.progress)
                aTask.progress->SetNextOperation(com::Bstr(com::Utf8StrFmt("Downloading file '%s'", pszName)).raw(), uWeight);
            int const vrc = RTS3GetKey(hS3, strBucket.c_str(), pszName, strLocal.c_str());
            if (vrc == VERR_S3_CANCELED)
                return;
            if (RT_FAILURE(vrc))
                throw s3TransferFailure(vrc, false, pszName, kszApplianceS3Denied);
        }

        // The manifest is optional: a missing one is no error.
        com::Utf8Str const strManifest(RTPathFilename(applianceSiblingName(strPath, ".mf").c_str()));
        if (aTask.progress)
            aTask.progress->SetNextOperation(com::Bstr(com::Utf8StrFmt("Downloading file '%s'", strManifest.c_str())).raw(), 1);
        com::Utf8Str const strLocalManifest = com::Utf8StrFmt("%s/%s", scratch.folder().c_str(), strManifest.c_str());
        int const vrc = RTS3GetKey(hS3, strBucket.c_str(), strManifest.c_str(), strLocalManifest.c_str());
        if (vrc == VERR_S3_CANCELED)
            return;
        if (RT_SUCCESS(vrc))
            scratch.remember(strLocalManifest);
        else if (vrc != VERR_S3_NOT_FOUND)
            throw s3TransferFailure(vrc, false, strManifest.c_str(), kszApplianceS3DeniedManifest);
        pS3.reset();
        aTask.progress->SetNextOperation(com::Bstr("Importing appliance").raw(), m->firstOperationWeight);

        ApplianceLocation local;
        local.path = com::Utf8StrFmt("%s/%s", scratch.folder().c_str(), RTPathFilename(strPath.c_str()));
        ComObjPtr<Progress> pNested;
        applianceCheck(startImportTask(local, pNested));
        followNested(alock, aTask, pNested);
    });
}

HRESULT Appliance::writeToS3(Task &aTask)
{
    return s3Body(aTask, true, [&](S3Scratch &scratch, const com::Utf8Str &strPath, const com::Utf8Str &strBucket,
                                    util::AutoWriteLock &alock) {
        com::Utf8Str const strLocal = scratch.place(strPath);

        ApplianceLocation local;
        local.path = strLocal;
        ComObjPtr<Progress> pNested;
        applianceCheck(startWriteTask(aTask.ovfVersion, local, pNested));
        followNested(alock, aTask, pNested);

        // What the local write made: the descriptor (or archive), the manifest, the images.
        std::list<std::pair<com::Utf8Str, uint32_t>> uploads{{strLocal, m->firstOperationWeight}};
        com::Utf8Str strManifest;
        if (m->writeManifest)
        {
            strManifest = applianceSiblingName(strLocal, ".mf");
            scratch.remember(strManifest);
            uploads.emplace_back(strManifest, m->firstOperationWeight);
        }
        for (const ComObjPtr<VirtualSystemDescription> &pDescription : m->descriptions)
            for (const DescriptionEntry *pEntry : pDescription->findByType(VirtualSystemDescriptionType_HardDiskImage))
                uploads.emplace_back(scratch.place(pEntry->ovfValue), pEntry->sizeMB);
        for (const auto &[strFile, uWeight] : uploads)
            if (strFile != strManifest && !RTPathExists(strFile.c_str()))
                throw setError(QUIL_E_FILE_ERROR, "Cannot find source file '%s' (%Rrc)", strFile.c_str(), VERR_FILE_NOT_FOUND);

        RTS3 hS3 = NIL_RTS3;
        applianceCheck(s3Open(aTask, hS3));
        ApplianceS3Handle pS3(hS3);
        for (const auto &[strFile, uWeight] : uploads)
        {
            const char *pszName = RTPathFilename(strFile.c_str());
            // The plan has fewer operations than there are uploads: a refused step leaves the
            // progress on its last operation, which the transfers keep feeding.
            aTask.progress->SetNextOperation(com::Bstr(com::Utf8StrFmt("Uploading file '%s'", pszName)).raw(), uWeight);
            int const vrc = RTS3PutKey(hS3, strBucket.c_str(), pszName, strFile.c_str());
            if (vrc == VERR_S3_CANCELED)
                break;
            if (RT_FAILURE(vrc))
                throw s3TransferFailure(vrc, true, pszName, kszApplianceS3Denied);
        }
    });
}
