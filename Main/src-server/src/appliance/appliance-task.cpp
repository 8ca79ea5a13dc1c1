// The tasks of an appliance: starting a read, import or write with its progress, the
// "Appliance::Task" thread that runs the body for the location's storage.
#include "appliance-data.h"

#include <server/root/quillstone.h>

#include <glue/bstr.h>
#include <glue/error-info.h>

#include <rt/err.h>

#include <atomic>

namespace {

// Holds the status the next startThread takes instead of creating a thread; a success status means
// normal operation. It is atomic because tasks may be started from different threads.
std::atomic<int> g_vrcApplianceFailNextThread{VINF_SUCCESS};

} // namespace

void Appliance::testFailNextTaskThread(int vrc) noexcept
{
    g_vrcApplianceFailNextThread = vrc;
}

// S_OK means only that the thread exists; the body's outcome arrives later through the progress.
// On failure aTask still owns the task, so returning frees it.
HRESULT Appliance::Task::startThread(std::unique_ptr<Task> aTask)
{
    // The exchange reads and clears in one step, so one stored failure hits exactly one start and
    // takes the same error path as a failed RTThreadCreate.
    int vrc = g_vrcApplianceFailNextThread.exchange(VINF_SUCCESS);
    if (RT_SUCCESS(vrc))
        vrc = RTThreadCreate(nullptr, threadMain, aTask.get(), 0, RTTHREADTYPE_USER_BELOW_NORMAL, 0,
                             "Appliance::Task");
    if (RT_FAILURE(vrc))
        return aTask->appliance->setError(E_FAIL, "Could not create OVF task thread (%Rrc)\n", vrc);
    aTask.release(); // the thread owns it now
    return S_OK;
}

// Being noexcept, it must turn whatever a body throws into a result: an escaping exception would
// end the process. Bodies report by return value or by a thrown HRESULT.
int Appliance::Task::threadMain(RTTHREAD, void *pvUser) noexcept
{
    // Takes over the pointer released by startThread, so the task lives until this function
    // returns, after the progress was completed.
    std::unique_ptr<Task> pTask(static_cast<Task *>(pvUser));
    if (!pTask)
        return VERR_GENERAL_FAILURE;
    Appliance *pAppliance = pTask->appliance;
    bool const fS3 = pTask->location.storageKind == VFSType_S3;
    bool const fFile = pTask->location.storageKind == VFSType_File;
    HRESULT hrc = S_OK;
    try
    {
        switch (pTask->kind)
        {
            case ReadTask:
                // Storage that is neither a file nor S3 runs no body and yields S_OK.
                hrc = fFile ? pAppliance->readLocalAppliance(*pTask) : fS3 ? pAppliance->readFromS3(*pTask) : S_OK;
                break;
            case ImportTask:
                hrc = fFile ? pAppliance->importLocalAppliance(*pTask) : fS3 ? pAppliance->importFromS3(*pTask) : S_OK;
                break;
            case WriteTask:
                hrc = fFile ? pAppliance->writeLocalAppliance(*pTask) : fS3 ? pAppliance->writeToS3(*pTask) : S_OK;
                break;
        }
    }
    catch (HRESULT hrcThrown)
    {
        hrc = hrcThrown;
    }
    catch (const std::bad_alloc &)
    {
        hrc = E_OUTOFMEMORY;
    }
    pTask->result = hrc;
    // The failure's text is this thread's error information, which the progress takes.
    if (pTask->progress)
        pTask->progress->notifyComplete(hrc);
    // The thread's own status carries no outcome; that went to the progress.
    return VINF_SUCCESS;
}

HRESULT Appliance::startReadTask(const ApplianceLocation &aLocation, ComObjPtr<Progress> &aProgress)
{
    com::Bstr const bstrDescription(com::Utf8StrFmt("Reading appliance '%s'", aLocation.path.c_str()));
    HRESULT hrc = aProgress.createObject();
    if (FAILED(hrc))
        return hrc;
    if (aLocation.storageKind == VFSType_File)
        hrc = aProgress->init(mRoot, static_cast<IAppliance *>(this), bstrDescription.raw(), TRUE, 1, 1,
                              bstrDescription.raw(), 1);
    else
    {
        com::Bstr const bstrDownload(com::Utf8StrFmt("Download appliance '%s'", aLocation.path.c_str()));
        // Two operations weigh 4 + 1 = 5: the download takes 80 percent, and readFromS3 adds the
        // "Reading" step with weight 1.
        hrc = aProgress->init(mRoot, static_cast<IAppliance *>(this), bstrDescription.raw(), TRUE, 2, 5,
                              bstrDownload.raw(), 4);
    }
    if (FAILED(hrc))
        return hrc;
    return Task::startThread(std::make_unique<Task>(this, Task::ReadTask, aLocation, aProgress));
}

HRESULT Appliance::startImportTask(const ApplianceLocation &aLocation, ComObjPtr<Progress> &aProgress)
{
    // Planning also stores firstOperationWeight, which importFromS3 reads later. With 2000 MB of
    // disks, FileImport gives 20 of 2020, S3Import 1000 of 3003.
    HRESULT const hrc = prepareProgress(aProgress, com::Utf8StrFmt("Importing appliance '%s'", aLocation.path.c_str()),
                                        aLocation.storageKind == VFSType_File ? FileImport : S3Import);
    if (FAILED(hrc))
        return hrc;
    return Task::startThread(std::make_unique<Task>(this, Task::ImportTask, aLocation, aProgress));
}

HRESULT Appliance::startWriteTask(int32_t aOvfVersion, const ApplianceLocation &aLocation,
                                  ComObjPtr<Progress> &aProgress, bool aReplace)
{
    // With 2000 MB and a manifest, FileWrite totals 2000 + 20 + 2 = 2022.
    HRESULT const hrc = prepareProgress(aProgress, com::Utf8StrFmt("Export appliance '%s'", aLocation.path.c_str()),
                                        aLocation.storageKind == VFSType_File ? FileWrite : S3Write);
    if (FAILED(hrc))
        return hrc;
    auto pTask = std::make_unique<Task>(this, Task::WriteTask, aLocation, aProgress);
    // Both fields are set before startThread, since the new thread may read them at once.
    pTask->ovfVersion = aOvfVersion;
    pTask->replaceExisting = aReplace;
    return Task::startThread(std::move(pTask));
}
