// QuilUSBMenu: a menu of the host's USB devices, rebuilt each time it is about to show; the
// user of the menu reads the picked device back with deviceOfAction.
#pragma once

#include "QuilGuiWrappers.h"

#include <QMap>
#include <QMenu>

class QuilUSBMenu : public QMenu
{
    Q_OBJECT

public:
    explicit QuilUSBMenu(QWidget *pParent);

    /** The device of an action of this menu; a null device for an action it does not know. */
    const CUSBDevice &deviceOfAction(QAction *pAction);

public slots:
    void processAboutToShow();

protected:
    /** Shows a device's tool tip over its action. */
    bool event(QEvent *pEvent) override;

private:
    QMap<QAction *, CUSBDevice> m_usbDevicesMap;
};
