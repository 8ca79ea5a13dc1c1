// The pipe that feeds the worker thread: many senders, one reader that sleeps on its event only
// after setting the notify flag under the pipe's lock, so that no send is missed.
#include "QuilWddmInternal.h"

namespace {

void moveList(LIST_ENTRY *pDst, LIST_ENTRY *pSrc)
{
    while (!IsListEmpty(pSrc))
        InsertTailList(pDst, RemoveHeadList(pSrc));
}

} // namespace

NTSTATUS quilVdmaPipeInit(QuilVdmaPipe *pPipe) noexcept
{
    KeInitializeSpinLock(&pPipe->SinchLock);
    KeInitializeEvent(&pPipe->Event, SynchronizationEvent, FALSE);
    InitializeListHead(&pPipe->CmdListHead);
    pPipe->enmState = QUILVDMAPIPE_STATE_CREATED;
    pPipe->bNeedNotify = true;
    return STATUS_SUCCESS;
}

NTSTATUS quilVdmaPipeOpen(QuilVdmaPipe *pPipe) noexcept
{
    QuilWddmSpinLockGuard guard(&pPipe->SinchLock);
    if (pPipe->enmState != QUILVDMAPIPE_STATE_CREATED && pPipe->enmState != QUILVDMAPIPE_STATE_OPENNED)
        return STATUS_INVALID_PIPE_STATE;
    pPipe->enmState = QUILVDMAPIPE_STATE_OPENNED;
    pPipe->bNeedNotify = false;
    return STATUS_SUCCESS;
}

NTSTATUS quilVdmaPipeClose(QuilVdmaPipe *pPipe) noexcept
{
    QuilWddmSpinLockGuard guard(&pPipe->SinchLock);
    switch (pPipe->enmState)
    {
        case QUILVDMAPIPE_STATE_CREATED:
            pPipe->enmState = QUILVDMAPIPE_STATE_CLOSED;
            return STATUS_SUCCESS;
        case QUILVDMAPIPE_STATE_OPENNED:
            pPipe->enmState = QUILVDMAPIPE_STATE_CLOSING;
            if (pPipe->bNeedNotify)
            {
                pPipe->bNeedNotify = false;
                KeSetEvent(&pPipe->Event, 0, FALSE);
            }
            return STATUS_SUCCESS;
        case QUILVDMAPIPE_STATE_CLOSED:
            return STATUS_SUCCESS;
        default:
            return STATUS_INVALID_PIPE_STATE;
    }
}

NTSTATUS quilVdmaPipeCloseAck(QuilVdmaPipe *pPipe) noexcept
{
    QuilWddmSpinLockGuard guard(&pPipe->SinchLock);
    if (pPipe->enmState == QUILVDMAPIPE_STATE_CLOSING)
    {
        pPipe->enmState = QUILVDMAPIPE_STATE_CLOSED;
        return STATUS_SUCCESS;
    }
    return pPipe->enmState == QUILVDMAPIPE_STATE_CLOSED ? STATUS_SUCCESS : STATUS_INVALID_PIPE_STATE;
}

NTSTATUS quilVdmaPipeSend(QuilVdmaPipe *pPipe, QuilVdmaPipeCmd *pCmd) noexcept
{
    QuilWddmSpinLockGuard guard(&pPipe->SinchLock);
    if (pPipe->enmState != QUILVDMAPIPE_STATE_OPENNED)
        return STATUS_INVALID_PIPE_STATE;
    InsertTailList(&pPipe->CmdListHead, &pCmd->ListEntry);
    if (pPipe->bNeedNotify)
    {
        pPipe->bNeedNotify = false;
        KeSetEvent(&pPipe->Event, 0, FALSE);
    }
    return STATUS_SUCCESS;
}

NTSTATUS quilVdmaPipeReceive(QuilVdmaPipe *pPipe, LIST_ENTRY *pList) noexcept
{
    for (;;)
    {
        {
            QuilWddmSpinLockGuard guard(&pPipe->SinchLock);
            if (!IsListEmpty(&pPipe->CmdListHead))
            {
                moveList(pList, &pPipe->CmdListHead);
                return STATUS_SUCCESS;
            }
            if (pPipe->enmState < QUILVDMAPIPE_STATE_OPENNED)
                return STATUS_INVALID_PIPE_STATE;
            if (pPipe->enmState == QUILVDMAPIPE_STATE_CLOSING)
                return STATUS_PIPE_CLOSING;
            pPipe->bNeedNotify = true;
        }
        KeWaitForSingleObject(&pPipe->Event, Executive, KernelMode, FALSE, nullptr);
    }
}
