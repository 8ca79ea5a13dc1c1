/*
 * Creates the status-bar indicators on demand and owns them. The vector starts with a null pointer
 * per slot, indicatorAt() fills a slot on its first request and returns the same object
 * afterwards, and the destructor deletes what was made. The session is kept by reference and
 * handed to each indicator, so it must outlive the pool.
 */
#include <vmwindow/UIIndicatorsPool.h>

#include "indicators.h"

UIIndicatorsPool::UIIndicatorsPool(CSession &session, QObject *pParent)
    : QObject(pParent), m_session(session), m_indicators(UIIndicatorSlot_End, nullptr)
{
}

UIIndicatorsPool::~UIIndicatorsPool()
{
    for (QIStateIndicator *&pIndicator : m_indicators)
    {
        delete pIndicator;
        pIndicator = nullptr;
    }
    m_indicators.clear();
}

QIStateIndicator *UIIndicatorsPool::indicatorAt(int iIndex)
{
    if (iIndex < 0 || iIndex >= UIIndicatorSlot_End)
        return nullptr;
    // Bound by reference, so the assignment in the switch below is stored in the vector itself; a
    // plain pointer copy would create a new indicator on each call.
    QIStateIndicator *&pIndicator = m_indicators[size_t(iIndex)];
    if (pIndicator)
        return pIndicator;
    switch (iIndex)
    {
        case UIIndicatorSlot_HardDisks: pIndicator = new UIIndicatorHardDisks(m_session); break;
        case UIIndicatorSlot_OpticalDisks: pIndicator = new UIIndicatorOpticalDisks(m_session); break;
        case UIIndicatorSlot_FloppyDisks: pIndicator = new UIIndicatorFloppyDisks(m_session); break;
        case UIIndicatorSlot_NetworkAdapters: pIndicator = new UIIndicatorNetworkAdapters(m_session); break;
        case UIIndicatorSlot_USBDevices: pIndicator = new UIIndicatorUSBDevices(m_session); break;
        case UIIndicatorSlot_SharedFolders: pIndicator = new UIIndicatorSharedFolders(m_session); break;
        case UIIndicatorSlot_Virtualization: pIndicator = new UIIndicatorVirtualization(m_session); break;
        case UIIndicatorSlot_Mouse: pIndicator = new UIIndicatorMouse(m_session); break;
        case UIIndicatorSlot_Hostkey: pIndicator = new UIIndicatorHostkey(m_session); break;
        default: break;
    }
    return pIndicator;
}
