// The fullscreen mode's view: the guest screen centred in its window, no scroll bars; with
// guest autoresize on and capable additions the guest is asked for the host screen's size,
// and on leaving for its former size, waiting up to 3000 ms for the answer.
#pragma once

#include <machinewindow/UIMachineViewFrameless.h>

class UIMachineViewFullscreen : public UIMachineViewFrameless
{
    Q_OBJECT

public:
    UIMachineViewFullscreen(UIMachineWindow *pMachineWindow, ulong uScreenId, bool fAccelerate2DVideo);
    ~UIMachineViewFullscreen() override;

    void setGuestAutoresizeEnabled(bool fEnabled) override;

private slots:
    void sltAdditionsStateChanged();

private:
    bool isGuestAutoresized() const override { return m_fGuestAutoresizeEnabled; }

    bool m_fGuestAutoresizeEnabled;
};
