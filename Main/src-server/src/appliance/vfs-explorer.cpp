// The file system explorer: its members, the "Explorer::Task" thread and the four task bodies
// (local listing and deletion, S3 listing and deletion).
//
// Linux notes:
// - A local listing reports the entries' POSIX mode bits and types as they are; a name
//   longer than a listing record holds ends the listing like any failing read.
#include <server/appliance/vfs-explorer.h>

#include "api-text.h"
#include "s3-progress.h"

#include <server/root/quillstone.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>
#include <main/progress.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/mem.h>
#include <rt/path.h>
#include <rt/s3.h>
#include <rt/thread.h>

#include <cstring>
#include <list>
#include <vector>

namespace {

constexpr char kszExplorerS3Agent[] = "quillstone-agent/4.1.0_Nox";
constexpr uint32_t kfExplorerS3Mode = 0600;  // 384: what S3 buckets and keys are listed with

struct ExplorerEntry
{
    com::Utf8Str name;
    VFSFileType type;
    uint64_t size;
    uint32_t mode;
};

VFSFileType explorerTypeFromMode(RTFMODE fMode)
{
    switch (fMode & 0xF000)
    {
        case 0x1000: return VFSFileType_Fifo;
        case 0x2000: return VFSFileType_DevChar;
        case 0x4000: return VFSFileType_Directory;
        case 0x6000: return VFSFileType_DevBlock;
        case 0x8000: return VFSFileType_File;
        case 0xA000: return VFSFileType_SymLink;
        case 0xC000: return VFSFileType_Socket;
        case 0xE000: return VFSFileType_WhiteOut;
        default:     return VFSFileType_Unknown;
    }
}

struct ExplorerS3Closer
{
    void operator()(RTS3INT *hS3) const noexcept { RTS3Destroy(hS3); }
};

/** After the i-th of n deletions: i × (100 / n), in single precision, truncated. */
void explorerDeleteProgress(Progress &rProgress, size_t i, size_t cNames)
{
    rProgress.SetCurrentOperationProgress(static_cast<ULONG>(static_cast<float>(i) * (100.0f / static_cast<float>(cNames))));
}

} // namespace

struct VFSExplorer::Data
{
    VFSType storageKind = VFSType_File;
    com::Utf8Str username;
    com::Utf8Str password;   ///< held for the S3 client only; no member hands it out
    com::Utf8Str hostname;
    com::Utf8Str path;
    com::Utf8Str bucket;
    std::list<ExplorerEntry> listing;

    ~Data()
    {
        if (password.isNotEmpty())
            RTMemWipeThoroughly(password.mutableRaw(), password.length(), 1);
    }
};

struct VFSExplorer::Task
{
    enum TaskKind
    {
        UpdateTask = 0,
        DeleteTask = 1,
    };

    Task(VFSExplorer *aExplorer, TaskKind aKind) : kind(aKind), explorer(aExplorer) {}

    TaskKind kind;
    /** Not a reference: the progress holds the explorer as its initiator. */
    VFSExplorer *explorer;
    ComObjPtr<Progress> progress;
    HRESULT result = S_OK;
    std::list<com::Utf8Str> fileNames;
};

VFSExplorer::VFSExplorer() = default;
VFSExplorer::~VFSExplorer() = default;

HRESULT VFSExplorer::init(VFSType aStorageKind, const com::Utf8Str &aPath, const com::Utf8Str &aHostname,
                          const com::Utf8Str &aUsername, const com::Utf8Str &aPassword, Quillstone *aRoot)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    mRoot = aRoot;
    m = std::make_unique<Data>();
    m->storageKind = aStorageKind;
    m->path = aPath;
    m->hostname = aHostname;
    m->username = aUsername;
    m->password = aPassword;
    if (aStorageKind == VFSType_S3)
    {
        // "/bucket/dir" gives "bucket"; a path without a second slash lists the buckets.
        size_t const offSlash = aPath.find("/", 1);
        if (offSlash != com::Utf8Str::npos)
            m->bucket = aPath.substr(1, offSlash - 1);
    }
    autoInitScope.markSucceeded();
    return S_OK;
}

void VFSExplorer::uninit()
{
    m.reset();
}

HRESULT VFSExplorer::get_Path(BSTR *aPath)
{
    if (!aPath)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    applianceTextTo(m->path, aPath);
    return S_OK;
}

HRESULT VFSExplorer::get_Type(VFSType *aType)
{
    if (!aType)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    *aType = m->storageKind;
    return S_OK;
}

HRESULT VFSExplorer::startTask(std::unique_ptr<Task> aTask, IProgress **aProgress)
{
    com::Bstr const bstrDescription(aTask->kind == Task::UpdateTask
                                        ? com::Utf8Str(com::Utf8StrFmt("Update directory info for '%s'", m->path.c_str()))
                                        : com::Utf8Str("Delete files"));
    HRESULT hrc = aTask->progress.createObject();
    if (SUCCEEDED(hrc))
        hrc = aTask->progress->init(mRoot, static_cast<IVFSExplorer *>(this), bstrDescription.raw(), TRUE, 1, 1,
                                    bstrDescription.raw(), 1);
    if (FAILED(hrc))
        return hrc;
    ComObjPtr<Progress> const pProgress = aTask->progress;
    int const vrc = RTThreadCreate(nullptr, taskThread, aTask.get(), 0, RTTHREADTYPE_USER_BELOW_NORMAL, 0,
                                   "Explorer::Task");
    if (RT_FAILURE(vrc))
        return setError(E_FAIL, "Could not create taskThreadVFS (%Rrc)\n", vrc);
    aTask.release(); // the thread owns it now
    pProgress.queryInterfaceTo(aProgress);
    return S_OK;
}

HRESULT VFSExplorer::Update(IProgress **aProgress)
{
    HRESULT hrc = outPointerCheck(aProgress, "aProgress");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    return startTask(std::make_unique<Task>(this, Task::UpdateTask), aProgress);
}

HRESULT VFSExplorer::Cd(BSTR aDir, IProgress **aProgress)
{
    HRESULT hrc = argumentNotEmptyCheck(aDir, "aDir");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aDir, "aDir");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    {
        util::AutoWriteLock alock(this);
        m->path = com::Utf8Str(aDir);
    }
    return Update(aProgress);
}

HRESULT VFSExplorer::CdUp(IProgress **aProgress)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    com::Utf8Str strParent;
    {
        util::AutoReadLock alock(this);
        strParent = m->path;
    }
    if (strParent.isNotEmpty())
    {
        RTPathStripTrailingSlash(strParent.mutableRaw());
        RTPathStripFilename(strParent.mutableRaw());
        strParent.jolt();
    }
    return Cd(com::Bstr(strParent).raw(), aProgress);
}

HRESULT VFSExplorer::EntryList(SAFEARRAY **aANames, SAFEARRAY **aATypes, SAFEARRAY **aASizes, SAFEARRAY **aAModes)
{
    if (!aANames || !aATypes)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);

    size_t const c = m->listing.size();
    com::SafeArray<BSTR> names(c);
    com::SafeArray<VFSFileType> types(c);
    com::SafeArray<ULONG> sizes(c);
    com::SafeArray<ULONG> modes(c);
    if (names.size() != c || types.size() != c || sizes.size() != c || modes.size() != c)
        return E_OUTOFMEMORY;
    size_t i = 0;
    for (const ExplorerEntry &e : m->listing)
    {
        applianceTextTo(e.name, &names[i]);
        types[i] = e.type;
        sizes[i] = static_cast<ULONG>(e.size); // the low 32 bits
        modes[i] = e.mode;
        i++;
    }
    names.detachTo(aANames);
    types.detachTo(aATypes);
    if (aASizes)
        sizes.detachTo(aASizes);
    if (aAModes)
        modes.detachTo(aAModes);
    return S_OK;
}

HRESULT VFSExplorer::Exists(SAFEARRAY *aNames, SAFEARRAY **aAExists)
{
    HRESULT const hrc = argumentNotNullCheck(aNames, "aNames");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);

    com::SafeArray<BSTR> const names(aNames);
    std::vector<com::Utf8Str> found;
    for (size_t i = 0; i < names.size(); i++)
    {
        com::Utf8Str const strName(names[i]);
        const char *pszFile = RTPathFilename(strName.c_str());
        for (const ExplorerEntry &e : m->listing)
            if (e.name == (pszFile ? pszFile : ""))
                found.push_back(strName);
    }
    if (!aAExists)
        return S_OK;
    com::SafeArray<BSTR> result(found.size());
    if (result.size() != found.size())
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < found.size(); i++)
        applianceTextTo(found[i], &result[i]);
    result.detachTo(aAExists);
    return S_OK;
}

HRESULT VFSExplorer::Remove(SAFEARRAY *aNames, IProgress **aProgress)
{
    HRESULT hrc = argumentNotNullCheck(aNames, "aNames");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aProgress, "aProgress");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    auto pTask = std::make_unique<Task>(this, Task::DeleteTask);
    com::SafeArray<BSTR> const names(aNames);
    for (size_t i = 0; i < names.size(); i++)
        pTask->fileNames.emplace_back(names[i]);
    return startTask(std::move(pTask), aProgress);
}

int VFSExplorer::taskThread(RTTHREAD, void *pvUser) noexcept
{
    std::unique_ptr<Task> pTask(static_cast<Task *>(pvUser));
    if (!pTask)
        return VERR_GENERAL_FAILURE;
    VFSExplorer *pThis = pTask->explorer;
    HRESULT hrc = S_OK;
    {
        // A body that cannot register as a caller (the explorer is going away) does no work,
        // and its progress completes with that failure so that no client waits for ever.
        AutoCaller autoCaller(pThis);
        hrc = autoCaller.rc();
        if (SUCCEEDED(hrc))
        {
            try
            {
                bool const fS3 = pThis->m->storageKind == VFSType_S3;
                if (pTask->kind == Task::UpdateTask)
                    hrc = fS3 ? pThis->runS3Task(*pTask, &VFSExplorer::listS3Storage)
                              : pThis->listLocalDirectory(*pTask);
                else
                    hrc = fS3 ? pThis->runS3Task(*pTask, &VFSExplorer::removeS3Keys)
                              : pThis->removeLocalFiles(*pTask);
            }
            catch (const std::bad_alloc &)
            {
                hrc = E_OUTOFMEMORY;
            }
        }
    }
    pTask->result = hrc;
    pTask->progress->notifyComplete(hrc);
    return VINF_SUCCESS;
}

int VFSExplorer::s3ProgressCallback(unsigned aPercent, void *aUser)
{
    auto *pTask = static_cast<Task *>(aUser);
    return pTask ? applianceS3Progress(pTask->progress, aPercent) : 0;
}

HRESULT VFSExplorer::runS3Task(Task &aTask, HRESULT (VFSExplorer::*aBody)(Task &, RTS3INT *))
{
    util::AutoWriteLock alock(this);
    RTS3 hS3 = NIL_RTS3;
    int const vrc = RTS3Create(&hS3, m->username.c_str(), m->password.c_str(), m->hostname.c_str(), kszExplorerS3Agent);
    if (RT_FAILURE(vrc))
        return setError(E_FAIL, "Can't open S3 storage service (%Rrc)", vrc);
    std::unique_ptr<RTS3INT, ExplorerS3Closer> const pS3(hS3);
    RTS3SetProgressCallback(hS3, s3ProgressCallback, &aTask);
    return (this->*aBody)(aTask, hS3);
}

HRESULT VFSExplorer::listLocalDirectory(Task &aTask)
{
    util::AutoWriteLock alock(this);
    HRESULT hrc = S_OK;
    RTDIRHANDLE hDir = nullptr;
    int vrc = RTDirOpen(&hDir, m->path.c_str());
    if (RT_FAILURE(vrc))
        hrc = setError(QUIL_E_FILE_ERROR, "Can't open directory '%s' (%Rrc)", m->path.c_str(), vrc);
    else
    {
        aTask.progress->SetCurrentOperationProgress(33);
        std::list<ExplorerEntry> listing;
        for (;;)
        {
            // Any failing read, the end of the directory among them, ends the listing.
            RTDIRLISTENTRYEX entry;
            size_t cbEntry = sizeof(entry);
            vrc = RTDirReadEx(hDir, &entry, &cbEntry, RTFSOBJATTRADD_NOTHING, RTPATH_F_ON_LINK);
            if (RT_FAILURE(vrc))
                break;
            if (!strcmp(entry.szName, ".") || !strcmp(entry.szName, ".."))
                continue;
            listing.push_back({entry.szName, explorerTypeFromMode(entry.Info.Attr.fMode),
                               static_cast<uint64_t>(entry.Info.cbObject), entry.Info.Attr.fMode & 0x1FFu});
        }
        aTask.progress->SetCurrentOperationProgress(66);
        RTDirClose(hDir);
        m->listing = std::move(listing);
    }
    aTask.progress->SetCurrentOperationProgress(99);
    return hrc;
}

HRESULT VFSExplorer::listS3Storage(Task &, RTS3INT *hS3)
{
    int vrc;

    std::list<ExplorerEntry> listing;
    if (m->bucket.isNotEmpty())
    {
        PCRTS3KEYENTRY pKeys = nullptr;
        vrc = RTS3GetBucketKeys(hS3, m->bucket.c_str(), &pKeys);
        if (RT_FAILURE(vrc))
            return setError(E_FAIL, "Can't get keys for bucket (%Rrc)", vrc);
        for (PCRTS3KEYENTRY p = pKeys; p; p = p->pNext)
            listing.push_back({p->pszName, VFSFileType_File, p->cbFile, kfExplorerS3Mode});
        RTS3KeysDestroy(pKeys);
    }
    else
    {
        PCRTS3BUCKETENTRY pBuckets = nullptr;
        vrc = RTS3GetBuckets(hS3, &pBuckets);
        if (RT_FAILURE(vrc))
            return setError(E_FAIL, "Can't get buckets (%Rrc)", vrc);
        for (PCRTS3BUCKETENTRY p = pBuckets; p; p = p->pNext)
            listing.push_back({p->pszName, VFSFileType_Directory, 0, kfExplorerS3Mode});
        RTS3BucketsDestroy(pBuckets);
    }
    m->listing = std::move(listing);
    return S_OK;
}

HRESULT VFSExplorer::removeLocalFiles(Task &aTask)
{
    util::AutoWriteLock alock(this);
    size_t const cNames = aTask.fileNames.size();
    size_t i = 0;
    for (const com::Utf8Str &strName : aTask.fileNames)
    {
        // The names are joined to the folder as given; a client deletes only what its own
        // user may delete.
        char szPath[4100];
        int vrc = RTPathJoin(szPath, sizeof(szPath), m->path.c_str(), strName.c_str());
        if (RT_FAILURE(vrc))
            return setError(E_FAIL, "Internal Error (%Rrc)", vrc);
        vrc = RTFileDelete(szPath);
        if (RT_FAILURE(vrc))
            return setError(QUIL_E_FILE_ERROR, "Can't delete file '%s' (%Rrc)", szPath, vrc);
        explorerDeleteProgress(*aTask.progress, i++, cNames);
    }
    return S_OK;
}

HRESULT VFSExplorer::removeS3Keys(Task &aTask, RTS3INT *hS3)
{
    size_t const cNames = aTask.fileNames.size();
    size_t i = 0;
    for (const com::Utf8Str &strName : aTask.fileNames)
    {
        int const vrc = RTS3DeleteKey(hS3, m->bucket.c_str(), strName.c_str());
        if (RT_FAILURE(vrc))
            return setError(QUIL_E_FILE_ERROR, "Can't delete file '%s' (%Rrc)", strName.c_str(), vrc);
        explorerDeleteProgress(*aTask.progress, i++, cNames);
    }
    return S_OK;
}
