// The older-model miniport's control requests: modes, palette, pointer, video memory mappings,
// children and dual view, and its own requests for the display driver (channel information and
// host command callbacks, the video port's services, the display's offset, per-display host
// channels, the ring in integration-device memory and the visible region).
#include "QuilVideoMp.h"

#include <quilvideo/QuilVideoDisplay.h>

#include <qugl/QuglIdc.h>
#include <qugl/QuglReq.h>

#include <QuilDev/RequestHeader.h>
#include <QuilDev/Requests.h>
#include <QuilDev/VideoPorts.h>

#include <rt/err.h>

#include <atomic>
#include <cstring>

/** Which displays take host commands of one channel, and their queued commands. */
struct QuilVideoHostChannel
{
    // Channel state shared by the displays; its host context is what the handler below completes
    // commands on.
    QuilHGSMICommon *pCommon;
    QuilVideoDevExt *pPrimary;
    // Number of entries really allocated in aDisplays. Each display index is checked against it
    // before the array is touched.
    uint32_t cDisplays;
    uint8_t abPad[12];
    // Declared with one entry but allocated with cDisplays entries, so sizeof of the struct is not
    // the size of the record.
    struct
    {
        void *pvListHead;   ///< newest first
        uint8_t fRegistered;
        uint8_t abPad[7];
    } aDisplays[1];
};
// enableHostChannel sizes the record as this offset plus a literal 16 bytes per display, so a
// change to the layout has to stop the build here.
static_assert(offsetof(QuilVideoHostChannel, aDisplays) == 32 && sizeof(QuilVideoHostChannel::aDisplays[0]) == 16);

namespace {

constexpr ULONG kChannelTag = 0x48564C51;   // "QLVH" in memory order
// Reported as both the largest width and the largest height in the pointer capabilities.
constexpr uint32_t kMaxPointerSize = 64;

// One request together with the extension of the display it was sent to. The typed accessors only
// cast; sizes and null buffers are checked in quilStartIO before a handler from the table runs.
struct Request
{
    QuilVideoDevExt *pExt;
    PVIDEO_REQUEST_PACKET pPacket;
    ULONG cbIn() const { return pPacket->InputBufferLength; }
    ULONG cbOut() const { return pPacket->OutputBufferLength; }
    template <typename T = uint8_t>
    T *in() const { return static_cast<T *>(pPacket->InputBuffer); }
    template <typename T = uint8_t>
    T *out() const { return static_cast<T *>(pPacket->OutputBuffer); }
};

// The video port takes the port number itself in the form of a pointer, hence the widening through
// uintptr_t.
void writePortU8(uint16_t uPort, uint8_t u8)
{
    VideoPortWritePortUchar(reinterpret_cast<PUCHAR>(uintptr_t(uPort)), u8);
}

// Records the chosen table entry as the display's current mode. Mapping, pointer scaling and the
// mode queries work from these fields afterwards.
VP_STATUS setMode(const Request &r)
{
    // The two top bits of a mode number are request flags, not part of the index: 0x80000003
    // selects mode 3.
    uint32_t const iMode = *r.in<uint32_t>() & 0x3FFFFFFF;
    // Mode numbers start at 1, so 0 is refused here. This also keeps iMode - 1 below from
    // wrapping.
    if (!iMode || iMode > quilGetModeCount())
        return ERROR_INVALID_PARAMETER;
    const VIDEO_MODE_INFORMATION *pMode = quilGetModeEntry(iMode - 1);
    QuilVideoDevExt *pExt = r.pExt;
    pExt->CurrentMode = iMode;
    pExt->CurrentModeWidth = pMode->VisScreenWidth;
    pExt->CurrentModeHeight = pMode->VisScreenHeight;
    pExt->CurrentModeBPP = pMode->BitsPerPlane;
    // Only display 0 is programmed through the mode registers; for the others the mode is just
    // recorded in their extension.
    if (!pExt->iDevice)
        QuilVideoSetModeRegisters(uint16_t(pMode->VisScreenWidth), uint16_t(pMode->VisScreenHeight),
                                  uint16_t(pMode->VisScreenWidth), uint16_t(pMode->BitsPerPlane), 0, 0, 0);
    return NO_ERROR;
}

VP_STATUS setColorRegisters(const Request &r)
{
    if (r.cbIn() < 8)
        return ERROR_INSUFFICIENT_BUFFER;
    // The caller may rewrite its request during the call: the count and the first entry are
    // read once, and so is each colour.
    uint16_t au16[2];
    memcpy(au16, r.in(), sizeof(au16));   // the count, then the first entry
    uint32_t const cEntries = au16[0], iFirst = au16[1];
    // A count of 2 needs at least 16 bytes of input, of which the loop reads the first 12. The
    // count comes from 16 bits, so the sum cannot wrap.
    if (r.cbIn() < 8u + 4u * cEntries)
        return ERROR_INSUFFICIENT_BUFFER;
    // The palette has 256 entries: first 250 with count 10 gives 260 and is refused. A count of 0
    // passes and writes nothing.
    if (iFirst + cEntries > 256)
        return ERROR_INVALID_PARAMETER;
    for (uint32_t j = 0; j < cEntries; j++)
    {
        uint8_t abColour[4];
        memcpy(abColour, r.in() + 4 + 4 * j, sizeof(abColour));   // red, green, blue, unused
        // The palette hardware expects the entry index first and then exactly three data writes in
        // the order red, green, blue. Changing the order would shift the components.
        writePortU8(0x3C8, uint8_t(iFirst + j));
        writePortU8(0x3C9, abColour[0]);
        writePortU8(0x3C9, abColour[1]);
        writePortU8(0x3C9, abColour[2]);
    }
    return NO_ERROR;
}

// Null when the channel is off; the pointer handlers turn that into ERROR_INVALID_FUNCTION.
HGSMIGuestContext *guestCtx(QuilVideoDevExt *pExt)
{
    return quilHGSMIEnabled(pExt) ? &quilCommon(pExt)->guestCtx : nullptr;
}

// Switches pointer visibility at the host, but only on a change. The state is kept in the primary,
// so all displays share one pointer state.
VP_STATUS showPointer(QuilVideoDevExt *pExt, bool fShow)
{
    QuilVideoDevExt *pPrimary = pExt->pPrimary;
    // Hidden and asked to hide, or shown and asked to show, means there is nothing to send.
    // Pointer moves also come through here, so this spares a host call on each move.
    if (pPrimary->u.fMouseHidden != fShow)
        return NO_ERROR;
    HGSMIGuestContext *pCtx = guestCtx(pExt);
    // No size and no pixels are passed: the call carries only the visibility flag.
    if (!pCtx || !QuilHGSMIUpdatePointerShape(pCtx, fShow ? QLVA_MOUSE_POINTER_VISIBLE : 0, 0, 0, 0, 0, nullptr, 0))
        return ERROR_INVALID_FUNCTION;
    // Recorded only after the host call succeeded, so a failed change is tried again with the next
    // request.
    pPrimary->u.fMouseHidden = !fShow;
    return NO_ERROR;
}

// Passes a new pointer shape to the host. The fields are picked by byte offset: width at 4, height
// at 8, flags at 16, pixels from 24.
VP_STATUS setPointerAttr(const Request &r)
{
    const uint8_t *pb = r.in();
    uint16_t fFlags;
    uint32_t cx, cy;
    memcpy(&fFlags, pb + 16, 2);
    memcpy(&cx, pb + 4, 4);
    memcpy(&cy, pb + 8, 4);
    HGSMIGuestContext *pCtx = guestCtx(r.pExt);
    // The handler table demands at least 28 bytes of input, so the subtraction cannot wrap; an
    // input of exactly 28 gives length 0.
    if (!pCtx || !QuilHGSMIUpdatePointerShape(pCtx, fFlags, pb[18], pb[19], cx, cy, pb + 24, r.cbIn() - 28))
        return ERROR_INVALID_FUNCTION;
    return NO_ERROR;
}

// Converts the host's absolute position, on a scale up to 0xFFFF, into columns and rows of the
// display's current mode.
VP_STATUS queryPointerPosition(const Request &r)
{
    int32_t x = 0, y = 0;
    if (!quilVideoHostWantsAbsolute(&x, &y))
        return ERROR_INVALID_FUNCTION;
    uint32_t const cx = r.pExt->CurrentModeWidth, cy = r.pExt->CurrentModeHeight;
    // Without a mode (or one wider than the host's scale) there is nothing to scale to.
    if (!cx || !cy || cx > 0xFFFF || cy > 0xFFFF)
        return ERROR_INVALID_FUNCTION;
    auto *pPos = r.out<VIDEO_POINTER_POSITION>();
    // The divisor is the number of scale steps per column. At 640 columns it is 65535 / 640 = 102,
    // so x = 10200 gives column 100. A width above 0xFFFF would make it 0, which is why the check
    // above refuses it.
    pPos->Column = SHORT(uint32_t(x) / (0xFFFFu / cx));
    pPos->Row = SHORT(uint32_t(y) / (0xFFFFu / cy));
    return NO_ERROR;
}

// Maps the display's whole share of video memory, not just the visible frame, and notes where it
// landed for the later channel information request.
VP_STATUS mapVideoMemory(const Request &r)
{
    QuilVideoDevExt *pExt = r.pExt;
    auto *pInfo = r.out<VIDEO_MEMORY_INFORMATION>();
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = int64_t(VBE_LFB_PHYSICAL_ADDRESS) + pExt->ulFrameBufferOffset;
    ULONG cb = pExt->pPrimary->u.ulMaxFrameBufferSize, fInIoSpace = 0;
    // In: the address the caller would like; out: the address obtained. It is read before the
    // answer is written, so the order also holds when both buffers are the same memory.
    PVOID pv = r.in<VIDEO_MEMORY>()->RequestedVirtualAddress;
    // The mapping is made in the name of the primary, whichever display asked. The unmap handler
    // passes the primary too.
    VP_STATUS const rc = VideoPortMapMemory(pExt->pPrimary, pa, &cb, &fInIoSpace, &pv);
    if (rc != NO_ERROR)
        return rc;
    const VIDEO_MODE_INFORMATION *pMode = quilGetModeByIndex(pExt);
    // Without a current mode the frame length is 0 and the mapping still succeeds. For 800x600 at
    // 32 bits it is 600 * 3200 = 1920000 bytes.
    uint32_t const cbFrame = pMode ? pExt->CurrentModeHeight * uint32_t(pMode->ScreenStride) : 0;
    pInfo->VideoRamBase = pv;
    pInfo->VideoRamLength = cb;
    pInfo->FrameBufferBase = pv;
    pInfo->FrameBufferLength = cbFrame;
    pExt->ulFrameBufferSize = cbFrame;
    // offLast is the last offset at which 24 bytes still fit, so a shorter frame would make it
    // wrap. In that case the area keeps its former contents. With offset 0 and 1920000 bytes,
    // offLast is 1919976.
    if (cbFrame >= 24)
    {
        pExt->areaDisplay.u64Base = uint64_t(uintptr_t(pv));
        pExt->areaDisplay.offBase = pExt->ulFrameBufferOffset;
        pExt->areaDisplay.offLast = cbFrame + pExt->ulFrameBufferOffset - 24;
        pExt->areaDisplay.cbArea = cbFrame;
    }
    return NO_ERROR;
}

// Maps a part of the display's video memory into the process named in the request, after checking
// the view against the display's share.
VP_STATUS shareVideoMemory(const Request &r)
{
    QuilVideoDevExt *pExt = r.pExt;
    // The caller may rewrite its request during the call: checked and used from one copy.
    VIDEO_SHARE_MEMORY share;
    memcpy(&share, r.in(), sizeof(share));
    uint64_t const cbDisplay = pExt->pPrimary->u.ulMaxFrameBufferSize;
    // The sum is made in 64 bits: offset 0xFFFFF000 with size 0x2000 would wrap to 0x1000 in 32
    // bits and pass.
    if (share.ViewOffset > cbDisplay || uint64_t(share.ViewOffset) + share.ViewSize > cbDisplay)
        return ERROR_INVALID_PARAMETER;
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = int64_t(VBE_LFB_PHYSICAL_ADDRESS) + pExt->ulFrameBufferOffset;
    ULONG cb = share.ViewSize, fInIoSpace = VIDEO_MEMORY_SPACE_USER_MODE;
    // For a user-mode mapping the video port takes the process handle in the address variable and
    // replaces it with the mapped address.
    PVOID pv = share.ProcessHandle;
    VP_STATUS const rc = VideoPortMapMemory(pExt->pPrimary, pa, &cb, &fInIoSpace, &pv);
    if (rc != NO_ERROR)
        return rc;
    auto *pInfo = r.out<VIDEO_SHARE_MEMORY_INFORMATION>();
    pInfo->SharedViewOffset = share.ViewOffset;
    pInfo->SharedViewSize = share.ViewSize;
    pInfo->VirtualAddress = pv;
    return NO_ERROR;
}

// Host command lists per display.
void hostCompletion(void *hHGSMI, void *pvCmd)
{
    // The handle is the QuilHGSMICommon that the callbacks request gave out together with this
    // function, so the cast depends on the caller returning it unchanged.
    QuilHGSMIHostCmdComplete(&static_cast<QuilHGSMICommon *>(hHGSMI)->hostCtx, pvCmd);
}

// Takes each host command of a registered channel. A command is either completed here or put on
// its display's list, where it stays outstanding until the display driver completes it through
// hostCompletion.
int hostChannelHandler(void *pvHandler, uint16_t u16ChannelInfo, void *pvBuffer, uint32_t cbBuffer)
{
    auto *pChannel = static_cast<QuilVideoHostChannel *>(pvHandler);
    HGSMIHostContext *pHost = &pChannel->pCommon->hostCtx;
    // Stays -1 when the buffer has nothing behind its 16-byte header, which leads straight to the
    // completion below.
    int32_t iDisplay = -1;
    if (cbBuffer > 16)
        memcpy(&iDisplay, pvBuffer, sizeof(iDisplay));
    // A command for an unknown or unregistered display has no taker, so it is completed at once
    // instead of being left outstanding. The order of the tests keeps the array access in range.
    if (iDisplay < 0 || uint32_t(iDisplay) >= pChannel->cDisplays || !pChannel->aDisplays[iDisplay].fRegistered)
    {
        QuilHGSMIHostCmdComplete(pHost, pvBuffer);
        return VINF_SUCCESS;
    }
    if (u16ChannelInfo == 1)
    {
        void *pvEvent = nullptr;
        // The event to signal follows the 16-byte header. It is copied out because the buffer need
        // not be aligned for a pointer.
        memcpy(&pvEvent, static_cast<uint8_t *>(pvBuffer) + 16, sizeof(pvEvent));
        // The video port's routines are stored without their signatures, so each use casts to the
        // right one first.
        auto pfnSet = reinterpret_cast<LONG (*)(PVOID, PVOID)>(pChannel->pPrimary->VideoPortProcs.pfnSetEvent);
        pfnSet(pChannel->pPrimary, pvEvent);
        QuilHGSMIHostCmdComplete(pHost, pvBuffer);
    }
    else if (u16ChannelInfo == 2)
    {
        // Pushes the command without a lock. A failed exchange loads the current head into pvOld,
        // so the link must be written again on each attempt.
        auto *pHead = reinterpret_cast<std::atomic<void *> *>(&pChannel->aDisplays[iDisplay].pvListHead);
        void *pvOld = pHead->load();
        do
            QuilVideoHostCmdNext(pvBuffer) = pvOld;
        while (!pHead->compare_exchange_weak(pvOld, pvBuffer));
    }
    else
        QuilHGSMIHostCmdComplete(pHost, pvBuffer);
    return VINF_SUCCESS;
}

// Hands over the queued commands of one display, oldest first, and leaves its list empty. The
// caller owns them afterwards. With nothing queued it succeeds with a null list.
int hostRequestCommands(void *hHGSMI, uint8_t u8Channel, uint32_t iDisplay, void **ppList)
{
    auto *pCommon = static_cast<QuilHGSMICommon *>(hHGSMI);
    if (!ppList)
        return VERR_INVALID_PARAMETER;
    HGSMIChannel *pCh = HGSMIFindChannel(&pCommon->hostCtx.channels, u8Channel);
    // Only channels registered by enableHostChannel have a QuilVideoHostChannel behind pvHandler;
    // with another handler the cast below would read a foreign record.
    if (!pCh || pCh->pfnHandler != hostChannelHandler)
        return VERR_INVALID_PARAMETER;
    auto *pChannel = static_cast<QuilVideoHostChannel *>(pCh->pvHandler);
    if (iDisplay >= pChannel->cDisplays)
        return VERR_INVALID_PARAMETER;
    // Runs first so that commands still waiting at the host pass through hostChannelHandler and
    // are on the list before it is taken.
    QuilHGSMIProcessHostQueue(&pCommon->hostCtx);
    auto *pHead = reinterpret_cast<std::atomic<void *> *>(&pChannel->aDisplays[iDisplay].pvListHead);
    // Takes the whole list in one step; a command arriving from now on starts a new list and is
    // found by the next call.
    void *pv = pHead->exchange(nullptr);
    void *pvOrdered = nullptr;
    // The list was built newest first, so it is reversed: C, B, A becomes A, B, C, the order of
    // arrival.
    while (pv)
    {
        void *pvNext = QuilVideoHostCmdNext(pv);
        QuilVideoHostCmdNext(pv) = pvOrdered;
        pvOrdered = pv;
        pv = pvNext;
    }
    *ppList = pvOrdered;
    return VINF_SUCCESS;
}

// Registers the calling display for host commands of one channel. The first display to ask creates
// the channel record; later ones only mark their own entry in it.
VP_STATUS enableHostChannel(const Request &r)
{
    QuilVideoDevExt *pExt = r.pExt;
    QuilVideoDevExt *pPrimary = pExt->pPrimary;
    QuilHGSMICommon *pCommon = quilCommon(pExt);
    uint8_t const u8Channel = *r.in();
    // A reference into the primary's table, so the assignment further down fills the slot. The
    // 8-bit channel number cannot exceed its 256 entries.
    QuilVideoHostChannel *&pChannel = pPrimary->u.apHostChannels[u8Channel];
    if (!pChannel)
    {
        // For 3 displays this is 32 + 3 * 16 = 80 bytes.
        size_t const cb = offsetof(QuilVideoHostChannel, aDisplays) + 16u * pCommon->cDisplays;
        auto pfnAlloc = reinterpret_cast<PVOID (*)(PVOID, ULONG, SIZE_T, ULONG)>(pPrimary->VideoPortProcs.pfnAllocatePool);
        auto *p = static_cast<QuilVideoHostChannel *>(pfnAlloc(pPrimary, 0 /* non-paged */, cb, kChannelTag));
        if (!p)
            return ERROR_INVALID_NAME;
        // Zero means not registered and an empty list for each display.
        memset(p, 0, cb);
        p->pCommon = pCommon;
        p->pPrimary = pPrimary;
        p->cDisplays = pCommon->cDisplays;
        HGSMIChannelHandler old{};
        // Registration comes after the record is filled, because the handler may be called with it
        // from then on.
        if (RT_FAILURE(HGSMIRegisterChannel(&pCommon->hostCtx.channels, u8Channel, "VGA Miniport HGSMI channel",
                                            hostChannelHandler, p, &old)))
        {
            // The channel was not registered, so nothing refers to the record. The slot is still
            // null, and a later request starts afresh.
            reinterpret_cast<void (*)(PVOID, PVOID)>(pPrimary->VideoPortProcs.pfnFreePool)(pPrimary, p);
            return ERROR_INVALID_NAME;
        }
        pChannel = p;
    }
    // A second registration of the same display is refused, as is a display beyond the record.
    if (pExt->iDevice >= pChannel->cDisplays || pChannel->aDisplays[pExt->iDevice].fRegistered)
        return ERROR_INVALID_NAME;
    pChannel->aDisplays[pExt->iDevice].fRegistered = 1;
    return NO_ERROR;
}

// The ring in integration-device memory, 0x3FFC00 bytes behind its header.
constexpr uint32_t kcbDeviceRing = 0x3FFC00;

// Flush routine given out with the ring. It reuses the request that enableDeviceRing left in the
// primary, so a flush allocates nothing; without that request it does nothing.
void flushRing(void *pvFlush)
{
    auto *pExt = static_cast<QuilVideoDevExt *>(pvFlush);
    if (pExt && pExt->pPrimary->pvReqFlush)
        QuglGRPerform(reinterpret_cast<VMMDevReqHeader *>(pExt->pPrimary->pvReqFlush));
}

/** The ring's answer: its address behind the memory's 16-byte header, the flush routine and the
 *  display that asked. */
void answerDeviceRing(const Request &r, VMMDevMemory *pMemory)
{
    *r.out<QLVAENABLERESULT>() = {reinterpret_cast<uint8_t *>(pMemory) + 16, flushRing, r.pExt};
}

/** One enable request to the host; its status bits (0 when the request failed). */
uint32_t sendDeviceRingEnable(uint32_t fEnable)
{
    VMMDevReqHeader *pHdr = nullptr;
    if (RT_FAILURE(QuglGRAlloc(&pHdr, sizeof(VMMDevReqVideoAccelEnable), VMMREQ_VIDEO_ACCEL_ENABLE)))
        return 0;
    auto *pReq = reinterpret_cast<VMMDevReqVideoAccelEnable *>(pHdr);
    pReq->fEnable = fEnable;
    pReq->cbRingBuffer = kcbDeviceRing;
    // Cleared before sending, so no status bit can be seen that the host did not set.
    pReq->fStatus = 0;
    // The status has to be read before the request is freed.
    uint32_t const fStatus = RT_SUCCESS(QuglGRPerform(pHdr)) ? pReq->fStatus : 0;
    QuglGRFree(pHdr);
    return fStatus;
}

// Turns the ring on or off for the primary, or tells a secondary display about a ring that is
// already on. The result stays zeroed unless a ring is in use.
VP_STATUS enableDeviceRing(const Request &r)
{
    VMMDevMemory *pMemory = nullptr;
    if (RT_FAILURE(QuglQueryVMMDevMemory(&pMemory)))
        return ERROR_INVALID_FUNCTION;
    // Read before the result is cleared below, which would wipe the flag if both buffers are the
    // same memory.
    bool const fEnable = *r.in<uint8_t>() != 0;
    QuilVideoDevExt *pPrimary = r.pExt->pPrimary;
    *r.out<QLVAENABLERESULT>() = {};
    if (r.pExt != pPrimary)
    {
        // A secondary display shares the primary's ring.
        if (fEnable && pPrimary->u.fQLVAEnabled)
            answerDeviceRing(r, pMemory);
        return NO_ERROR;
    }
    // Allocated on the first request and kept for later ones, since flushRing needs it for as long
    // as the ring is in use.
    if (!pPrimary->pvReqFlush)
    {
        VMMDevReqHeader *pFlush = nullptr;
        if (RT_FAILURE(QuglGRAlloc(&pFlush, sizeof(VMMDevReqVideoAccelFlush), VMMREQ_VIDEO_ACCEL_FLUSH)))
            return ERROR_INVALID_FUNCTION;
        pPrimary->pvReqFlush = reinterpret_cast<VMMDevReqVideoAccelFlush *>(pFlush);
    }
    // Cleared before the host is asked, so that any failure leaves the ring marked as off for the
    // secondary displays.
    pPrimary->u.fQLVAEnabled = false;
    uint32_t const fStatus = sendDeviceRingEnable(fEnable);
    // A failed request yields status 0 and ends here as well.
    if (!(fStatus & VMMDEV_VIDEO_ACCEL_F_UNDERSTOOD))
    {
        sendDeviceRingEnable(0);   // the host must not keep a ring the guest gave up
        return ERROR_INVALID_FUNCTION;
    }
    // Not set after a successful disable: the caller then gets NO_ERROR with the zeroed result.
    if (fStatus & VMMDEV_VIDEO_ACCEL_F_ENABLED)
    {
        answerDeviceRing(r, pMemory);
        pPrimary->u.fQLVAEnabled = true;
    }
    return NO_ERROR;
}

// Sends the rectangles to the host, 16 bytes each. quilStartIO has checked that the input is a
// non-zero multiple of 16 and at most 0x1000000 bytes, so there are 1 to 0x100000 rectangles and
// the size sum cannot overflow.
VP_STATUS setVisibleRegion(const Request &r)
{
    uint32_t const cRects = r.cbIn() / 16;
    VMMDevReqHeader *pHdr = nullptr;
    if (RT_FAILURE(QuglGRAlloc(&pHdr, uint32_t(sizeof(VMMDevReqVisibleRegion) + 16u * cRects),
                               VMMREQ_VISIBLE_REGION_SET)))
        return ERROR_INVALID_FUNCTION;
    auto *pReq = reinterpret_cast<VMMDevReqVisibleRegion *>(pHdr);
    pReq->cRects = cRects;
    memcpy(VMMDevVisibleRegionRects(pReq), r.in(), 16u * cRects);
    int const rc = QuglGRPerform(pHdr);
    QuglGRFree(pHdr);
    return RT_SUCCESS(rc) ? NO_ERROR : ERROR_INVALID_FUNCTION;
}

/** A handler with its size rules: input at least cbIn, output at least cbOut; the byte count it
 *  returns on success. */
struct Handler
{
    uint32_t uCode;
    ULONG cbIn;
    ULONG cbOut;
    // Reported only when the handler succeeds; finish puts 0 there otherwise.
    ULONG cbReturned;
    // Refuse the request when the host channel is off, so the handler may use quilCommon without a
    // null test.
    bool fNeedsChannel;
    bool fPointer;   ///< needs the host to want absolute positions
    VP_STATUS (*pfn)(const Request &);
};

// For requests that succeed without any work.
VP_STATUS answerNone(const Request &)
{
    return NO_ERROR;
}

// Searched by quilStartIO for the first matching code. The sizes here are what lets the handlers
// read and write their buffers without further checks, so they must change together with the
// records.
const Handler g_aHandlers[] = {
    {IOCTL_VIDEO_QUERY_CURRENT_MODE, 0, 80, 80, false, false,
     [](const Request &r) -> VP_STATUS {
         const VIDEO_MODE_INFORMATION *pMode = quilGetModeByIndex(r.pExt);
         // Null until a mode has been set.
         if (!pMode)
             return ERROR_INVALID_FUNCTION;
         memcpy(r.out(), pMode, sizeof(*pMode));
         return NO_ERROR;
     }},
    {IOCTL_VIDEO_SET_CURRENT_MODE, 4, 0, 0, false, false, setMode},
    {IOCTL_VIDEO_RESET_DEVICE, 0, 0, 0, false, false, answerNone},
    {IOCTL_VIDEO_ENABLE_POINTER, 0, 0, 0, false, true, [](const Request &r) { return showPointer(r.pExt, true); }},
    {IOCTL_VIDEO_DISABLE_POINTER, 0, 0, 0, false, true, [](const Request &r) { return showPointer(r.pExt, false); }},
    {IOCTL_VIDEO_SET_POINTER_ATTR, 28, 0, 0, false, true, setPointerAttr},
    {IOCTL_VIDEO_SET_POINTER_POSITION, 4, 0, 0, false, true, [](const Request &r) { return showPointer(r.pExt, true); }},
    {IOCTL_VIDEO_QUERY_POINTER_POSITION, 0, 4, 4, false, true, queryPointerPosition},
    {IOCTL_VIDEO_QUERY_POINTER_CAPABILITIES, 0, 20, 20, false, false,
     [](const Request &r) -> VP_STATUS {
         *r.out<VIDEO_POINTER_CAPABILITIES>() = {7, kMaxPointerSize, kMaxPointerSize, 0xFFFFFFFF, 0xFFFFFFFF};
         return NO_ERROR;
     }},
    {IOCTL_VIDEO_MAP_VIDEO_MEMORY, 8, 32, 32, false, false, mapVideoMemory},
    {IOCTL_VIDEO_UNMAP_VIDEO_MEMORY, 8, 0, 0, false, false,
     [](const Request &r) -> VP_STATUS {
         // Cleared before unmapping, so the channel information request no longer reports an
         // address that is gone.
         memset(&r.pExt->areaDisplay, 0, sizeof(r.pExt->areaDisplay));
         // No process handle: this undoes the mapping made by mapVideoMemory, which was not for a
         // user process.
         return VideoPortUnmapMemory(r.pExt->pPrimary, r.in<VIDEO_MEMORY>()->RequestedVirtualAddress, nullptr);
     }},
    {IOCTL_VIDEO_SHARE_VIDEO_MEMORY, 24, 16, 16, false, false, shareVideoMemory},
    {IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY, 24, 0, 0, false, false,
     [](const Request &r) -> VP_STATUS {
         auto *p = r.in<VIDEO_SHARE_MEMORY>();
         // The process handle is needed to find the mapping in the address space where
         // shareVideoMemory made it.
         return VideoPortUnmapMemory(r.pExt->pPrimary, p->RequestedVirtualAddress, p->ProcessHandle);
     }},
    {IOCTL_VIDEO_GET_CHILD_STATE, 4, 4, 4, false, false,
     [](const Request &r) -> VP_STATUS {
         QuilHGSMICommon *pCommon = quilCommon(r.pExt);
         // Without a channel record there is just one display.
         uint32_t const cDisplays = pCommon ? pCommon->cDisplays : 1;
         uint32_t const iChild = *r.in<uint32_t>();
         // Children count from 1: with 2 displays, 1 and 2 are accepted while 0 and 3 are refused.
         if (iChild < 1 || iChild > cDisplays)
             return ERROR_INVALID_PARAMETER;
         *r.out<uint32_t>() = 1;
         return NO_ERROR;
     }},
    {IOCTL_VIDEO_SWITCH_DUALVIEW, 4, 0, 0, false, false,
     [](const Request &r) -> VP_STATUS {
         // For the primary the request succeeds but changes nothing.
         if (r.pExt->iDevice)
             r.pExt->fSecondaryDualView = *r.in();
         return NO_ERROR;
     }},
    {IOCTL_VIDEO_QUIL_QLVA_ENABLE, 4, 24, 24, false, false, enableDeviceRing},
    {IOCTL_VIDEO_QUIL_QUERY_HGSMI_INFO, 0, 42, 42, true, false,
     [](const Request &r) -> VP_STATUS {
         QUILVIDEO_HGSMI_INFO info{};
         info.iDevice = r.pExt->iDevice;
         // Filled by mapVideoMemory, so a caller that wants the display area has to map the video
         // memory first.
         info.areaDisplay = r.pExt->areaDisplay;
         info.u32DisplayInfoSize = 0x10000;
         info.u32MinQLVABufferSize = 0x10000;
         info.IOPortGuestCommand = quilCommon(r.pExt)->guestCtx.port;
         memcpy(r.out(), &info, sizeof(info));
         return NO_ERROR;
     }},
    {IOCTL_VIDEO_QUIL_QUERY_HGSMI_CALLBACKS, 0, 24, 24, true, false,
     [](const Request &r) -> VP_STATUS {
         *r.out<QUILVIDEO_HGSMI_CALLBACKS>() = {quilCommon(r.pExt), hostCompletion, hostRequestCommands};
         return NO_ERROR;
     }},
    {IOCTL_VIDEO_QUIL_HGSMI_HANDLER_ENABLE, 1, 0, 0, true, false, enableHostChannel},
    {IOCTL_VIDEO_QUIL_QUERY_VIDEOPORT_API, 0, 88, 88, true, false,
     [](const Request &r) -> VP_STATUS {
         *r.out<QUILVIDEOPORTAPI>() = {r.pExt->pPrimary, r.pExt->VideoPortProcs};
         return NO_ERROR;
     }},
    {IOCTL_VIDEO_QUIL_QUERY_DISPLAY_OFFSET, 0, 8, 8, true, false,
     [](const Request &r) -> VP_STATUS {
         *r.out<uint64_t>() = r.pExt->ulFrameBufferOffset;
         return NO_ERROR;
     }},
};

// Writes the outcome into the packet; a failed request reports 0 bytes whatever count was passed.
void finish(const Request &r, VP_STATUS rc, ULONG_PTR cbReturned)
{
    r.pPacket->StatusBlock->Status = rc;
    r.pPacket->StatusBlock->Information = rc == NO_ERROR ? cbReturned : 0;
}

} // namespace

// Entry point for control requests. Those whose size rule depends on their contents, or which need
// no handler, are answered in the switch; the rest go through the table. The return value is TRUE
// in every case, as the outcome travels in the status block.
BOOLEAN quilStartIO(PVOID HwDeviceExtension, PVIDEO_REQUEST_PACKET pPacket) noexcept
{
    Request const r{static_cast<QuilVideoDevExt *>(HwDeviceExtension), pPacket};
    pPacket->StatusBlock->Status = NO_ERROR;
    pPacket->StatusBlock->Information = 0;
    uint32_t const uCode = pPacket->IoControlCode;

    switch (uCode)
    {
        case IOCTL_VIDEO_QUERY_AVAIL_MODES:
        {
            uint32_t const c = quilGetModeCount();
            // The full table must fit, nothing is cut short: 30 modes need 30 * 80 = 2400 bytes.
            if (r.cbOut() < c * sizeof(VIDEO_MODE_INFORMATION))
                return finish(r, ERROR_INSUFFICIENT_BUFFER, 0), TRUE;
            memcpy(r.out(), quilGetModeEntry(0), c * sizeof(VIDEO_MODE_INFORMATION));
            return finish(r, NO_ERROR, c * sizeof(VIDEO_MODE_INFORMATION)), TRUE;
        }
        case IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES:
            if (r.cbOut() < sizeof(VIDEO_NUM_MODES))
                return finish(r, ERROR_INSUFFICIENT_BUFFER, 0), TRUE;
            // The table is rebuilt here and not when the modes are fetched, so a caller asks for
            // the number first and then gets a list that matches it.
            quilBuildModesTable(r.pExt);
            *r.out<VIDEO_NUM_MODES>() = {quilGetModeCount(), sizeof(VIDEO_MODE_INFORMATION)};
            return finish(r, NO_ERROR, sizeof(VIDEO_NUM_MODES)), TRUE;
        case IOCTL_VIDEO_SET_COLOR_REGISTERS:
            return finish(r, setColorRegisters(r), 0), TRUE;
        case IOCTL_VIDEO_QUERY_POINTER_ATTR:
            // This query fails either way; the buffer size only decides which error is returned.
            return finish(r, r.cbOut() < 28 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_FUNCTION, 0), TRUE;
        case IOCTL_VIDEO_QUIL_NOOP:
            return finish(r, NO_ERROR, 0), TRUE;
        case IOCTL_VIDEO_QUIL_SET_VISIBLE_REGION:
            if (r.cbIn() < 16 || r.cbIn() > 0x1000000 || r.cbIn() % 16)
                return finish(r, ERROR_INSUFFICIENT_BUFFER, 0), TRUE;
            return finish(r, setVisibleRegion(r), 0), TRUE;
        default:
            break;
    }

    for (const Handler &h : g_aHandlers)
    {
        if (h.uCode != uCode)
            continue;
        // A buffer may be null only where its minimum size is 0.
        if (r.cbIn() < h.cbIn || r.cbOut() < h.cbOut || (h.cbIn && !pPacket->InputBuffer)
            || (h.cbOut && !pPacket->OutputBuffer))
            return finish(r, ERROR_INSUFFICIENT_BUFFER, 0), TRUE;
        if (h.fNeedsChannel && !quilHGSMIEnabled(r.pExt))
            return finish(r, ERROR_INVALID_FUNCTION, 0), TRUE;
        // Null outputs: only the answer whether the host wants absolute positions matters here.
        if (h.fPointer && !quilVideoHostWantsAbsolute(nullptr, nullptr))
            return finish(r, ERROR_INVALID_FUNCTION, 0), TRUE;
        return finish(r, h.pfn(r), h.cbReturned), TRUE;
    }
    // Reached for codes found neither in the switch nor in the table.
    finish(r, ERROR_INVALID_FUNCTION, 0);
    return TRUE;
}
