// The S3 client's progress callback, shared by the appliance's and the explorer's tasks: feeds
// the transfer's percentage into the task's progress, and stops the transfer once the client
// has cancelled that progress.
#pragma once

#include <main/progress.h>

/** 0 to go on, -1 to stop the transfer; a task without a progress always goes on. */
inline int applianceS3Progress(Progress *pProgress, unsigned uPercent)
{
    if (!pProgress)
        return 0;
    BOOL fCanceled = FALSE;
    pProgress->get_Canceled(&fCanceled);
    if (fCanceled)
        return -1;
    pProgress->SetCurrentOperationProgress(uPercent);
    return 0;
}
