// The memory balloon: 1 MiB chunks of guest memory handed to the host while it wants them.
// The driver allocates the chunks itself while the kernel gives it physical pages; after the
// first refusal the balloon's owner (the first session to use a balloon code) supplies chunks
// from its own memory instead.
#include "QuilGuestInternal.h"

#include <QuilDev/Requests.h>

#include <qugl/QuglReq.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/r0/memobj.h>
#include <rt/r0/process.h>
#include <rt/semmutex.h>

#include <cstring>

namespace {

constexpr uint32_t kBalloonChunkPages = 256;
constexpr size_t kBalloonChunkSize = size_t(kBalloonChunkPages) * 4096;
constexpr uint32_t kBalloonChangeSize = VMMDevBalloonChangeSize(kBalloonChunkPages);
static_assert(kBalloonChangeSize == 2080);

/** Under the balloon mutex: the first session to ask owns the balloon, the others are refused. */
int quilBalloonClaim(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession) noexcept
{
    if (!pDevExt->pBalloonOwner)
        pDevExt->pBalloonOwner = pSession;
    return pDevExt->pBalloonOwner == pSession ? VINF_SUCCESS : VERR_PERMISSION_DENIED;
}

/** The chunk array (maximum entries, cleared), made on first use. */
bool quilBalloonEnsureArray(QUILGUESTDEVEXT *pDevExt) noexcept
{
    if (!pDevExt->paBalloonMemObj)
        pDevExt->paBalloonMemObj = static_cast<RTR0MEMOBJ *>(
            RTMemAllocZ(sizeof(RTR0MEMOBJ) * pDevExt->cMaxBalloonChunks));
    return pDevExt->paBalloonMemObj != nullptr;
}

/** Tells the host about one chunk's 256 pages, given (inflate) or taken back. */
int quilBalloonSend(VMMDevReqBalloonChange *pReq, RTR0MEMOBJ hMemObj, bool fInflate) noexcept
{
    uint64_t *paPages = VMMDevBalloonPages(pReq);
    for (uint32_t iPage = 0; iPage < kBalloonChunkPages; iPage++)
        paPages[iPage] = RTR0MemObjGetPagePhysAddr(hMemObj, iPage);
    pReq->cPages = kBalloonChunkPages;
    pReq->fInflate = fInflate ? 1 : 0;
    pReq->header.size = kBalloonChangeSize;
    return QuglGRPerform(&pReq->header);
}

int quilBalloonInflate(VMMDevReqBalloonChange *pReq, RTR0MEMOBJ hMemObj) noexcept
{
    int rc = quilBalloonSend(pReq, hMemObj, true);
    if (RT_FAILURE(rc))
        quilGuestLogRel("quilGuestBalloonInflate: QuglGRPerform failed. rc=%Rrc\n", rc);
    return rc;
}

/** Takes the chunk back from the host and frees it; the entry is cleared only when both worked. */
int quilBalloonDeflate(QUILGUESTDEVEXT *pDevExt, VMMDevReqBalloonChange *pReq, uint32_t iChunk) noexcept
{
    RTR0MEMOBJ &hMemObj = pDevExt->paBalloonMemObj[iChunk];
    int rc = quilBalloonSend(pReq, hMemObj, false);
    if (RT_FAILURE(rc))
    {
        quilGuestLogRel("quilGuestBalloonDeflate: QuglGRPerform failed. rc=%Rrc\n", rc);
        return rc;
    }
    rc = RTR0MemObjFree(hMemObj, true);
    if (RT_FAILURE(rc))
    {
        quilGuestLogRel("quilGuestBalloonDeflate: RTR0MemObjFree(%p,true) -> %Rrc; this is *BAD*!\n", hMemObj, rc);
        return rc;
    }
    hMemObj = NIL_RTR0MEMOBJ;
    pDevExt->cBalloonChunks--;
    return VINF_SUCCESS;
}

VMMDevReqBalloonChange *quilBalloonAllocReq(int *prc) noexcept
{
    VMMDevReqHeader *pHdr = nullptr;
    *prc = QuglGRAlloc(&pHdr, kBalloonChangeSize, VMMREQ_BALLOON_CHANGE);
    return RT_SUCCESS(*prc) ? reinterpret_cast<VMMDevReqBalloonChange *>(pHdr) : nullptr;
}

/** Brings the balloon to cTarget chunks with chunks the driver allocates. */
int quilBalloonSetSizeKernel(QUILGUESTDEVEXT *pDevExt, uint32_t cTarget, bool *pfHandleInR3) noexcept
{
    int rc = VINF_SUCCESS;
    if (pDevExt->fBalloonUseKernelAPI)
    {
        if (cTarget > pDevExt->cMaxBalloonChunks)
        {
            quilGuestLogRel("quilGuestSetBalloonSizeKernel: illegal balloon size %u (max=%u)\n", cTarget,
                            pDevExt->cMaxBalloonChunks);
            return VERR_INVALID_PARAMETER;
        }
        if (cTarget == pDevExt->cBalloonChunks)
            return VINF_SUCCESS;
        if (cTarget > pDevExt->cBalloonChunks && !quilBalloonEnsureArray(pDevExt))
        {
            quilGuestLogRel("QuilGuestSetBalloonSizeKernel: no memory for paMemObj!\n");
            return VERR_NO_MEMORY;
        }
        VMMDevReqBalloonChange *pReq = quilBalloonAllocReq(&rc);
        if (!pReq)
            return rc;
        while (RT_SUCCESS(rc) && pDevExt->cBalloonChunks < cTarget)
        {
            RTR0MEMOBJ &hMemObj = pDevExt->paBalloonMemObj[pDevExt->cBalloonChunks];
            rc = RTR0MemObjAllocPhysNCTag(&hMemObj, kBalloonChunkSize, NIL_RTHCPHYS, "QuilGuestBalloon");
            if (rc == VERR_NOT_SUPPORTED)
            {
                // The kernel gives no physical pages: from now on user mode supplies the chunks.
                hMemObj = NIL_RTR0MEMOBJ;
                pDevExt->fBalloonUseKernelAPI = false;
                rc = VINF_SUCCESS;
                break;
            }
            if (RT_FAILURE(rc))
            {
                hMemObj = NIL_RTR0MEMOBJ;
                break;
            }
            rc = quilBalloonInflate(pReq, hMemObj);
            if (RT_FAILURE(rc))
            {
                RTR0MemObjFree(hMemObj, true);
                hMemObj = NIL_RTR0MEMOBJ;
                break;
            }
            pDevExt->cBalloonChunks++;
        }
        while (RT_SUCCESS(rc) && pDevExt->cBalloonChunks > cTarget)
            rc = quilBalloonDeflate(pDevExt, pReq, pDevExt->cBalloonChunks - 1);
        QuglGRFree(&pReq->header);
    }
    *pfHandleInR3 = !pDevExt->fBalloonUseKernelAPI;
    return rc;
}

/** Gives the host (or takes back) one chunk of the calling process. */
int quilBalloonSetSizeFromUser(QUILGUESTDEVEXT *pDevExt, RTR3PTR R3Chunk, bool fInflate) noexcept
{
    if (fInflate)
    {
        if (!pDevExt->cMaxBalloonChunks || pDevExt->cBalloonChunks >= pDevExt->cMaxBalloonChunks)
        {
            quilGuestLogRel("quilGuestSetBalloonSize: cannot inflate balloon, already have %u chunks (max=%u)\n",
                            pDevExt->cBalloonChunks, pDevExt->cMaxBalloonChunks);
            return VERR_INVALID_PARAMETER;
        }
        if (!quilBalloonEnsureArray(pDevExt))
        {
            quilGuestLogRel("QuilGuestSetBalloonSizeFromUser: no memory for paMemObj!\n");
            return VERR_NO_MEMORY;
        }
    }
    else if (!pDevExt->cBalloonChunks)
        return VERR_INVALID_PARAMETER;

    RTR0MEMOBJ *pEntry = nullptr;
    for (uint32_t i = 0; pDevExt->paBalloonMemObj && i < pDevExt->cMaxBalloonChunks; i++)
    {
        RTR0MEMOBJ hMemObj = pDevExt->paBalloonMemObj[i];
        if (fInflate && hMemObj == NIL_RTR0MEMOBJ && !pEntry)
            pEntry = &pDevExt->paBalloonMemObj[i];
        else if (hMemObj != NIL_RTR0MEMOBJ && RTR0MemObjAddressR3(hMemObj) == R3Chunk)
        {
            if (fInflate)
                return VERR_ALREADY_EXISTS;
            pEntry = &pDevExt->paBalloonMemObj[i];
            break;
        }
    }
    if (!pEntry)
        return fInflate ? VERR_NO_MEMORY : VERR_NOT_FOUND;

    int rc = VINF_SUCCESS;
    VMMDevReqBalloonChange *pReq = quilBalloonAllocReq(&rc);
    if (!pReq)
        return rc;
    if (!fInflate)
        rc = quilBalloonDeflate(pDevExt, pReq, uint32_t(pEntry - pDevExt->paBalloonMemObj));
    else
    {
        rc = RTR0MemObjLockUserTag(pEntry, R3Chunk, kBalloonChunkSize, RTMEMPROT_READ | RTMEMPROT_WRITE,
                                   NIL_RTR0PROCESS, "QuilGuestBalloon");
        if (RT_SUCCESS(rc))
        {
            rc = quilBalloonInflate(pReq, *pEntry);
            if (RT_SUCCESS(rc))
                pDevExt->cBalloonChunks++;
            else
            {
                RTR0MemObjFree(*pEntry, true);
                *pEntry = NIL_RTR0MEMOBJ;
            }
        }
        else
            *pEntry = NIL_RTR0MEMOBJ;
    }
    QuglGRFree(&pReq->header);
    return rc;
}

} // namespace

int quilGuestIOCtlCheckMemoryBalloon(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession, void *pvData,
                                     size_t *pcbDataReturned) noexcept
{
    auto *pInfo = static_cast<QuilGuestCheckBalloonInfo *>(pvData);
    RTSemFastMutexRequest(pDevExt->MemBalloonMtx);
    int rc = quilBalloonClaim(pDevExt, pSession);
    if (RT_SUCCESS(rc))
    {
        VMMDevReqHeader *pHdr = nullptr;
        rc = QuglGRAlloc(&pHdr, sizeof(VMMDevReqBalloonQuery), VMMREQ_BALLOON_QUERY);
        if (RT_SUCCESS(rc))
        {
            auto *pReq = reinterpret_cast<VMMDevReqBalloonQuery *>(pHdr);
            pReq->uEventAck = VMMDEV_EVENT_BALLOON_SIZE;
            rc = QuglGRPerform(pHdr);
            if (RT_SUCCESS(rc))
            {
                pDevExt->cMaxBalloonChunks = pReq->cGuestChunks;
                memset(pInfo, 0, sizeof(*pInfo));
                pInfo->cBalloonChunks = pReq->cWantedChunks;
                bool fHandleInR3 = false;
                rc = quilBalloonSetSizeKernel(pDevExt, pReq->cWantedChunks, &fHandleInR3);
                pInfo->fHandleInR3 = fHandleInR3 ? 1 : 0;
                // Short of memory the balloon stays smaller than wanted; the host asks again.
                if (rc == VERR_NO_PHYS_MEMORY || rc == VERR_NO_CONT_MEMORY || rc == VERR_NO_MEMORY)
                    rc = VINF_SUCCESS;
                *pcbDataReturned = sizeof(*pInfo);
            }
            else
                quilGuestLogRel("QuilGuestCommonIOCtl: CHECK_MEMORY_BALLOON: QuglGRPerform failed. rc=%Rrc\n", rc);
            QuglGRFree(pHdr);
        }
    }
    RTSemFastMutexRelease(pDevExt->MemBalloonMtx);
    return rc;
}

int quilGuestIOCtlChangeMemoryBalloon(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession, void *pvData,
                                      size_t *pcbDataReturned) noexcept
{
    auto const *pInfo = static_cast<const QuilGuestChangeBalloonInfo *>(pvData);
    RTSemFastMutexRequest(pDevExt->MemBalloonMtx);
    int rc = pDevExt->fBalloonUseKernelAPI ? VERR_PERMISSION_DENIED : quilBalloonClaim(pDevExt, pSession);
    if (RT_SUCCESS(rc))
        rc = quilBalloonSetSizeFromUser(pDevExt, RTR3PTR(pInfo->u64ChunkAddr), pInfo->fInflate != 0);
    RTSemFastMutexRelease(pDevExt->MemBalloonMtx);
    if (RT_SUCCESS(rc))
        *pcbDataReturned = 0;
    return rc;
}

void quilGuestCloseMemBalloon(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession) noexcept
{
    if (pDevExt->MemBalloonMtx == NIL_RTSEMFASTMUTEX)
        return;
    RTSemFastMutexRequest(pDevExt->MemBalloonMtx);
    if (pSession == nullptr || pDevExt->pBalloonOwner == pSession)
    {
        if (pDevExt->paBalloonMemObj)
        {
            int rc = VINF_SUCCESS;
            VMMDevReqBalloonChange *pReq = quilBalloonAllocReq(&rc);
            if (!pReq)
                quilGuestLogRel("quilGuestCloseMemBalloon: Failed to allocate VMMDev request buffer (rc=%Rrc).  "
                                "Will leak %u chunks.\n", rc, pDevExt->cBalloonChunks);
            for (uint32_t i = pDevExt->cMaxBalloonChunks; pReq && i-- > 0;)
            {
                if (pDevExt->paBalloonMemObj[i] == NIL_RTR0MEMOBJ)
                    continue;
                rc = quilBalloonDeflate(pDevExt, pReq, i);
                if (RT_FAILURE(rc))
                {
                    quilGuestLogRel("quilGuestCloseMemBalloon: Deflate failed with rc=%Rrc.  Will leak %u chunks.\n",
                                    rc, pDevExt->cBalloonChunks);
                    break;
                }
            }
            if (pReq)
                QuglGRFree(&pReq->header);
            RTMemFree(pDevExt->paBalloonMemObj);
            pDevExt->paBalloonMemObj = nullptr;
        }
        pDevExt->pBalloonOwner = nullptr;
    }
    RTSemFastMutexRelease(pDevExt->MemBalloonMtx);
}
