/*
 * Covers a whole host screen with the guest view centred on black, using the placement and life
 * cycle of UIMachineWindowFrameless.
 */
#include <machinewindow/UIMachineWindowFullscreen.h>

#include <runtime/UIAction.h>

#include <QWidget>

UIMachineWindowFullscreen::UIMachineWindowFullscreen(UIMachineLogic *pLogic, ulong uScreenId)
    : UIMachineWindowFrameless(pLogic, uScreenId, false)
{
    prepareWindow(UIActionIndex_ToggleFullscreenMode);
    sltPlaceOnScreen();
    showFullScreen();
    // Placed again because going full screen may change the geometry set before; the first call
    // picks the host screen.
    sltPlaceOnScreen();
}

UIMachineWindowFullscreen::~UIMachineWindowFullscreen()
{
    cleanupWindow();
}

void UIMachineWindowFullscreen::prepareMachineView()
{
    QWidget *pCentral = prepareCentralMachineView(this, Qt::AlignVCenter | Qt::AlignHCenter);
    QPalette palette(pCentral->palette());
    palette.setBrush(pCentral->backgroundRole(), QBrush(Qt::black));
    pCentral->setPalette(palette);
    pCentral->setAutoFillBackground(true);
    setAutoFillBackground(true);
}
