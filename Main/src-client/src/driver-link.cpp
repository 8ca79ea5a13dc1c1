// The two-way link between a console-side object and its monitor driver.
#include <client/driver-link.h>

PDMDRVINS *DriverLinkTarget::linkedDriver()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pDrvIns;
}

bool DriverLinkTarget::linkDriver(PDMDRVINS *pDrvIns, DriverLinkTarget **ppSlot)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pDrvIns)
        return false;
    m_pDrvIns = pDrvIns;
    m_ppDrvSlot = ppSlot;
    return true;
}

void DriverLinkTarget::unlinkDriver(PDMDRVINS *pDrvIns)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pDrvIns != pDrvIns)
        return;
    m_pDrvIns = nullptr;
    m_ppDrvSlot = nullptr;
}

DriverLinkTarget::~DriverLinkTarget()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_ppDrvSlot)
        *m_ppDrvSlot = nullptr;
}
