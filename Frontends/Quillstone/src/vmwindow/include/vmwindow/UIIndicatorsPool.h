// The small state icons of a VM window's status bar: device activity (hard disks, CD/DVD and
// floppy drives, network adapters, USB devices, shared folders), the hardware virtualisation
// features in use, and the mouse and keyboard capture states. The pool owns the indicators of
// one window and makes each on its first request; each indicator rebuilds its tool tip from
// the machine's settings and the console when told to and on every language change.
#pragma once

#include "QuilGuiWrappers.h"

#include <QObject>

#include <vector>

class QIStateIndicator;

/** The pool's indexes; 6 holds nothing. */
enum UIIndicatorSlot
{
    UIIndicatorSlot_HardDisks = 0,
    UIIndicatorSlot_OpticalDisks = 1,
    UIIndicatorSlot_FloppyDisks = 2,
    UIIndicatorSlot_NetworkAdapters = 3,
    UIIndicatorSlot_USBDevices = 4,
    UIIndicatorSlot_SharedFolders = 5,
    UIIndicatorSlot_Virtualization = 7,
    UIIndicatorSlot_Mouse = 8,
    UIIndicatorSlot_Hostkey = 9,
    UIIndicatorSlot_End = 10
};

class UIIndicatorsPool : public QObject
{
public:
    /** The session is the window's console session; it must outlive the pool. */
    UIIndicatorsPool(CSession &session, QObject *pParent);
    ~UIIndicatorsPool() override;

    /** The indicator of that index, made on the first request; null for 6 and outside 0..9. */
    QIStateIndicator *indicatorAt(int iIndex);

private:
    CSession &m_session;
    std::vector<QIStateIndicator *> m_indicators;
};
