// Desktop, window and type utilities shared by windows, pages and wizards.
#include <globals/QuilGlobal.h>
#include <globals/host-screens.h>

#include <overlay/QuilGLSupport.h>

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

bool QuilGlobal::isAcceleration2DVideoAvailable()
{
    return QuilGLSupport::isAccelerate2DAvailable();
}

QRect QuilGlobal::availableGeometry(int iScreen)
{
    const QList<QRect> screens = quilgui::hostScreenAvailableGeometries();
    if (iScreen < 0 || iScreen >= screens.size())
        return QRect();
    return screens.at(iScreen);
}

QPixmap QuilGlobal::joinPixmaps(const QPixmap &pixmap1, const QPixmap &pixmap2)
{
    if (pixmap1.isNull())
        return pixmap2;
    if (pixmap2.isNull())
        return pixmap1;
    QPixmap result(pixmap1.width() + pixmap2.width() + 2, qMax(pixmap1.height(), pixmap2.height()));
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawPixmap(0, 0, pixmap1);
    painter.drawPixmap(pixmap1.width() + 2, result.height() - pixmap2.height(), pixmap2);
    painter.end();
    return result;
}

bool QuilGlobal::hasAllowedExtension(const QString &strFileName, const QStringList &extensions)
{
    for (const QString &strExtension : extensions)
        if (strFileName.endsWith(strExtension, Qt::CaseInsensitive))
            return true;
    return false;
}

bool QuilGlobal::isDosLikeOsType(const QString &strOSTypeId)
{
    const QString strPrefix = strOSTypeId.left(3);
    return strPrefix == "dos" || strPrefix == "win" || strPrefix == "os2";
}

bool QuilGlobal::osTypeSupportsWddm(const QString &strOSTypeId)
{
    return strOSTypeId.startsWith("WindowsVista") || strOSTypeId.startsWith("Windows7")
           || strOSTypeId.startsWith("Windows2008");
}

KDeviceType QuilGlobal::toDeviceType(QuilDefs::MediumType enmType)
{
    switch (enmType)
    {
    case QuilDefs::MediumType_HardDisk: return KDeviceType_HardDisk;
    case QuilDefs::MediumType_DVD: return KDeviceType_DVD;
    case QuilDefs::MediumType_Floppy: return KDeviceType_Floppy;
    default: return KDeviceType_Null;
    }
}

QuilDefs::MediumType QuilGlobal::toMediumType(KDeviceType enmType)
{
    switch (enmType)
    {
    case KDeviceType_HardDisk: return QuilDefs::MediumType_HardDisk;
    case KDeviceType_DVD: return QuilDefs::MediumType_DVD;
    case KDeviceType_Floppy: return QuilDefs::MediumType_Floppy;
    default: return QuilDefs::MediumType_Invalid;
    }
}

bool QuilGlobal::isBeta() const
{
    return m_quillstone.GetVersion().contains("BETA", Qt::CaseInsensitive);
}

QString QuilGlobal::qtRuntimeVersionString()
{
    return QString::fromLatin1(qVersion());
}

QString QuilGlobal::qtCompiledVersionString()
{
    /* The version this program was built against. */
    return QStringLiteral(QT_VERSION_STR);
}

uint QuilGlobal::qtRuntimeVersion()
{
    return versionNumber(qtRuntimeVersionString());
}

uint QuilGlobal::qtCompiledVersion()
{
    return versionNumber(qtCompiledVersionString());
}

uint QuilGlobal::versionNumber(const QString &strVersion)
{
    const QStringList parts = strVersion.split('.');
    uint uNumber = 0;
    for (int i = 0; i < 3; ++i)
        uNumber = uNumber * 256 + parts.value(i).toUInt();
    return uNumber;
}
