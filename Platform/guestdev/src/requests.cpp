// The requests the device serves, each answered in the copy the device read; the caller writes
// the copy back. Types nobody needs yet answer VERR_NOT_IMPLEMENTED; host-guest calls are
// served in hgcm.cpp.
#include "device-state.h"

#include <QuilDev/RequestSizes.h>

#include <rt/err.h>

namespace guestdev {
namespace {

/** The request read into abReq as its record. */
template <typename T>
T *guestDevRecord(std::vector<uint8_t> &abReq)
{
    return reinterpret_cast<T *>(abReq.data());
}

} // namespace

int32_t IntegrationDevice::State::ServeLocked(std::vector<uint8_t> &abReq, bool *pfRaise)
{
    uint32_t const uType = reinterpret_cast<const VMMDevReqHeader *>(abReq.data())->requestType;
    if (auto it = m_Failures.find(uType); it != m_Failures.end())
        return it->second;
    // Every type served here has its record's fields at least.
    if (abReq.size() < VMMDevRequestSize(uType))
        return VERR_INVALID_PARAMETER;

    switch (uType)
    {
        case VMMREQ_MOUSE_STATUS_QUERY:
        {
            auto *p = guestDevRecord<VMMDevReqMouseStatus>(abReq);
            p->fMouseFeatures = (m_fGuestMouse & (VMMDEV_MOUSE_F_GUEST_ABSOLUTE | VMMDEV_MOUSE_F_GUEST_NOTIFY))
                              | m_fHostMouse;
            p->xPointer = m_xMouse;
            p->yPointer = m_yMouse;
            return VINF_SUCCESS;
        }
        case VMMREQ_MOUSE_STATUS_SET:
            m_fGuestMouse = guestDevRecord<VMMDevReqMouseStatus>(abReq)->fMouseFeatures;
            return VINF_SUCCESS;
        case VMMREQ_HOST_VERSION_QUERY:
        {
            auto *p = guestDevRecord<VMMDevReqHostVersion>(abReq);
            p->major = m_HostVersion.major;
            p->minor = m_HostVersion.minor;
            p->build = m_HostVersion.build;
            p->revision = m_HostVersion.revision;
            p->fHostFeatures = m_HostVersion.fFeatures;
            return VINF_SUCCESS;
        }
        case VMMREQ_HYPERVISOR_AREA_QUERY:
            guestDevRecord<VMMDevReqHypervisorArea>(abReq)->cbArea = m_cbHypervisorArea;
            return VINF_SUCCESS;
        case VMMREQ_EVENTS_ACK:
        {
            uint32_t const fEvents = m_fPendingEvents & m_fEventFilter;
            m_fPendingEvents &= ~fEvents;
            UpdateEventsPendingLocked();
            guestDevRecord<VMMDevReqEventsAck>(abReq)->fEvents = fEvents;
            return VINF_SUCCESS;
        }
        case VMMREQ_EVENT_FILTER_SET:
        {
            auto *p = guestDevRecord<VMMDevReqEventFilter>(abReq);
            m_fEventFilter = (m_fEventFilter | p->fOrMask) & ~p->fNotMask;
            *pfRaise = UpdateEventsPendingLocked();
            return VINF_SUCCESS;
        }
        case VMMREQ_BALLOON_QUERY:
        {
            auto *p = guestDevRecord<VMMDevReqBalloonQuery>(abReq);
            p->cWantedChunks = m_cWantedChunks;
            p->cGuestChunks = m_cGuestChunks;
            return VINF_SUCCESS;
        }
        case VMMREQ_BALLOON_CHANGE:
        {
            uint32_t const cPages = guestDevRecord<VMMDevReqBalloonChange>(abReq)->cPages;
            return cPages && abReq.size() == VMMDevBalloonChangeSize(cPages) ? VINF_SUCCESS : VERR_INVALID_PARAMETER;
        }
        // Reports and settings the device only records (the submission keeps them).
        case VMMREQ_HYPERVISOR_AREA_SET:
        case VMMREQ_POWER_STATE_SET:
        case VMMREQ_GUEST_INFO_REPORT:
        case VMMREQ_GUEST_CAPS_SET:
        case VMMREQ_GUEST_INFO2_REPORT:
        case VMMREQ_GUEST_STATUS_REPORT:
        case VMMREQ_CORE_DUMP_WRITE:
            return VINF_SUCCESS;
        default:
            return VERR_NOT_IMPLEMENTED;
    }
}

} // namespace guestdev
