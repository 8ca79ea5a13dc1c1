// The device's half of the channel: every guest buffer's offset, size and checksum checked
// before its data is read, then the control and display commands answered in place.
#include "graphics-state.h"

#include <guestdev/graphics-host.h>

#include <QuilDev/SharedCommand.h>
#include <QuilDev/VHWA.h>

#include <rt/err.h>

#include <algorithm>
#include <cstring>

namespace guestdev {
namespace {

// Guest commands are checked and answered inside the guest's own buffer in video memory.
// SubmitLocked takes an offset, has CheckedBufferLocked validate it, passes the buffer to
// DispatchLocked, then logs the outcome in m_Submissions. DispatchLocked updates the channel
// state, views and rings, or calls the host if one is set. Acceleration commands go by
// m_enmPolicy: AnswerCommandLocked fills in the reply at once, or the offset waits in m_Pending
// for a later completion. These methods share the device's state and expect m_Lock to be held by
// the caller.
constexpr size_t kcGraphicsSubmissionsMax = 4096;

/** Where a command buffer's "completes later" flag is, by channel info; 0: none. */
size_t graphicsAsyncFlagOffset(uint16_t u16Info)
{
    // A VHWA command has its flags in its own structure, while anything else is taken to start
    // with the shared command header. The caller therefore has to pass one of the three command
    // types that carry such a flag.
    return u16Info == QLVA_CMD_VHWA ? offsetof(QuilVhwaCommand, Flags) : offsetof(QuilSharedCommandHeader, fFlags);
}

} // namespace

// Returns a pointer into video memory, or null if any check fails. It keeps no state, so it can
// run again on the same offset, as AnswerCommandLocked does when a command completes later.
HGSMIBufferHeader *GraphicsDevice::State::CheckedBufferLocked(uint32_t off)
{
    // Buffers hold 32-bit fields: one at an offset that is not a multiple of 4 is refused too.
    uint32_t const cbVRAM = m_Config.cbVRAM;
    // The order matters: once off is known to be below cbVRAM, the subtraction cannot wrap, and
    // the next test guarantees room for a header and tail before either is read.
    if (off >= cbVRAM || cbVRAM - off < HGSMI_BUFFER_OVERHEAD || off % 4)
        return nullptr;
    auto *pHeader = reinterpret_cast<HGSMIBufferHeader *>(m_pbVRAM + off);
    HGSMIBufferHeader Header;
    memcpy(&Header, pHeader, sizeof(Header));   // one read: the guest could change it meanwhile
    // The right side cannot go below zero after the first check. With 0x100 bytes left behind off,
    // the data may take 0x100 less the overhead, and one byte more is refused.
    if (Header.u32DataSize > cbVRAM - off - HGSMI_BUFFER_OVERHEAD)
        return nullptr;
    HGSMIBufferTail Tail;
    memcpy(&Tail, m_pbVRAM + off + sizeof(Header) + Header.u32DataSize, sizeof(Tail));
    // The checksum is computed from the offset, the header and the tail, not from the data between
    // them. Replies written into the data therefore leave it valid, and the same buffer can be
    // checked again later.
    if (HGSMIChecksum(off, &Header, &Tail) != Tail.u32Checksum)
        return nullptr;
    return pHeader;
}

// Refused buffers are logged as well: a failed check leaves an entry with the offset and
// VERR_INVALID_HANDLE, and a failed dispatch adds the channel and command but no data.
void GraphicsDevice::State::SubmitLocked(uint32_t off)
{
    GraphicsSubmission sub;
    sub.off = off;
    HGSMIBufferHeader *pHeader = CheckedBufferLocked(off);
    if (!pHeader)
        sub.rc = VERR_INVALID_HANDLE;
    else
    {
        sub.u8Channel = pHeader->u8Channel;
        sub.u16Info = pHeader->u16ChannelInfo;
        // Dispatch runs before the data is copied, so abData holds the buffer with any replies
        // already written into it, not the guest's request as it arrived.
        sub.rc = DispatchLocked(off, pHeader);
        if (RT_SUCCESS(sub.rc))
        {
            auto *pb = reinterpret_cast<uint8_t *>(pHeader + 1);
            sub.abData.assign(pb, pb + pHeader->u32DataSize);
        }
    }
    // One entry is added per call, so testing for equality is enough to keep the log at 4096. When
    // it is full the oldest entry makes room, and submission 4097 drops the first.
    if (m_Submissions.size() == kcGraphicsSubmissionsMax)
        m_Submissions.pop_front();
    m_Submissions.push_back(std::move(sub));
}

// The return value says whether the device took the command, and it goes to the submission log.
// The guest sees a status only where a command has a result field in its buffer, so several cases
// below write an error there and still return VINF_SUCCESS.
int32_t GraphicsDevice::State::DispatchLocked(uint32_t off, HGSMIBufferHeader *pHeader)
{
    uint8_t *pbData = reinterpret_cast<uint8_t *>(pHeader + 1);
    uint32_t const cbData = pHeader->u32DataSize;
    auto fits = [cbData](size_t cbNeeded) { return cbData >= cbNeeded; };

    if (pHeader->u8Channel == HGSMI_CHANNEL_CONTROL)
    {
        // One command is known on the control channel. A buffer too short for the location gets
        // the same VERR_INVALID_FUNCTION as an unknown command.
        if (pHeader->u16ChannelInfo != HGSMI_CC_HOST_FLAGS_LOCATION || !fits(sizeof(HGSMIBufferLocation)))
            return VERR_INVALID_FUNCTION;
        auto *pLoc = reinterpret_cast<HGSMIBufferLocation *>(pbData);
        // The whole flags structure must lie in video memory, and the offset must be a multiple of
        // 4 because SetHostFlagsLocked does 32-bit atomic operations there.
        if (pLoc->offLocation >= m_Config.cbVRAM || m_Config.cbVRAM - pLoc->offLocation < sizeof(HGSMIHostFlags)
            || pLoc->offLocation % 4)
            return VERR_INVALID_PARAMETER;
        m_Channel.offHostFlags = pLoc->offLocation;
        return VINF_SUCCESS;
    }
    if (pHeader->u8Channel != HGSMI_CHANNEL_QLVA)
        return VERR_INVALID_FUNCTION;

    switch (pHeader->u16ChannelInfo)
    {
        case QLVA_CMD_QUERY_CONF32:
        {
            if (!fits(sizeof(QLVACONF32)))
                return VERR_INVALID_PARAMETER;
            auto *pConf = reinterpret_cast<QLVACONF32 *>(pbData);
            // An index that is neither of these leaves u32Value as the guest filled it, and the
            // command still succeeds.
            if (pConf->u32Index == QLVA_QCI32_MONITOR_COUNT)
                pConf->u32Value = m_cMonitors;
            else if (pConf->u32Index == QLVA_QCI32_HOST_AREA_SIZE)
                pConf->u32Value = m_cbHostAreaWanted;
            return VINF_SUCCESS;
        }
        case QLVA_CMD_VIEW_INFO:
        {
            auto *paViews = reinterpret_cast<QLVAINFOVIEW *>(pbData);
            // The entry count comes from the data size: bytes behind the last whole entry are
            // ignored, and a buffer with no whole entry succeeds without changing anything.
            for (uint32_t i = 0; i < cbData / sizeof(QLVAINFOVIEW); i++)
            {
                if (paViews[i].u32ViewIndex >= m_cMonitors)
                    continue;   // a view the device does not have
                // Views may arrive in any order. If the first one has index 2, the vector grows to
                // three entries and 0 and 1 stay zeroed; QLVA_CMD_SCREEN_INFO recognises such gaps
                // by their view size of 0.
                if (m_Views.size() <= paViews[i].u32ViewIndex)
                    m_Views.resize(paViews[i].u32ViewIndex + 1);
                m_Views[paViews[i].u32ViewIndex] = paViews[i];
            }
            return VINF_SUCCESS;
        }
        case QLVA_CMD_HOST_AREA:
        {
            if (!fits(sizeof(QLVAINFOHEAP)))
                return VERR_INVALID_PARAMETER;
            auto *pArea = reinterpret_cast<QLVAINFOHEAP *>(pbData);
            // The size is tested first so that the subtraction cannot wrap. With 16 MB of video
            // memory and a 1 MB area, the highest offset accepted is 15 MB. A size of 0 passes
            // too, and PostHostBuffer then refuses to post.
            if (pArea->u32HeapSize > m_Config.cbVRAM || pArea->u32HeapOffset > m_Config.cbVRAM - pArea->u32HeapSize)
                return VERR_INVALID_PARAMETER;
            m_Channel.offHostArea = pArea->u32HeapOffset;
            m_Channel.cbHostArea = pArea->u32HeapSize;
            // Reservations and queued offsets belong to the previous area, so both are dropped
            // when a new one is set; a stale entry would block space or hand the guest an old
            // offset.
            m_HostAreaUsed.clear();
            m_HostQueue.clear();
            return VINF_SUCCESS;
        }
        case QLVA_CMD_FLUSH:
            // Each held flush uses up one count and leaves the rings alone. After
            // HoldRingsOnFlush(2), two flushes return here and the third drains.
            if (m_cFlushesHeld)
            {
                m_cFlushesHeld--;
                return VINF_SUCCESS;
            }
            // The loop walks a copy of the map because draining calls the host, and m_Lock is
            // recursive: a callback that enables or disables a ring on this thread would otherwise
            // change the map under the iterator.
            for (auto const &[uScreen, offRing] : std::map<unsigned, uint32_t>(m_Rings))
                DrainRingLocked(uScreen, offRing);
            return VINF_SUCCESS;
        case QLVA_CMD_SCREEN_INFO:
        {
            if (!fits(sizeof(QLVAINFOSCREEN)))
                return VERR_INVALID_PARAMETER;
            QLVAINFOSCREEN Screen;
            memcpy(&Screen, pbData, sizeof(Screen));
            if (Screen.u32ViewIndex >= m_cMonitors)
                return VERR_INVALID_PARAMETER;
            // Until the guest has described this view, the screen is measured against one that
            // starts at offset 0 and spans all of video memory.
            QLVAINFOVIEW View{Screen.u32ViewIndex, 0, m_Config.cbVRAM, m_Config.cbVRAM};
            if (Screen.u32ViewIndex < m_Views.size() && m_Views[Screen.u32ViewIndex].u32ViewSize)
                View = m_Views[Screen.u32ViewIndex];
            // The screen must lie inside its view and video memory.
            uint64_t const cbScreen = uint64_t(Screen.u32LineSize) * Screen.u32Height;
            // The product and the sum are formed in 64 bits. A line size of 0x10000 and a height
            // of 0x10000 would multiply to 0 in 32 bits and pass.
            if (uint64_t(View.u32ViewOffset) + Screen.u32StartOffset + cbScreen > m_Config.cbVRAM)
                return VERR_INVALID_PARAMETER;
            // The pointer is the start of the view, not of the screen: u32StartOffset is not added
            // here and reaches the host inside Screen.
            if (m_pHost)
                m_pHost->QlvaResize(View, Screen, m_pbVRAM + View.u32ViewOffset);
            return VINF_SUCCESS;
        }
        case QLVA_CMD_ENABLE:
        {
            if (!fits(sizeof(QLVAENABLE)))
                return VERR_INVALID_PARAMETER;
            auto *pEnable = reinterpret_cast<QLVAENABLE *>(pbData);
            // Without the extended flag u32ScreenId is not looked at, and the command applies to
            // screen 0.
            unsigned const uScreen = pEnable->u32Flags & QLVA_F_EXTENDED ? pEnable->u32ScreenId : 0;
            if (uScreen >= m_cMonitors)
            {
                pEnable->i32Result = VERR_INVALID_PARAMETER;
                return VINF_SUCCESS;
            }
            if (pEnable->u32Flags & QLVA_F_ENABLE)
            {
                uint32_t const offRing = pEnable->u32Offset;
                // The ring structure and at least one data byte must fit. DrainRingLocked relies
                // on this when it subtracts the offset and structure size from cbVRAM; it checks
                // the ring's own data size on each drain.
                if (offRing >= m_Config.cbVRAM || m_Config.cbVRAM - offRing < sizeof(QLVABuffer) + 1)
                {
                    pEnable->i32Result = VERR_INVALID_PARAMETER;
                    return VINF_SUCCESS;
                }
                // The host is asked first, and the ring is recorded for draining only if it
                // agrees. With no host the guest gets VERR_NOT_SUPPORTED.
                int rc = m_pHost ? m_pHost->QlvaEnable(uScreen, m_pbVRAM + offRing) : VERR_NOT_SUPPORTED;
                if (rc >= 0)
                    m_Rings[uScreen] = offRing;
                pEnable->i32Result = rc;
            }
            else if (pEnable->u32Flags & QLVA_F_DISABLE)
            {
                // erase returns 0 for a screen without a ring, so disabling twice calls the host
                // once and reports success both times.
                if (m_Rings.erase(uScreen) && m_pHost)
                    m_pHost->QlvaDisable(uScreen);
                pEnable->i32Result = VINF_SUCCESS;
            }
            // If neither the enable nor the disable flag is set, i32Result keeps what the guest
            // put there.
            return VINF_SUCCESS;
        }
        case QLVA_CMD_POINTER_SHAPE:
        {
            if (!fits(sizeof(QLVAMOUSEPOINTERSHAPE)))
                return VERR_INVALID_PARAMETER;
            auto *pShape = reinterpret_cast<QLVAMOUSEPOINTERSHAPE *>(pbData);
            bool const fShape = pShape->fu32Flags & QLVA_MOUSE_POINTER_SHAPE;
            // The image size follows from width and height, so it is checked on top of the fixed
            // part, but only when a shape is sent. A call that just shows or hides the pointer
            // needs no image bytes, and the host gets null for them.
            if (fShape && !fits(sizeof(QLVAMOUSEPOINTERSHAPE) + QLVAPointerShapeSize(pShape->u32Width, pShape->u32Height)))
            {
                pShape->i32Result = VERR_INVALID_PARAMETER;
                return VINF_SUCCESS;
            }
            pShape->i32Result = m_pHost ? m_pHost->QlvaMousePointerShape(
                                              pShape->fu32Flags & QLVA_MOUSE_POINTER_VISIBLE,
                                              pShape->fu32Flags & QLVA_MOUSE_POINTER_ALPHA, pShape->u32HotX,
                                              pShape->u32HotY, pShape->u32Width, pShape->u32Height,
                                              fShape ? pShape->au8Data : nullptr)
                                        : VINF_SUCCESS;
            return VINF_SUCCESS;
        }
        case QLVA_CMD_REPORT_CAPS:
        {
            if (!fits(sizeof(QLVACAPS)))
                return VERR_INVALID_PARAMETER;
            auto *pCaps = reinterpret_cast<QLVACAPS *>(pbData);
            m_Channel.fCaps = pCaps->fCaps;
            m_Channel.fCapsReported = true;
            // VERR_NOT_IMPLEMENTED in the configuration means that the device writes no answer,
            // leaving rc as the guest set it. Any other value is returned to the guest.
            if (m_Config.rcReportCaps != VERR_NOT_IMPLEMENTED)
                pCaps->rc = m_Config.rcReportCaps;
            return VINF_SUCCESS;
        }
        case QLVA_CMD_VHWA:
        case QLVA_CMD_VDMA_CONTROL:
        case QLVA_CMD_VDMA_BUFFER:
        {
            size_t const offFlags = graphicsAsyncFlagOffset(pHeader->u16ChannelInfo);
            // Just the flag word has to fit at this point. The sizes of the command bodies are
            // tested in AnswerCommandLocked.
            if (!fits(offFlags + sizeof(uint32_t)))
                return VERR_INVALID_PARAMETER;
            auto *pfFlags = reinterpret_cast<uint32_t *>(pbData + offFlags);
            switch (m_enmPolicy)
            {
                case CompletionPolicy::Now:
                    // The reply is in the buffer before the guest's port write returns. The flag
                    // is not set, so no completion is queued and no interrupt follows.
                    AnswerCommandLocked(off);
                    break;
                case CompletionPolicy::Later:
                    *pfFlags |= QUILVHWACMD_FLAG_HG_ASYNCH;
                    // The offset waits here until CompletePending answers it, or CompleteVhwa
                    // hands it back.
                    m_Pending.insert(off);
                    break;
                // The guest is told to wait, but the offset is not put in m_Pending, so neither
                // CompletePending nor CompleteVhwa will ever return this command.
                case CompletionPolicy::Never:
                    *pfFlags |= QUILVHWACMD_FLAG_HG_ASYNCH;
                    break;
                case CompletionPolicy::Host:
                    // Marked before the host sees it: the host may complete it at once.
                    *pfFlags |= QUILVHWACMD_FLAG_HG_ASYNCH;
                    m_Pending.insert(off);
                    // With no host the command stays pending, and CompletePending can still finish
                    // it.
                    if (!m_pHost)
                        break;
                    if (pHeader->u16ChannelInfo == QLVA_CMD_VHWA)
                        m_pHost->VhwaCommandProcess(pbData);
                    else if (pHeader->u16ChannelInfo == QLVA_CMD_VDMA_BUFFER)
                        m_pHost->CrCommandProcess(pbData, cbData);
                    else
                        m_pHost->CrControlProcess(pbData, cbData);
                    // A host that refused it at once cleared the flag: complete at submission.
                    if (!(*pfFlags & QUILVHWACMD_FLAG_HG_ASYNCH))
                        m_Pending.erase(off);
                    break;
            }
            return VINF_SUCCESS;
        }
        default:
            return VERR_INVALID_FUNCTION;
    }
}

// Writes the reply into the buffer but does not tell the guest. The buffer is checked again from
// its offset because a pending command has been in guest memory since it was submitted. One that
// no longer passes gets no reply, though CompletePending still queues its offset.
void GraphicsDevice::State::AnswerCommandLocked(uint32_t off)
{
    HGSMIBufferHeader *pHeader = CheckedBufferLocked(off);
    if (!pHeader)
        return;
    uint8_t *pbData = reinterpret_cast<uint8_t *>(pHeader + 1);
    uint32_t const cbData = pHeader->u32DataSize;
    switch (pHeader->u16ChannelInfo)
    {
        case QLVA_CMD_VHWA:
        {
            if (cbData < sizeof(QuilVhwaCommand))
                return;
            auto *pCmd = reinterpret_cast<QuilVhwaCommand *>(pbData);
            uint8_t *pbBody = pbData + sizeof(QuilVhwaCommand);
            uint32_t const cbBody = cbData - uint32_t(sizeof(QuilVhwaCommand));
            // The configured status is the starting point. The cases below replace it when they
            // cannot answer, and commands without a case of their own return it unchanged.
            int32_t rc = m_rcCompletion;
            switch (pCmd->enmCmd)
            {
                case QUIL_VHWA_QUERY_INFO1:
                    if (!m_VhwaCaps.fAnswer || cbBody < sizeof(QuilVhwaQueryInfo1))
                        rc = VERR_NOT_SUPPORTED;
                    else
                    {
                        auto *pInfo = reinterpret_cast<QuilVhwaQueryInfo1 *>(pbBody);
                        // The whole structure is cleared first, including whatever the guest
                        // passed in, so fields not set below read as 0.
                        memset(pInfo, 0, sizeof(*pInfo));
                        pInfo->u.out.cfgFlags = m_VhwaCaps.cfgFlags;
                        pInfo->u.out.caps = m_VhwaCaps.caps;
                        pInfo->u.out.colorKeyCaps = m_VhwaCaps.colorKeyCaps;
                        pInfo->u.out.surfaceCaps = m_VhwaCaps.surfaceCaps;
                        pInfo->u.out.numOverlays = m_VhwaCaps.cOverlays;
                        pInfo->u.out.numFourCC = uint32_t(m_VhwaCaps.fourCC.size());
                    }
                    break;
                case QUIL_VHWA_QUERY_INFO2:
                {
                    auto *pInfo = reinterpret_cast<QuilVhwaQueryInfo2 *>(pbBody);
                    // The body is a 4-byte count followed by 4-byte codes. Testing for 4 bytes
                    // first allows the count to be read and keeps the subtraction from wrapping. A
                    // 20-byte body has room for (20 - 4) / 4 = 4 codes, so a count of 5 is
                    // refused.
                    if (!m_VhwaCaps.fAnswer || cbBody < 4 || (cbBody - 4) / 4 < pInfo->numFourCC)
                    {
                        rc = VERR_NOT_SUPPORTED;
                        break;
                    }
                    // The copy stops at the shorter list: if the guest has room for 4 codes and
                    // the host offers 6, then 4 are copied.
                    uint32_t const c = std::min<uint32_t>(pInfo->numFourCC, uint32_t(m_VhwaCaps.fourCC.size()));
                    memcpy(pInfo->FourCC, m_VhwaCaps.fourCC.data(), c * sizeof(uint32_t));
                    // With this option the guest reads back one more than was copied, for example
                    // 3 after 2 codes. Without it the guest's own count stays, even if fewer codes
                    // were available.
                    if (m_VhwaCaps.fChangeInfo2Count)
                        pInfo->numFourCC = c + 1;
                    break;
                }
                case QUIL_VHWA_SURFACE_CREATE:
                case QUIL_VHWA_SURFACE_GETINFO:
                {
                    if (cbBody < sizeof(QuilVhwaSurfaceDesc))
                    {
                        rc = VERR_INVALID_PARAMETER;
                        break;
                    }
                    auto *pDesc = reinterpret_cast<QuilVhwaSurfaceDesc *>(pbBody);
                    // A guest that gives a pitch keeps its own layout. Otherwise a 640 by 480
                    // surface gets a pitch of 2560, and sizeX carries the full 1228800 bytes with
                    // sizeY as 1.
                    if (!(pDesc->flags & QUILVHWA_SD_PITCH))
                    {
                        // The host lays the surface out: 32 bits a pixel.
                        pDesc->pitch = pDesc->width * 4;
                        pDesc->sizeX = pDesc->pitch * pDesc->height;
                        pDesc->sizeY = 1;
                    }
                    // A handle is used up only by a successful create. A query, or a create that
                    // is set to fail, leaves hHostHandle as it was.
                    if (pCmd->enmCmd == QUIL_VHWA_SURFACE_CREATE && rc >= 0)
                        pDesc->hHostHandle = m_hNextSurface++;
                    break;
                }
                default:
                    break;
            }
            // The breaks above leave just the inner switch, so failures and successes both reach
            // this line and the guest always finds a status.
            pCmd->rc = rc;
            return;
        }
        case QLVA_CMD_VDMA_CONTROL:
            // Control commands report success whatever m_rcCompletion holds; that status applies
            // to VHWA commands and VDMA buffers. A buffer too short for the result field is left
            // unanswered.
            if (cbData >= sizeof(QuilSharedCommandHeader) + sizeof(QuilVdmaCtl))
                reinterpret_cast<QuilVdmaCtl *>(pbData + sizeof(QuilSharedCommandHeader))->i32Result = VINF_SUCCESS;
            return;
        case QLVA_CMD_VDMA_BUFFER:
            if (cbData >= sizeof(QuilSharedCommandHeader) + sizeof(QuilVdmaCBufDr))
                reinterpret_cast<QuilVdmaCBufDr *>(pbData + sizeof(QuilSharedCommandHeader))->rc = m_rcCompletion;
            return;
        default:
            return;
    }
}

} // namespace guestdev
