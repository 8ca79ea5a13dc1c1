// Host-guest requests at the integration device: connect, disconnect and call handed to the
// host's connector with the guest's parameters converted to the host's form (linear buffers
// read at the guest's addresses, page lists page by page from physical memory), their
// completion written back into the request, and the two cancels. Linear buffers are reached at
// the guest's addresses in this process: the guest locked them before it sent the request. A
// linear buffer the device port staged for a program is reached in the program's own buffer
// instead (guestdev/port-staged.h). Each buffer is copied only the way its type lets data go:
// into the device's copy when it goes to the host, back from it when it comes from the host,
// and then only as many bytes as the host answered with; a staged buffer whose program told the
// port it only takes the host's answer, or only sends, is copied only that way. The copies of
// large buffers that only come from the host are kept zeroed for the next calls: each is wiped
// when its command goes, after the guest heard of the completion.
#include "device-state.h"

#include <QuilDev/RequestSizes.h>

#include <rt/err.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace guestdev {
namespace {

/** The zeroed copies kept: of at least kcbKeptMin bytes, at most kcKept of them. */
constexpr size_t kcbKeptMin = 64 * 1024;
constexpr size_t kcKept = 4;
constexpr size_t kcbKeptMax = 8u * 1024 * 1024;

struct HgcmKeptBuffers
{
    std::mutex lock;
    std::vector<std::pair<size_t, std::unique_ptr<uint8_t[]>>> buffers;   ///< size, zeroed bytes
    size_t cbKept = 0;
};

HgcmKeptBuffers &hgcmKeptBuffers()
{
    static auto *s_p = new HgcmKeptBuffers;   // commands may go after the statics
    return *s_p;
}

/** Calls the function for every piece (physical address, offset in the data, size) of the first
 *  cb bytes of a page-list buffer; pages that follow each other in physical memory make one
 *  piece. */
template <typename Fn>
void hgcmForEachPiece(const HgcmGuestBuffer &buf, size_t cb, Fn &&fn)
{
    size_t off = 0;
    for (size_t iPage = 0; iPage < buf.aPages.size() && off < cb; iPage++)
    {
        size_t const offInPage = iPage == 0 ? buf.offFirstPage : 0;
        uint64_t const uPhys = buf.aPages[iPage] + offInPage;
        size_t cbPiece = std::min(cb - off, size_t(PAGE_SIZE) - offInPage);
        while (off + cbPiece < cb && iPage + 1 < buf.aPages.size()
               && buf.aPages[iPage + 1] == buf.aPages[iPage] + PAGE_SIZE)
        {
            iPage++;
            cbPiece += std::min(cb - off - cbPiece, size_t(PAGE_SIZE));
        }
        fn(uPhys, off, cbPiece);
        off += cbPiece;
    }
}

/** Converts one guest parameter of a call request into the host's form; false when the
 *  device cannot take it. */
bool hgcmConvertParm(const std::vector<uint8_t> &abReq, const HGCMFunctionParameter &parm, QUILHGCMSVCPARM &host,
                     HgcmHostBuffer &abBuf, HgcmGuestBuffer &target)
{
    switch (parm.type)
    {
        case HGCM_PT_U32:
            host.type = QUIL_HGCM_SVC_PARM_32BIT;
            host.u.uint32 = parm.u.value32;
            return true;
        case HGCM_PT_U64:
            host.type = QUIL_HGCM_SVC_PARM_64BIT;
            host.u.uint64 = parm.u.value64;
            return true;
        case HGCM_PT_LIN:
        case HGCM_PT_LIN_IN:
        case HGCM_PT_LIN_OUT:
        case HGCM_PT_LOCKED:
        case HGCM_PT_LOCKED_IN:
        case HGCM_PT_LOCKED_OUT:
        {
            uint32_t const cb = parm.u.Pointer.size;
            if (cb && !parm.u.Pointer.linearAddr)
                return false;
            if (cb)
                target.pStaged = PortStagedBufferTake(parm.u.Pointer.linearAddr, cb);
            PortStagedWay const enmWay = target.pStaged ? target.pStaged->Way() : PortStagedWay::Both;
            bool const fIn = parm.type != HGCM_PT_LIN_OUT && parm.type != HGCM_PT_LOCKED_OUT
                          && enmWay != PortStagedWay::FromHostOnly;
            if (cb && fIn)
            {
                abBuf.allocate(cb);
                if (target.pStaged)
                {
                    if (!target.pStaged->Read(0, abBuf.data(), cb))
                        return false;
                }
                else
                    memcpy(abBuf.data(), reinterpret_cast<const void *>(uintptr_t(parm.u.Pointer.linearAddr)), cb);
                target.fFromGuest = true;
            }
            else
                abBuf.allocateZeroed(cb);
            target.fToGuest = parm.type != HGCM_PT_LIN_IN && parm.type != HGCM_PT_LOCKED_IN
                           && enmWay != PortStagedWay::ToHostOnly;
            target.uLinear = parm.u.Pointer.linearAddr;
            break;
        }
        case HGCM_PT_PAGELIST:
        {
            uint32_t const cb = parm.u.PageList.size;
            uint32_t const off = parm.u.PageList.offset;
            HGCMPageList list{};
            if (off > abReq.size() || abReq.size() - off < sizeof(list))
                return false;
            memcpy(&list, abReq.data() + off, sizeof(list));
            if (size_t(list.cPages) * sizeof(uint64_t) > abReq.size() - off - sizeof(list)
                || list.offFirstPage >= PAGE_SIZE
                || uint64_t(list.offFirstPage) + cb > uint64_t(list.cPages) * PAGE_SIZE)
                return false;
            target.aPages.resize(list.cPages);
            memcpy(target.aPages.data(), abReq.data() + off + sizeof(list), list.cPages * sizeof(uint64_t));
            target.offFirstPage = list.offFirstPage;
            target.fToGuest = (list.flags & HGCM_PAGELIST_FROM_HOST) != 0;
            // Pages of a block the port staged hold the program's bytes from now on.
            if (cb)
                PortStagedBuffersFill();
            bool fOk = true;
            if (list.flags & HGCM_PAGELIST_TO_HOST)
            {
                target.fFromGuest = true;
                abBuf.allocate(cb);
                hgcmForEachPiece(target, cb, [&](uint64_t uPhys, size_t offData, size_t cbPiece) {
                    fOk = fOk && ntsim::PhysRead(uPhys, abBuf.data() + offData, cbPiece);
                });
            }
            else
                abBuf.allocateZeroed(cb);
            if (!fOk)
                return false;
            break;
        }
        default:
            return false;
    }
    host.type = QUIL_HGCM_SVC_PARM_PTR;
    host.u.pointer.size = uint32_t(abBuf.size());
    host.u.pointer.addr = abBuf.data();
    return true;
}

/** Writes the host's answer to a call into the request copy and the buffers back to the guest. */
void hgcmWriteBackCall(HgcmCommand &cmd)
{
    auto *pReq = reinterpret_cast<VMMDevReqHGCMCall *>(cmd.abReq.data());
    HGCMFunctionParameter *paParms = VMMDevHGCMCallParms(pReq);
    for (size_t i = 0; i < cmd.aParms.size(); i++)
    {
        QUILHGCMSVCPARM const &host = cmd.aParms[i];
        HGCMFunctionParameter &parm = paParms[i];
        // A value the host retyped goes back with its new type, so the guest sees the change.
        bool const fValue = parm.type == HGCM_PT_U32 || parm.type == HGCM_PT_U64;
        if (host.type == QUIL_HGCM_SVC_PARM_32BIT)
        {
            if (fValue)
                parm.type = HGCM_PT_U32;
            parm.u.value32 = host.u.uint32;
        }
        else if (host.type == QUIL_HGCM_SVC_PARM_64BIT)
        {
            if (fValue)
                parm.type = HGCM_PT_U64;
            parm.u.value64 = host.u.uint64;
        }
        else
        {
            // The host may shorten a buffer, never lengthen it.
            size_t const cb = std::min<size_t>(host.u.pointer.size, cmd.aBufs[i].size());
            HgcmGuestBuffer const &target = cmd.aTargets[i];
            if (target.fToGuest && cb)
            {
                if (target.pStaged)
                    target.pStaged->Write(0, cmd.aBufs[i].data(), cb);   // nothing once its control ended
                else if (target.uLinear)
                    memcpy(reinterpret_cast<void *>(uintptr_t(target.uLinear)), cmd.aBufs[i].data(), cb);
                else
                {
                    // Joined pieces first; a piece refused whole goes again page by page, so that
                    // the pages that can take the bytes get them.
                    hgcmForEachPiece(target, cb, [&](uint64_t uPhys, size_t offData, size_t cbPiece) {
                        if (ntsim::PhysWrite(uPhys, cmd.aBufs[i].data() + offData, cbPiece))
                            return;
                        for (size_t offPiece = 0; offPiece < cbPiece;)
                        {
                            size_t const offInPage = size_t((uPhys + offPiece) & (PAGE_SIZE - 1));
                            size_t const cbPage = std::min(cbPiece - offPiece, size_t(PAGE_SIZE) - offInPage);
                            ntsim::PhysWrite(uPhys + offPiece, cmd.aBufs[i].data() + offData + offPiece, cbPage);
                            offPiece += cbPage;
                        }
                    });
                }
            }
            parm.u.Pointer.size = uint32_t(cb);
        }
    }
}

} // namespace

bool HgcmCommandReturnsBuffer(const HgcmCommand *pCmd, uint32_t iParm)
{
    return pCmd && iParm < pCmd->aTargets.size() && iParm < pCmd->aParms.size()
        && pCmd->aParms[iParm].type == QUIL_HGCM_SVC_PARM_PTR && pCmd->aTargets[iParm].fToGuest;
}

bool HgcmCommandGivesBuffer(const HgcmCommand *pCmd, uint32_t iParm)
{
    return pCmd && iParm < pCmd->aTargets.size() && iParm < pCmd->aParms.size()
        && pCmd->aParms[iParm].type == QUIL_HGCM_SVC_PARM_PTR && pCmd->aTargets[iParm].fFromGuest;
}

void HgcmHostBuffer::allocateZeroed(size_t cbNew)
{
    Release();
    cb = cbNew;
    if (cbNew >= kcbKeptMin)
    {
        HgcmKeptBuffers &kept = hgcmKeptBuffers();
        std::lock_guard<std::mutex> lock(kept.lock);
        for (auto it = kept.buffers.begin(); it != kept.buffers.end(); ++it)
            if (it->first == cbNew)
            {
                pb = std::move(it->second);
                kept.cbKept -= cbNew;
                kept.buffers.erase(it);
                fKept = true;
                return;
            }
        // A new one is kept when it goes if there is room then.
        fKept = cbNew <= kcbKeptMax;
    }
    pb.reset(cbNew ? new uint8_t[cbNew]() : nullptr);
}

void HgcmHostBuffer::Release()
{
    if (!pb)
        return;
    if (fKept)
    {
        memset(pb.get(), 0, cb);
        HgcmKeptBuffers &kept = hgcmKeptBuffers();
        std::lock_guard<std::mutex> lock(kept.lock);
        if (kept.buffers.size() < kcKept && kept.cbKept + cb <= kcbKeptMax)
        {
            kept.buffers.emplace_back(cb, std::move(pb));
            kept.cbKept += cb;
        }
    }
    pb.reset();
    cb = 0;
    fKept = false;
}

int32_t IntegrationDevice::State::ServeHgcm(uint64_t uPhys, std::vector<uint8_t> &abReq)
{
    uint32_t const uType = reinterpret_cast<const VMMDevReqHeader *>(abReq.data())->requestType;
    if (uType == VMMREQ_HGCM_CANCEL2 || uType == VMMREQ_HGCM_CANCEL)
    {
        uint64_t uTarget = uPhys;
        if (uType == VMMREQ_HGCM_CANCEL2)
        {
            if (abReq.size() < sizeof(VMMDevReqHGCMCancel2))
                return VERR_INVALID_PARAMETER;
            uTarget = reinterpret_cast<const VMMDevReqHGCMCancel2 *>(abReq.data())->physReqToCancel;
        }
        std::lock_guard<std::mutex> lock(m_HgcmLock);
        auto it = m_HgcmPending.find(uTarget);
        if (it == m_HgcmPending.end())
            return uType == VMMREQ_HGCM_CANCEL2 ? VERR_NOT_FOUND : VERR_INVALID_PARAMETER;
        // The host keeps the command until it completes it; the guest hears nothing more of it.
        it->second->fCancelled = true;
        m_HgcmPending.erase(it);
        return VINF_SUCCESS;
    }
    if (abReq.size() < VMMDevRequestSize(uType) || (uType != VMMREQ_HGCM_CONNECT && uType != VMMREQ_HGCM_DISCONNECT
                                                     && uType != VMMREQ_HGCM_CALL))
        return VERR_INVALID_PARAMETER;

    auto pCmd = std::make_unique<HgcmCommand>();
    pCmd->uPhys = uPhys;
    pCmd->abReq = abReq;
    if (uType == VMMREQ_HGCM_CALL)
    {
        auto *pReq = reinterpret_cast<VMMDevReqHGCMCall *>(pCmd->abReq.data());
        uint32_t const cParms = pReq->cParms;
        if (cParms > (abReq.size() - sizeof(*pReq)) / sizeof(HGCMFunctionParameter))
            return VERR_INVALID_PARAMETER;
        pCmd->aParms.resize(cParms);
        pCmd->aBufs.resize(cParms);
        pCmd->aTargets.resize(cParms);
        HGCMFunctionParameter const *paParms = VMMDevHGCMCallParms(pReq);
        for (uint32_t i = 0; i < cParms; i++)
            if (!hgcmConvertParm(pCmd->abReq, paParms[i], pCmd->aParms[i], pCmd->aBufs[i], pCmd->aTargets[i]))
                return VERR_INVALID_PARAMETER;
    }

    HgcmConnector *pConnector;
    HgcmCommand *const p = pCmd.get();
    {
        std::lock_guard<std::mutex> lock(m_HgcmLock);
        pConnector = m_pConnector;
        if (!pConnector)
            return VERR_NOT_SUPPORTED;
        if (m_HgcmPending.count(uPhys))
            return VERR_INVALID_PARAMETER;   // the guest sent a request the host still holds
        m_HgcmLive.emplace(p, std::move(pCmd));
        m_HgcmPending.emplace(uPhys, p);
    }
    // The host may complete the command before it answers; it stays listed until then.
    int rc;
    if (uType == VMMREQ_HGCM_CONNECT)
        rc = pConnector->Connect(p, &reinterpret_cast<const VMMDevReqHGCMConnect *>(abReq.data())->loc,
                                 &p->u32ClientId);
    else if (uType == VMMREQ_HGCM_DISCONNECT)
        rc = pConnector->Disconnect(p, reinterpret_cast<const VMMDevReqHGCMDisconnect *>(abReq.data())->u32ClientID);
    else
    {
        auto const *pReq = reinterpret_cast<const VMMDevReqHGCMCall *>(abReq.data());
        rc = pConnector->Call(p, pReq->u32ClientID, pReq->u32Function, pReq->cParms, p->aParms.data());
    }
    if (rc != VINF_HGCM_ASYNC_EXECUTE)
    {
        std::unique_ptr<HgcmCommand> pDone;   // goes after the lock
        std::lock_guard<std::mutex> lock(m_HgcmLock);
        if (!p->fCancelled)
            m_HgcmPending.erase(uPhys);
        auto it = m_HgcmLive.find(p);
        if (it != m_HgcmLive.end())
        {
            pDone = std::move(it->second);
            m_HgcmLive.erase(it);
        }
    }
    return rc;
}

bool IntegrationDevice::State::RaiseEventsUnlocked(uint32_t fEvents)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_fPendingEvents |= fEvents;
        if (!UpdateEventsPendingLocked())
            return false;
    }
    return RaiseLine();
}

void IntegrationDevice::SetHgcmConnector(HgcmConnector *pConnector)
{
    std::lock_guard<std::mutex> lock(m_pState->m_HgcmLock);
    m_pState->m_pConnector = pConnector;
}

void IntegrationDevice::HgcmCompleted(int32_t rc, HgcmCommand *pCmd)
{
    State &s = *m_pState;
    // The command goes last, after the guest heard of it: its kept copies are wiped then.
    std::unique_ptr<HgcmCommand> cmd;
    {
        std::lock_guard<std::mutex> lock(s.m_HgcmLock);
        auto it = s.m_HgcmLive.find(pCmd);
        if (it == s.m_HgcmLive.end())
            return;
        cmd = std::move(it->second);
        s.m_HgcmLive.erase(it);
        if (cmd->fCancelled)
            return;
        s.m_HgcmPending.erase(cmd->uPhys);

        // The answer goes in before the completed flag, which the guest reads without a lock.
        auto *pHdr = reinterpret_cast<VMMDevHGCMRequestHeader *>(cmd->abReq.data());
        pHdr->result = rc;
        uint32_t const uType = pHdr->header.requestType;
        if (uType == VMMREQ_HGCM_CONNECT)
            reinterpret_cast<VMMDevReqHGCMConnect *>(cmd->abReq.data())->u32ClientID = cmd->u32ClientId;
        else if (uType == VMMREQ_HGCM_CALL)
            hgcmWriteBackCall(*cmd);
        size_t const offBody = offsetof(VMMDevHGCMRequestHeader, result);
        ntsim::PhysWrite(cmd->uPhys + offBody, cmd->abReq.data() + offBody, cmd->abReq.size() - offBody);
        uint32_t fFlags = 0;
        ntsim::PhysRead(cmd->uPhys + offsetof(VMMDevHGCMRequestHeader, fFlags), &fFlags, sizeof(fFlags));
        fFlags |= VMMDEV_HGCM_F_DONE;
        ntsim::PhysWrite(cmd->uPhys + offsetof(VMMDevHGCMRequestHeader, fFlags), &fFlags, sizeof(fFlags));
    }
    s.RaiseEventsUnlocked(VMMDEV_EVENT_HGCM_COMPLETED);
}

size_t IntegrationDevice::HgcmPendingCount() const
{
    std::lock_guard<std::mutex> lock(m_pState->m_HgcmLock);
    return m_pState->m_HgcmPending.size();
}

} // namespace guestdev
