// The fullscreen mode's window: frameless, over the whole host screen that the logic maps its
// guest screen to, the guest screen centred on black; no menu bar or status bar, the menus
// pop up with Host+Home.
#pragma once

#include <machinewindow/UIMachineWindowFrameless.h>

class UIMachineWindowFullscreen : public UIMachineWindowFrameless
{
    Q_OBJECT

public:
    UIMachineWindowFullscreen(UIMachineLogic *pLogic, ulong uScreenId);
    ~UIMachineWindowFullscreen() override;

private:
    void prepareMachineView() override;
};
