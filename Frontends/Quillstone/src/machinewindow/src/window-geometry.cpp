/*
 * Turns a window geometry into stored text and back, and supplies its key, its first placement and
 * its unmaximized rectangle. Nothing is kept here: the caller owns the rectangle that
 * trackNormalGeometry updates event by event and that text later writes.
 */
#include "window-geometry.h"

#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>

namespace windowgeometry {

QString key(const char *pszBaseKey, ulong uScreenId)
{
    QString strKey = QLatin1String(pszBaseKey);
    if (uScreenId != 0)
        strKey += QString::number(uScreenId);
    return strKey;
}

// On failure rect and fMaximized stay untouched, so callers may preset defaults. The items 10, 20,
// 800, 600, max give that rectangle and true; a fifth item other than "max" counts as not
// maximized.
bool parse(const QStringList &items, QRect &rect, bool &fMaximized)
{
    bool fOk = items.size() >= 4;
    int aValues[4] = {};
    for (int i = 0; fOk && i < 4; ++i)
        aValues[i] = items.at(i).toInt(&fOk);
    if (!fOk)
        return false;
    rect = QRect(aValues[0], aValues[1], aValues[2], aValues[3]);
    fMaximized = items.size() > 4 && items.at(4) == QLatin1String("max");
    return true;
}

QString text(const QRect &rect, bool fMaximized)
{
    QString strValue =
        QStringLiteral("%1,%2,%3,%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
    if (fMaximized)
        strValue += QStringLiteral(",%1").arg(QStringLiteral("max"));
    return strValue;
}

QRect centredOnScreen(QRect rect)
{
    QScreen *pScreen = QGuiApplication::screenAt(rect.center());
    if (!pScreen)
        pScreen = QGuiApplication::primaryScreen();
    if (pScreen)
        rect.moveCenter(pScreen->availableGeometry().center());
    return rect;
}

bool trackNormalGeometry(const QWidget *pWindow, const QEvent *pEvent, QRect &normalGeometry)
{
    switch (pEvent->type())
    {
        case QEvent::Move:
            // The maximized position is left out, so the rectangle still holds the place to return
            // to.
            if (!pWindow->isMaximized())
                normalGeometry.moveTo(pWindow->geometry().topLeft());
            return true;
        case QEvent::Resize:
            if (!pWindow->isMaximized())
                normalGeometry.setSize(static_cast<const QResizeEvent *>(pEvent)->size());
            return true;
        default:
            return false;
    }
}

} // namespace windowgeometry
