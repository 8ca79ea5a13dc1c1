// The seamless mode's view: it switches the guest's seamless reporting on while it lives, always
// asks the guest for its window's size, and gives the visible region the guest reports to its
// window as the window's shape. On leaving it asks for the former size and waits up to 3000 ms.
#pragma once

#include <machinewindow/UIMachineViewFrameless.h>

#include <QRegion>

class UIMachineViewSeamless : public UIMachineViewFrameless
{
    Q_OBJECT

public:
    UIMachineViewSeamless(UIMachineWindow *pMachineWindow, ulong uScreenId, bool fAccelerate2DVideo);
    ~UIMachineViewSeamless() override;

    QRegion lastVisibleRegion() const { return m_lastVisibleRegion; }

private slots:
    void sltAdditionsStateChanged() {}

private:
    bool event(QEvent *pEvent) override;

    QRegion m_lastVisibleRegion;
};
