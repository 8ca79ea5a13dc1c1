// The seamless mode's window: frameless, over the available area of the host screen that the
// logic maps its guest screen to, its shape cut to what the guest reports as visible; no menu
// bar or status bar, the menus pop up with Host+Home.
//
// Linux notes:
// - The shape is the window's X shape (QWidget::setMask). The desktop behind the part the new
//   shape no longer covers is redrawn by the X server, which exposes what the shape uncovers.
#pragma once

#include <machinewindow/UIMachineWindowFrameless.h>

#include <QRegion>

class UIMachineWindowSeamless : public UIMachineWindowFrameless
{
    Q_OBJECT

public:
    UIMachineWindowSeamless(UIMachineLogic *pLogic, ulong uScreenId);
    ~UIMachineWindowSeamless() override;

    /** The region in view coordinates becomes the window's shape. */
    void setMask(const QRegion &region) override;
    QRegion previousMask() const { return m_previousMask; }
    int maskChanges() const { return m_cMaskChanges; }

private slots:
    void sltUpdateMiniToolBarMask();

private:
    void prepareMachineView() override;
    void miniToolBarCreated() override;

    QRegion m_previousMask;
    int m_cMaskChanges = 0;
};
