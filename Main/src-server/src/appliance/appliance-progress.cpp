// The progress of appliance operations: the plans with their weights, mirroring a nested
// operation's progress, and the S3 client's progress callback.
#include "appliance-data.h"
#include "s3-progress.h"

#include <server/root/quillstone.h>

#include <glue/bstr.h>
#include <glue/error-info.h>

void Appliance::computeDiskWeights()
{
    m->totalDisksMB = 0;
    m->diskCount = 0;
    for (const ComObjPtr<VirtualSystemDescription> &pDescription : m->descriptions)
        for (const DescriptionEntry *pEntry : pDescription->findByType(VirtualSystemDescriptionType_HardDiskImage))
        {
            m->totalDisksMB += pEntry->sizeMB;
            m->diskCount++;
        }
}

Appliance::ProgressPlan Appliance::planProgress(ProgressLayout aLayout)
{
    // Weights are whole numbers: every division is done in double and truncated.
    computeDiskWeights();
    m->manifestWeight = 0;
    uint32_t const cMB = m->totalDisksMB;
    ProgressPlan plan;
    plan.cOperations = m->diskCount + 1; // the descriptor, then one per disk
    if (cMB)
    {
        m->firstOperationWeight = static_cast<ULONG>(cMB / 100.0);
        plan.uTotalWeight = cMB + m->firstOperationWeight;
    }
    else
    {
        m->firstOperationWeight = 1;
        plan.uTotalWeight = 1;
    }
    switch (aLayout)
    {
        case FileImport:
            break;
        case S3Import:
        {
            plan.cOperations += 2;
            ULONG const uWeight = cMB ? cMB : 1;
            ULONG const uImportWeight = static_cast<ULONG>(uWeight * 50.0 / 100.0);
            m->firstOperationWeight = uImportWeight;
            plan.uTotalWeight = uWeight + uImportWeight;
            plan.uTotalWeight += static_cast<ULONG>(plan.uTotalWeight * 0.1 / 100.0);
            break;
        }
        case FileWrite:
            if (m->writeManifest)
            {
                plan.cOperations += 1;
                m->manifestWeight = static_cast<ULONG>(cMB * 0.1 / 100.0);
                plan.uTotalWeight += m->manifestWeight;
            }
            break;
        case S3Write:
            plan.cOperations += 2;
            if (!cMB)
            {
                m->firstOperationWeight = 1;
                plan.uTotalWeight = 1;
            }
            else
            {
                m->firstOperationWeight = static_cast<ULONG>(cMB / 100.0);
                plan.uTotalWeight = cMB + m->firstOperationWeight;
            }
            plan.uTotalWeight += static_cast<ULONG>(plan.uTotalWeight * 50.0 / 100.0);
            break;
    }
    plan.uFirstWeight = m->firstOperationWeight;
    plan.uManifestWeight = m->manifestWeight;
    return plan;
}

HRESULT Appliance::prepareProgress(ComObjPtr<Progress> &aProgress, const com::Utf8Str &aDescription,
                                   ProgressLayout aLayout)
{
    HRESULT const hrc = aProgress.createObject();
    if (FAILED(hrc))
        return hrc;
    ProgressPlan const plan = planProgress(aLayout);
    com::Bstr const bstrDescription(aDescription);
    return aProgress->init(mRoot, static_cast<IAppliance *>(this), bstrDescription.raw(), TRUE, plan.cOperations,
                           plan.uTotalWeight, bstrDescription.raw(), plan.uFirstWeight);
}

namespace {

bool ownProgressOnLastOperation(Progress *pProgress)
{
    ULONG uOperation = 0, cOperations = 0;
    BOOL fCanceled = FALSE;
    return SUCCEEDED(pProgress->get_Operation(&uOperation)) && SUCCEEDED(pProgress->get_OperationCount(&cOperations))
        && SUCCEEDED(pProgress->get_Canceled(&fCanceled)) && !fCanceled && uOperation + 1 >= cOperations;
}

} // namespace

void Appliance::followAsyncProgress(Progress *aOwnProgress, IProgress *aNested)
{
    // Every way out of here before the nested task completed ends in the caller's
    // NestedTaskJoin, made where the nested task started.
    ULONG cMirrored = 0;
    for (;;)
    {
        BOOL fCompleted = FALSE, fCanceled = FALSE;
        applianceCheck(aNested->get_Completed(&fCompleted));
        applianceCheck(aOwnProgress->get_Canceled(&fCanceled));
        // A nested task past its point of no return refuses: it ends by itself.
        if (fCanceled)
            aNested->Cancel();

        ULONG uOperation = 0;
        applianceCheck(aNested->get_Operation(&uOperation));
        while (cMirrored != uOperation)
        {
            com::Bstr bstrDescription;
            ULONG uWeight = 0;
            applianceCheck(aNested->get_OperationDescription(bstrDescription.asOutParam()));
            applianceCheck(aNested->get_OperationWeight(&uWeight));
            HRESULT const hrcStep = aOwnProgress->SetNextOperation(bstrDescription.raw(), uWeight);
            // The S3 import's plan has no room for the nested import's disk steps: on its last
            // operation the own progress stays there instead of failing a working import.
            if (FAILED(hrcStep) && !ownProgressOnLastOperation(aOwnProgress))
                throw hrcStep;
            cMirrored++;
        }
        ULONG uPercent = 0;
        applianceCheck(aNested->get_OperationPercent(&uPercent));
        applianceCheck(aOwnProgress->SetCurrentOperationProgress(uPercent));
        if (fCompleted)
            break;
        applianceCheck(aNested->WaitForCompletion(100));
    }

    LONG lResult = S_OK;
    applianceCheck(aNested->get_ResultCode(&lResult));
    if (FAILED(lResult))
    {
        com::ProgressErrorInfo const info(aNested);
        throw setError(lResult, "%s", com::Utf8Str(info.getText()).c_str());
    }
}

int Appliance::s3ProgressCallback(unsigned aPercent, void *aUser)
{
    auto *pTask = static_cast<Task *>(aUser);
    return pTask ? applianceS3Progress(pTask->progress, aPercent) : 0;
}
