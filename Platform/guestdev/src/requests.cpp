// The requests the device serves, each answered in the copy the device read; the caller writes
// the copy back. Types nobody needs yet answer VERR_NOT_IMPLEMENTED; host-guest calls are
// served in hgcm.cpp.
#include "device-state.h"

#include <QuilDev/R3Requests.h>
#include <QuilDev/RequestSizes.h>

#include <rt/err.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace guestdev {
namespace {

/** The request read into abReq as its record. */
template <typename T>
T *guestDevRecord(std::vector<uint8_t> &abReq)
{
    return reinterpret_cast<T *>(abReq.data());
}

/** Both display-change requests: the host's size and depth; an acknowledge is counted. */
template <typename T>
int32_t guestDevDisplayChange(T *p, const IntegrationDevice::VideoMode &mode, uint32_t *pcAcks)
{
    if (p->uEventAck)
        (*pcAcks)++;
    p->cx = mode.cx;
    p->cy = mode.cy;
    p->cBits = mode.cBits;
    return VINF_SUCCESS;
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
        case VMMREQ_HOST_TIME_QUERY:
            guestDevRecord<VMMDevReqHostTime>(abReq)->u64HostTimeMs
                = m_fHostTimeFromClock ? uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count())
                                       : m_u64HostTimeMs;
            return VINF_SUCCESS;
        case VMMREQ_REMOTE_SESSION_QUERY:
        {
            auto *p = guestDevRecord<VMMDevReqRemoteSession>(abReq);
            p->fActive = m_fRemoteSession ? 1 : 0;
            p->uExperienceLevel = m_uExperienceLevel;
            return VINF_SUCCESS;
        }
        case VMMREQ_SESSION_ID_QUERY:
            guestDevRecord<VMMDevReqSessionId>(abReq)->u64SessionId = m_u64SessionId;
            return VINF_SUCCESS;
        case VMMREQ_STATISTICS_INTERVAL_QUERY:
            guestDevRecord<VMMDevReqStatInterval>(abReq)->cSecsInterval = m_cSecsStatInterval;
            return VINF_SUCCESS;
        case VMMREQ_PAGE_FUSION_QUERY:
            guestDevRecord<VMMDevReqPageFusion>(abReq)->fEnabled = m_fPageFusion ? 1 : 0;
            return VINF_SUCCESS;
        case VMMREQ_CREDENTIALS_QUERY:
        {
            auto *p = guestDevRecord<VMMDevReqCredentials>(abReq);
            uint32_t const fAsked = p->fFlags;
            bool const fPresent = !m_Credentials.empty();
            p->fFlags = fPresent ? VMMDEV_CREDENTIALS_PRESENT : 0;
            if ((fAsked & VMMDEV_CREDENTIALS_READ) && fPresent)
            {
                // As the host keeps them: a text of 128 bytes or more fills its field unterminated.
                char *const apszFields[] = {p->szUserName, p->szPassword, p->szDomain};
                for (size_t i = 0; i < 3; i++)
                {
                    std::memset(apszFields[i], 0, 128);
                    std::memcpy(apszFields[i], m_Credentials[i].c_str(), std::min<size_t>(m_Credentials[i].size() + 1, 128));
                }
            }
            if (fAsked & VMMDEV_CREDENTIALS_CLEAR)
                ClearCredentialsLocked();
            return VINF_SUCCESS;
        }
        case VMMREQ_VIDEO_MODE_CHECK:
        {
            auto *p = guestDevRecord<VMMDevReqVideoModeCheck>(abReq);
            p->fSupported = ModeSupportedLocked(0, p->cx, p->cy, p->cBits, true);
            return VINF_SUCCESS;
        }
        case VMMREQ_VIDEO_MODE_CHECK_DISPLAY:
        {
            auto *p = guestDevRecord<VMMDevReqVideoModeCheckDisplay>(abReq);
            p->fSupported = ModeSupportedLocked(p->iDisplay, p->cx, p->cy, p->cBits, false);
            return VINF_SUCCESS;
        }
        case VMMREQ_HEIGHT_REDUCTION_QUERY:
            guestDevRecord<VMMDevReqHeightReduction>(abReq)->cyReduction = m_cyReduction;
            return VINF_SUCCESS;
        case VMMREQ_DISPLAY_CHANGE_QUERY:
            guestDevRecord<VMMDevReqDisplayChange>(abReq)->iDisplay = m_DisplayChange.iDisplay;
            return guestDevDisplayChange(guestDevRecord<VMMDevReqDisplayChange>(abReq), m_DisplayChange,
                                         &m_cDisplayChangeAcks);
        case VMMREQ_DISPLAY_CHANGE_QUERY_SINGLE:
            return guestDevDisplayChange(guestDevRecord<VMMDevReqDisplayChangeSingle>(abReq), m_DisplayChange,
                                         &m_cDisplayChangeAcks);
        case VMMREQ_SEAMLESS_CHANGE_QUERY:
            guestDevRecord<VMMDevReqSeamlessChange>(abReq)->uMode = m_uSeamlessMode;
            return VINF_SUCCESS;
        case VMMREQ_VIDEO_ACCEL_ENABLE:
        {
            // The ring follows the region's 16-byte header and must fit behind it.
            auto *p = guestDevRecord<VMMDevReqVideoAccelEnable>(abReq);
            m_fVideoAccel = p->fEnable && m_fVideoAccelAllowed
                         && uint64_t(p->cbRingBuffer) + 16 <= m_Config.cbMemory;
            p->fStatus = VMMDEV_VIDEO_ACCEL_F_UNDERSTOOD | (m_fVideoAccel ? VMMDEV_VIDEO_ACCEL_F_ENABLED : 0);
            return VINF_SUCCESS;
        }
        case VMMREQ_VIDEO_ACCEL_FLUSH:
            m_cVideoAccelFlushes++;
            return VINF_SUCCESS;
        // Reports and settings the device only records (the submission keeps them).
        case VMMREQ_HYPERVISOR_AREA_SET:
        case VMMREQ_POWER_STATE_SET:
        case VMMREQ_GUEST_INFO_REPORT:
        case VMMREQ_GUEST_CAPS_SET:
        case VMMREQ_GUEST_INFO2_REPORT:
        case VMMREQ_GUEST_STATUS_REPORT:
        case VMMREQ_CORE_DUMP_WRITE:
        case VMMREQ_STATISTICS_REPORT:
        case VMMREQ_MODULE_REGISTER:
        case VMMREQ_MODULE_UNREGISTER:
        case VMMREQ_MODULES_CHECK:
        case VMMREQ_VISIBLE_REGION_SET:
            return VINF_SUCCESS;
        default:
            return VERR_NOT_IMPLEMENTED;
    }
}

bool IntegrationDevice::State::ModeSupportedLocked(uint32_t iDisplay, uint32_t cx, uint32_t cy, uint32_t cBits,
                                                   bool fAnyDisplay) const
{
    if (m_fAllModes)
        return true;
    return std::any_of(m_SupportedModes.begin(), m_SupportedModes.end(), [&](const VideoMode &m) {
        bool const fDisplay = m.iDisplay == ~0u || m.iDisplay == iDisplay || (fAnyDisplay && m.iDisplay == 0);
        return fDisplay && m.cx == cx && m.cy == cy && m.cBits == cBits;
    });
}

void IntegrationDevice::SetSupportedModes(const std::vector<VideoMode> &modes)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    m_pState->m_fAllModes = false;
    m_pState->m_SupportedModes = modes;
}

void IntegrationDevice::SupportAllModes()
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    m_pState->m_fAllModes = true;
    m_pState->m_SupportedModes.clear();
}

void IntegrationDevice::SetHeightReduction(uint32_t cy)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    m_pState->m_cyReduction = cy;
}

void IntegrationDevice::SetDisplayChangeRequest(uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t iDisplay)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    m_pState->m_DisplayChange = VideoMode{iDisplay, cx, cy, cBits};
}

void IntegrationDevice::SetSeamlessMode(uint32_t uMode)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    m_pState->m_uSeamlessMode = uMode;
}

uint32_t IntegrationDevice::DisplayChangeAcknowledges() const
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    return m_pState->m_cDisplayChangeAcks;
}

void IntegrationDevice::SetVideoAccelAllowed(bool fAllowed)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    m_pState->m_fVideoAccelAllowed = fAllowed;
}

bool IntegrationDevice::VideoAccelEnabled() const
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    return m_pState->m_fVideoAccel;
}

uint32_t IntegrationDevice::VideoAccelFlushes() const
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    return m_pState->m_cVideoAccelFlushes;
}

void IntegrationDevice::State::ClearCredentialsLocked()
{
    for (std::string &str : m_Credentials)
    {
        // Through a volatile pointer, so the wipe of a text about to go is not left out.
        volatile char *pch = str.data();
        for (size_t i = 0; i < str.size(); i++)
            pch[i] = 0;
    }
    m_Credentials.clear();
}

void IntegrationDevice::SetHostTime(uint64_t u64Ms)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    m_pState->m_u64HostTimeMs = u64Ms;
}

void IntegrationDevice::SetHostTimeFromClock(bool fFromClock)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    m_pState->m_fHostTimeFromClock = fFromClock;
}

void IntegrationDevice::SetSessionId(uint64_t u64SessionId)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    m_pState->m_u64SessionId = u64SessionId;
}

void IntegrationDevice::SetRemoteSession(bool fActive, uint32_t uExperienceLevel)
{
    {
        std::lock_guard<std::mutex> lock(m_pState->m_Lock);
        m_pState->m_fRemoteSession = fActive;
        m_pState->m_uExperienceLevel = uExperienceLevel;
    }
    RaiseEvents(VMMDEV_EVENT_REMOTE_SESSION);
}

void IntegrationDevice::SetStatisticsInterval(uint32_t cSecs)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    m_pState->m_cSecsStatInterval = cSecs;
}

void IntegrationDevice::SetPageFusion(bool fEnabled)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    m_pState->m_fPageFusion = fEnabled;
}

void IntegrationDevice::SetCredentials(const std::string &user, const std::string &password, const std::string &domain)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    m_pState->ClearCredentialsLocked();
    m_pState->m_Credentials = {user, password, domain};
}

bool IntegrationDevice::HasCredentials() const
{
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    return !m_pState->m_Credentials.empty();
}

} // namespace guestdev
