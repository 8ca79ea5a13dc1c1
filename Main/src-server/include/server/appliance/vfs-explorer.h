// VFSExplorer: looks at the place an appliance is to be written to before writing it: lists a
// local directory, or the buckets of an S3 account and the keys of one bucket, tells which
// names exist there, and deletes files. Listing and deleting run on an "Explorer::Task"
// thread and report through the progress the call hands out at once.
#pragma once

#include <main/quillstone-base.h>

#include <QuilAPI.h>
#include <com/dispatch-impl.h>
#include <glue/utf8str.h>

#include <memory>

class Quillstone;
struct RTS3INT;

class VFSExplorer : public QuillstoneBase, public com::DispatchImpl<IVFSExplorer>
{
public:
    QUIL_API_OBJECT(VFSExplorer, IVFSExplorer)

    HRESULT init(VFSType aStorageKind, const com::Utf8Str &aPath, const com::Utf8Str &aHostname,
                 const com::Utf8Str &aUsername, const com::Utf8Str &aPassword, Quillstone *aRoot);
    void uninit() override;

    // IVFSExplorer
    HRESULT get_Path(BSTR *aPath) override;
    HRESULT get_Type(VFSType *aType) override;
    HRESULT Update(IProgress **aProgress) override;
    HRESULT Cd(BSTR aDir, IProgress **aProgress) override;
    HRESULT CdUp(IProgress **aProgress) override;
    HRESULT EntryList(SAFEARRAY **aANames, SAFEARRAY **aATypes, SAFEARRAY **aASizes, SAFEARRAY **aAModes) override;
    HRESULT Exists(SAFEARRAY *aNames, SAFEARRAY **aAExists) override;
    HRESULT Remove(SAFEARRAY *aNames, IProgress **aProgress) override;

protected:
    VFSExplorer();
    ~VFSExplorer() override;

private:
    struct Data;
    struct Task;

    HRESULT startTask(std::unique_ptr<Task> aTask, IProgress **aProgress);
    static int taskThread(RTTHREAD hThread, void *pvUser) noexcept;
    static int s3ProgressCallback(unsigned aPercent, void *aUser);
    /** Runs an S3 task body under the write lock with the account's S3 client, the task's
     *  progress callback on it; the client is destroyed when the body returns. */
    HRESULT runS3Task(Task &aTask, HRESULT (VFSExplorer::*aBody)(Task &, RTS3INT *));

    // The task bodies; each holds the write lock for its whole run.
    HRESULT listLocalDirectory(Task &aTask);
    HRESULT listS3Storage(Task &aTask, RTS3INT *hS3);
    HRESULT removeLocalFiles(Task &aTask);
    HRESULT removeS3Keys(Task &aTask, RTS3INT *hS3);

    Quillstone *mRoot = nullptr;
    std::unique_ptr<Data> m;
};
