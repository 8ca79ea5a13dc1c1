// The legacy acceleration ring: switching it on and off, the host flags, fetching update
// records and turning them into framebuffer updates on every refresh.
//
// The ring lies in guest memory and the guest writes it while the host reads. The host keeps
// its own data offset and first-record index (and writes them back only for the guest to
// see), reads the guest's free index modulo 64 and each record size once into a local,
// refuses a size that does not fit the data area, and copies a record header before using it;
// so nothing the guest writes can make the host read outside the ring.
#include "display-internal.h"

#include <client/console.h>
#include <client/vmmdev.h>

#include "../console-log.h"

#include <glue/auto-lock.h>

#include <vmm/pdmvmmdev.h>

#include <rt/err.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Sequentially consistent store for words that the guest reads at the same time; volatile alone
// would give neither atomicity nor ordering between processors.
void qlvaStore(volatile uint32_t *pu32, uint32_t u32)
{
    __atomic_store_n(pu32, u32, __ATOMIC_SEQ_CST);
}

// Counterpart of qlvaStore. A caller that needs the value twice must keep it in a local, because a
// second load may return something else.
uint32_t qlvaLoad(const volatile uint32_t *pu32)
{
    return __atomic_load_n(pu32, __ATOMIC_SEQ_CST);
}

} // namespace

// Takes mQLVALock and leaves the work to videoAccelEnable, which does not take that lock itself.
int Display::VideoAccelEnable(bool fEnable, QLVAMemory *pQlvaMemory)
{
    std::lock_guard<std::recursive_mutex> guard(mQLVALock);
    return videoAccelEnable(fEnable, pQlvaMemory);
}

void Display::VideoAccelFlush()
{
    std::lock_guard<std::recursive_mutex> guard(mQLVALock);
    videoAccelFlush();
}

// Publishes the current state to the ring, if there is one, and then marks the change in the event
// word of each screen that has one. It reads mpQlvaMemory, mfVideoAccelEnabled and
// mfVideoAccelQRDP, so these must be up to date before the call.
void Display::qlvaSetHostFlags()
{
    if (mpQlvaMemory)
    {
        uint32_t fu32HostEvents = QLVA_HOST_EVENTS_OFF;
        if (mfVideoAccelEnabled)
        {
            fu32HostEvents = QLVA_HOST_EVENTS_ON;
            if (mfVideoAccelQRDP)
            {
                fu32HostEvents = QLVA_HOST_EVENTS_ORDERS;
                // Stored before fu32HostEvents, so a guest that sees the ORDERS value also finds
                // the mask that goes with it.
                qlvaStore(&mpQlvaMemory->fu32SupportedOrders, mfu32SupportedOrders);
            }
        }
        qlvaStore(&mpQlvaMemory->fu32HostEvents, fu32HostEvents);
    }
    // Done without a ring too. The OR keeps the other bits of the word as they are.
    for (unsigned uScreenId = 0; uScreenId < mcMonitors; uScreenId++)
        if (volatile uint32_t *pHostEvents = maFramebuffers[uScreenId].pHostEvents)
            __atomic_fetch_or(pHostEvents, QLVA_SCREEN_F_HOST_EVENTS_CHANGED, __ATOMIC_SEQ_CST);
}

void Display::qlvaSwitchOff(bool fFlush)
{
    if (fFlush)
        videoAccelFlush();
    // Tested after the flush, not before: a flush that fails runs this method again with fFlush
    // false, and that inner call has already cleared mpQlvaMemory.
    if (mpQlvaMemory)
        __atomic_fetch_and(&mpQlvaMemory->fu32HostEvents, ~QLVA_F_HOST_EVENTS_ACCEL, __ATOMIC_SEQ_CST);
    qlvaForgetRing(false);
    quilcLogRel("QLVA: Disabled.\n");
}

// Clears the ring state, has the display redrawn and tells the device. fEnabled is not stored,
// only handed to pfnQLVAChange, which is why videoAccelEnable can pass true while the old state is
// being cleared for a new ring.
void Display::qlvaForgetRing(bool fEnabled)
{
    mpQlvaMemory = nullptr;
    mfVideoAccelEnabled = false;
    PDMIDISPLAYPORT *pPort = nullptr;
    {
        // The object lock covers only the reading of the pointer; the port is called after it has
        // been released.
        util::AutoWriteLock alock(this);
        pPort = mpDrv ? mpDrv->pUpPort : nullptr;
    }
    // A full redraw makes up for updates that were still in the ring. It is left out while screen
    // 0 is being resized.
    if (pPort && maFramebuffers[0].u32ResizeStatus == ResizeStatus_Void)
        pPort->pfnUpdateDisplayAll(pPort);
    if (VMMDev *pVMMDev = parent() ? parent()->getVMMDev() : nullptr)
        if (PDMIVMMDEVPORT *pVMMDevPort = pVMMDev->getVMMDevPort())
            pVMMDevPort->pfnQLVAChange(pVMMDevPort, fEnabled);
}

int Display::videoAccelEnable(bool fEnable, QLVAMemory *pQlvaMemory)
{
    if (!mfMachineRunning)
    {
        // Carried out by the first refresh once the machine runs; a disable needs nothing then.
        if (fEnable)
        {
            mfPendingVideoAccelEnable = true;
            mpPendingQlvaMemory = pQlvaMemory;
        }
        return VINF_SUCCESS;
    }
    // Enabling again with the same memory is a no-op, but with different memory it goes on and
    // moves to the new ring.
    if (fEnable == mfVideoAccelEnabled && (!fEnable || pQlvaMemory == mpQlvaMemory))
        return VINF_SUCCESS;
    // Enabling with a null pointer counts as disabling.
    if (!fEnable || !pQlvaMemory)
    {
        if (mfVideoAccelEnabled)
            qlvaSwitchOff(true);
        return VINF_SUCCESS;
    }

    // Moving to another ring: what the old one still holds is shown first, because qlvaForgetRing
    // drops the pointer to it.
    if (mfVideoAccelEnabled)
        videoAccelFlush();
    qlvaForgetRing(true);

    mpQlvaMemory = pQlvaMemory;
    mfVideoAccelEnabled = true;
    // Needs both assignments above; with mfVideoAccelEnabled still false it would publish the OFF
    // value.
    qlvaSetHostFlags();
    qlvaStore(&pQlvaMemory->off32Data, 0);
    qlvaStore(&pQlvaMemory->off32Free, 0);
    for (volatile uint32_t &rRecord : pQlvaMemory->aRecords)
        qlvaStore(&rRecord, 0);
    qlvaStore(&pQlvaMemory->indexRecordFirst, 0);
    qlvaStore(&pQlvaMemory->indexRecordFree, 0);
    // The host's own positions must start at zero together with the shared ones, or the first
    // fetch would read from where the old ring stood.
    mu32QlvaDataOffset = 0;
    mu32QlvaFirstRecord = 0;
    // A half-collected record belongs to the old ring and must not be joined to bytes from the new
    // one.
    delete[] mpu8QlvaPartial;
    mpu8QlvaPartial = nullptr;
    mcbQlvaPartial = 0;
    // Drops an earlier disable request, which would otherwise switch the new ring off at the next
    // refresh.
    mfu32PendingVideoAccelDisable = 0;
    quilcLogRel("QLVA: Enabled.\n");
    return VINF_SUCCESS;
}

// Counts the users of the feature: the first one switches it on and the last one switches it off.
// Going from 1 to 2 or from 2 back to 1 changes nothing, since mfVideoAccelQRDP is already set.
void Display::VideoAccelQRDP(bool fEnable)
{
    std::lock_guard<std::recursive_mutex> guard(mQLVALock);
    int32_t const cRefs = fEnable ? ++mcVideoAccelQRDPRefs : --mcVideoAccelQRDPRefs;
    if (cRefs == 1 && !mfVideoAccelQRDP)
    {
        mfVideoAccelQRDP = true;
        mfu32SupportedOrders = 0xFFFFFFFF;
        qlvaSetHostFlags();
        // qlvaSetHostFlags does not touch pQLVAHostFlags of the screens; this counter makes a
        // later qlvaUpdateBegin rewrite them.
        ++mu32UpdateQLVAFlags;
        quilcLogRel("QLVA: QRDP acceleration has been requested.\n");
    }
    else if (cRefs == 0)
    {
        mfVideoAccelQRDP = false;
        mfu32SupportedOrders = 0;
        qlvaSetHostFlags();
        ++mu32UpdateQLVAFlags;
        quilcLogRel("QLVA: QRDP acceleration has been disabled.\n");
    }
}

// Copies the next cbDst bytes out of the ring and moves the data offset past them. When it returns
// false, nothing has been read or moved.
bool Display::qlvaReadRing(uint8_t *pu8Dst, uint32_t cbDst)
{
    // A read this large could not come out of the ring in one piece.
    if (cbDst >= QLVA_RING_BUFFER_SIZE)
        return false;
    uint32_t const off = mu32QlvaDataOffset;
    // The offset is kept below the ring size by the modulo further down, so the subtraction cannot
    // wrap. If the ring had 1000 bytes, offset 900 and cbDst 150 would give 100 bytes here, 50
    // from the start of the ring and a new offset of 50.
    uint32_t const cbFirst = std::min(cbDst, QLVA_RING_BUFFER_SIZE - off);
    std::memcpy(pu8Dst, mpQlvaMemory->au8RingBuffer + off, cbFirst);
    if (cbDst > cbFirst)
        std::memcpy(pu8Dst + cbFirst, mpQlvaMemory->au8RingBuffer, cbDst - cbFirst);
    mu32QlvaDataOffset = (off + cbDst) % QLVA_RING_BUFFER_SIZE;
    qlvaStore(&mpQlvaMemory->off32Data, mu32QlvaDataOffset);
    return true;
}

/** Grows the partial buffer to cbRecord and reads the new bytes; false (buffer dropped) on failure. */
static bool qlvaGrowPartial(uint8_t *&rpu8Partial, uint32_t &rcbPartial, uint32_t cbRecord)
{
    auto *pu8New = new (std::nothrow) uint8_t[cbRecord];
    if (pu8New && rcbPartial)
        std::memcpy(pu8New, rpu8Partial, rcbPartial);
    // The old buffer is freed even when the allocation failed, so the caller must not count on the
    // collected bytes then. On success rcbPartial keeps its old value and the caller updates it
    // once the new bytes are in.
    delete[] rpu8Partial;
    rpu8Partial = pu8New;
    if (!pu8New)
        rcbPartial = 0;
    return pu8New != nullptr;
}

// Returns 1 with a record, 0 when none is complete yet, or a negative status. A returned record
// must be given back through qlvaReleaseCmd with the same pfCopy value.
int Display::qlvaFetchCmd(uint8_t **ppHdr, uint32_t *pcbCmd, bool *pfCopy)
{
    QLVAMemory *pMem = mpQlvaMemory;
    // The modulo keeps a wild guest index inside aRecords: 70 becomes 6.
    uint32_t const indexFree = qlvaLoad(&pMem->indexRecordFree) % QLVA_MAX_RECORDS;
    uint32_t const indexFirst = mu32QlvaFirstRecord;
    if (indexFirst == indexFree)
        return 0;

    // One word holds both the size and the partial flag, so a single load gives a matching pair.
    uint32_t const u32Record = qlvaLoad(&pMem->aRecords[indexFirst]);
    uint32_t const cbRecord = u32Record & ~QLVA_F_RECORD_PARTIAL;
    bool const fPartial = (u32Record & QLVA_F_RECORD_PARTIAL) != 0;
    if (cbRecord >= QLVA_RING_BUFFER_SIZE)
        return VERR_TOO_MUCH_DATA;

    // Called only when a record is used up. A partial record keeps its index, so the next fetch
    // looks at the same entry again. Index 63 is followed by 0.
    auto advance = [&]() {
        mu32QlvaFirstRecord = (indexFirst + 1) % QLVA_MAX_RECORDS;
        qlvaStore(&pMem->indexRecordFirst, mu32QlvaFirstRecord);
    };

    // Collection of a large record is under way, and the current entry is the one being collected.
    if (mcbQlvaPartial)
    {
        // Only the growth is read: with 5000 bytes collected and a record size of 7000, 2000 bytes
        // are appended at position 5000.
        if (cbRecord > mcbQlvaPartial)
        {
            uint32_t const cbOld = mcbQlvaPartial;
            if (!qlvaGrowPartial(mpu8QlvaPartial, mcbQlvaPartial, cbRecord)
                || !qlvaReadRing(mpu8QlvaPartial + cbOld, cbRecord - cbOld))
            {
                delete[] mpu8QlvaPartial;
                mpu8QlvaPartial = nullptr;
                mcbQlvaPartial = 0;
                return VERR_NO_MEMORY;
            }
            mcbQlvaPartial = cbRecord;
        }
        if (fPartial)
            return 0;
        *ppHdr = mpu8QlvaPartial;
        *pcbCmd = mcbQlvaPartial;
        *pfCopy = true;
        // The buffer now belongs to the caller. The member must be cleared, or the next
        // qlvaGrowPartial would free memory the caller still uses.
        mpu8QlvaPartial = nullptr;
        mcbQlvaPartial = 0;
        advance();
        return 1;
    }

    if (fPartial)
    {
        // Only a record that nearly fills the ring is collected; smaller ones wait until complete.
        if (cbRecord >= QLVA_RING_BUFFER_SIZE - QLVA_RING_BUFFER_THRESHOLD)
        {
            if (!qlvaGrowPartial(mpu8QlvaPartial, mcbQlvaPartial, cbRecord) || !qlvaReadRing(mpu8QlvaPartial, cbRecord))
            {
                delete[] mpu8QlvaPartial;
                mpu8QlvaPartial = nullptr;
                mcbQlvaPartial = 0;
                return VERR_NO_MEMORY;
            }
            mcbQlvaPartial = cbRecord;
        }
        return 0;
    }

    // An empty record takes up an index but no data, so the data offset stays. The caller gets a
    // null pointer with size 0 and must check the size first.
    if (cbRecord == 0)
    {
        *ppHdr = nullptr;
        *pcbCmd = 0;
        *pfCopy = false;
        advance();
        return 1;
    }

    uint32_t const off = mu32QlvaDataOffset;
    // A record in one piece is handed out in place, without a copy. One that ends exactly at the
    // end of the ring still counts, and the modulo then takes the offset to 0.
    if (off + cbRecord <= QLVA_RING_BUFFER_SIZE)
    {
        *ppHdr = pMem->au8RingBuffer + off;
        *pcbCmd = cbRecord;
        *pfCopy = false;
        mu32QlvaDataOffset = (off + cbRecord) % QLVA_RING_BUFFER_SIZE;
        qlvaStore(&pMem->off32Data, mu32QlvaDataOffset);
        advance();
        return 1;
    }

    // The record wraps around the end of the ring, so it is joined in a buffer that the caller
    // frees through qlvaReleaseCmd.
    auto *pu8Copy = new (std::nothrow) uint8_t[cbRecord];
    if (!pu8Copy)
    {
        mu32QlvaDataOffset = (off + cbRecord) % QLVA_RING_BUFFER_SIZE;
        qlvaStore(&pMem->off32Data, mu32QlvaDataOffset);
        return VERR_NO_MEMORY;
    }
    // The result needs no check: it is false only for sizes that were refused above.
    qlvaReadRing(pu8Copy, cbRecord);
    *ppHdr = pu8Copy;
    *pcbCmd = cbRecord;
    *pfCopy = true;
    advance();
    return 1;
}

void Display::qlvaReleaseCmd(uint8_t *pHdr, bool fCopy)
{
    if (fCopy)
        delete[] pHdr;
}

void Display::videoAccelDisableAfterError()
{
    // As a disable request, but without flushing the ring that just failed.
    qlvaSwitchOff(false);
}

void Display::videoAccelFlush()
{
    if (!mfVideoAccelEnabled || !mpQlvaMemory)
        return;
    if (mu32QlvaFirstRecord == qlvaLoad(&mpQlvaMemory->indexRecordFree) % QLVA_MAX_RECORDS && !mcbQlvaPartial)
        return;

    // An xRight of 0 marks an empty box in the code below, so the boxes of the last flush must be
    // cleared first.
    for (unsigned uScreenId = 0; uScreenId < mcMonitors; uScreenId++)
        maFramebuffers[uScreenId].RectVisibleRegion = {};

    PDMIDISPLAYPORT *pPort = nullptr;
    {
        util::AutoWriteLock alock(this);
        pPort = mpDrv ? mpDrv->pUpPort : nullptr;
    }

    for (;;)
    {
        uint8_t *pHdr = nullptr;
        uint32_t cbCmd = 0;
        bool fCopy = false;
        int const rc = qlvaFetchCmd(&pHdr, &cbCmd, &fCopy);
        if (rc < 0)
        {
            quilcLogRel("QLVA: Flush failed (%Rrc), acceleration switched off.\n", rc);
            // The return skips the per-screen pass below; the full redraw in qlvaForgetRing takes
            // its place.
            videoAccelDisableAfterError();
            return;
        }
        if (rc == 0)
            break;
        // Records shorter than a header, empty ones included, are released without being drawn.
        if (cbCmd >= sizeof(QLVACMDHDR))
        {
            QLVACMDHDR hdr;
            std::memcpy(&hdr, pHdr, sizeof(hdr)); // the guest may change its copy meanwhile
            int32_t x = hdr.x, y = hdr.y, w = hdr.w, h = hdr.h;
            unsigned const uScreenId = mapCoordsToScreen(&x, &y, &w, &h);
            DISPLAYFBINFO &rFb = maFramebuffers[uScreenId];
            if (rFb.u32ResizeStatus == ResizeStatus_Void && w != 0 && h != 0)
            {
                auto &rDirty = rFb.RectVisibleRegion;
                if (rDirty.xRight == 0)
                    rDirty = {x, x + w, y, y + h};
                else
                {
                    rDirty.xLeft = std::min(rDirty.xLeft, x);
                    rDirty.yTop = std::min(rDirty.yTop, y);
                    rDirty.xRight = std::max(rDirty.xRight, x + w);
                    rDirty.yBottom = std::max(rDirty.yBottom, y + h);
                }
                // Screens in the default format are updated record by record. For the others only
                // the box grows here, and they are updated once after the loop.
                if (rFb.fDefaultFormat)
                {
                    if (pPort)
                        pPort->pfnUpdateDisplayRect(pPort, x, y, uint32_t(w), uint32_t(h));
                    // Takes the desktop position from the header, not the mapped x and y, but the
                    // mapped size.
                    handleDisplayUpdateLegacy(hdr.x, hdr.y, w, h);
                }
            }
            // The record with screen coordinates goes to the remote display glue once it has a server.
        }
        qlvaReleaseCmd(pHdr, fCopy);
    }

    for (unsigned uScreenId = 0; uScreenId < mcMonitors; uScreenId++)
    {
        DISPLAYFBINFO &rFb = maFramebuffers[uScreenId];
        auto const &rDirty = rFb.RectVisibleRegion;
        if (!rFb.pFramebuffer || rFb.u32ResizeStatus != ResizeStatus_Void || rFb.fDefaultFormat || rDirty.xRight == 0)
            continue;
        int32_t const w = rDirty.xRight - rDirty.xLeft, h = rDirty.yBottom - rDirty.yTop;
        if (pPort)
            pPort->pfnUpdateDisplayRect(pPort, rDirty.xLeft, rDirty.yTop, uint32_t(w), uint32_t(h));
        // The box is relative to its screen, so the origin is added back: 10 on a screen that
        // starts at 1024 becomes 1034.
        handleDisplayUpdateLegacy(rFb.xOrigin + rDirty.xLeft, rFb.yOrigin + rDirty.yTop, w, h);
    }
}

// Returns VINF_SUCCESS when the ring was in use and has been flushed, VINF_TRY_AGAIN while an
// enable request was pending, and VWRN_INVALID_STATE when acceleration is off. A pending disable
// is handled before a pending enable.
int Display::videoAccelRefreshProcess()
{
    uint32_t uExpected = 1;
    // Tests and clears the request in one atomic step, so a request is acted on once and one made
    // right afterwards is not lost.
    if (mfu32PendingVideoAccelDisable.compare_exchange_strong(uExpected, 0))
    {
        if (mfVideoAccelEnabled)
            qlvaSwitchOff(true);
        return VWRN_INVALID_STATE;
    }
    if (mfPendingVideoAccelEnable)
    {
        // Until the machine runs, the request stays pending; videoAccelEnable would only store it
        // again.
        if (mfMachineRunning)
        {
            videoAccelEnable(true, mpPendingQlvaMemory);
            mfPendingVideoAccelEnable = false;
            mpPendingQlvaMemory = nullptr;
        }
        return VINF_TRY_AGAIN;
    }
    if (mfVideoAccelEnabled)
    {
        videoAccelFlush();
        return VINF_SUCCESS;
    }
    return VWRN_INVALID_STATE;
}
