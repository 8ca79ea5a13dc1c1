// USB devices for the user: a one-line name, an HTML tool tip, and the menu of the host's
// devices.
#include <globals/QuilGlobal.h>
#include <globals/QuilUSBMenu.h>

#include <QHelpEvent>
#include <QToolTip>

namespace {

QString usbHex4(USHORT usValue)
{
    return QStringLiteral("%1").arg(usValue, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString QuilGlobal::details(const CUSBDevice &device) const
{
    if (!device.hasInterface())
        return tr("Unknown device", "USB device details");

    QString strDetails;
    const QString strManufacturer = device.GetManufacturer().trimmed();
    const QString strProduct = device.GetProduct().trimmed();
    if (!strManufacturer.isEmpty() || !strProduct.isEmpty())
    {
        /* A product that already names its maker is shown alone. */
        if (strProduct.toUpper().startsWith(strManufacturer.toUpper()))
            strDetails = strProduct;
        else
            strDetails = strManufacturer + QLatin1Char(' ') + strProduct;
    }
    else
        strDetails = tr("Unknown device %1:%2", "USB device details")
                         .arg(usbHex4(device.GetVendorId()), usbHex4(device.GetProductId()));
    const USHORT usRevision = device.GetRevision();
    if (usRevision != 0)
        strDetails += QStringLiteral(" [%1]").arg(usbHex4(usRevision));
    return strDetails.trimmed();
}

QString QuilGlobal::toolTip(const CUSBDevice &device) const
{
    QString strTip = tr("<nobr>Vendor ID: %1</nobr><br><nobr>Product ID: %2</nobr><br><nobr>Revision: %3</nobr>",
                        "USB device tooltip")
                         .arg(usbHex4(device.GetVendorId()), usbHex4(device.GetProductId()),
                              usbHex4(device.GetRevision()));
    const QString strSerial = device.GetSerialNumber();
    if (!strSerial.isEmpty())
        strTip += tr("<br><nobr>Serial No. %1</nobr>", "USB device tooltip").arg(strSerial);
    /* Only a device of the host has a state of its own. */
    const CHostUSBDevice hostDevice(device);
    if (hostDevice.hasInterface())
        strTip += tr("<br><nobr>State: %1</nobr>", "USB device tooltip").arg(toString(hostDevice.GetState()));
    return strTip;
}

QuilUSBMenu::QuilUSBMenu(QWidget *pParent) : QMenu(pParent)
{
    connect(this, &QMenu::aboutToShow, this, &QuilUSBMenu::processAboutToShow);
}

const CUSBDevice &QuilUSBMenu::deviceOfAction(QAction *pAction)
{
    return m_usbDevicesMap[pAction];
}

void QuilUSBMenu::processAboutToShow()
{
    clear();
    m_usbDevicesMap.clear();

    QuilGlobal &global = QuilGlobal::instance();
    const QVector<CHostUSBDevice> devices = global.quillstone().GetHost().GetUSBDevices();
    for (const CHostUSBDevice &hostDevice : devices)
    {
        const CUSBDevice device(hostDevice);
        QAction *pAction = addAction(global.details(device));
        pAction->setCheckable(true);
        m_usbDevicesMap.insert(pAction, device);
    }
    if (devices.isEmpty())
    {
        QAction *pAction = addAction(tr("<no devices available>", "USB devices"));
        pAction->setEnabled(false);
        pAction->setToolTip(tr("No supported devices connected to the host PC", "USB device tooltip"));
    }
}

bool QuilUSBMenu::event(QEvent *pEvent)
{
    if (pEvent->type() == QEvent::ToolTip)
    {
        QHelpEvent *pHelpEvent = static_cast<QHelpEvent *>(pEvent);
        QAction *pAction = actionAt(pHelpEvent->pos());
        if (pAction)
        {
            const CUSBDevice device = m_usbDevicesMap.value(pAction);
            if (device.hasInterface())
            {
                QToolTip::showText(pHelpEvent->globalPos(), QuilGlobal::instance().toolTip(device));
                return true;
            }
        }
    }
    return QMenu::event(pEvent);
}
