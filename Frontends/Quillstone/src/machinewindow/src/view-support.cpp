#include "view-support.h"

#include <vmwindow/UIMachineView.h>

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>

namespace viewsupport {

QRect availableArea(const QWidget *pView)
{
    QScreen *pScreen = pView->screen();
    if (!pScreen)
        pScreen = QGuiApplication::primaryScreen();
    return pScreen ? pScreen->availableGeometry() : QRect();
}

std::optional<QSize> windowedGuestSizeLimit(const UIMachineView *pView, const QWidget *pWindow)
{
    if (pView->guestSizeLimitPolicy() != GuestSizeLimitPolicy_Automatic)
        return std::nullopt;
    auto *pMainWindow = qobject_cast<const QMainWindow *>(pWindow);
    if (!pMainWindow)
        return std::nullopt;
    QSize const centralSize = pMainWindow->centralWidget() ? pMainWindow->centralWidget()->size() : QSize(0, 0);
    return availableArea(pView).size() - pMainWindow->frameGeometry().size() + centralSize;
}

QSize centralWidgetSize(const QWidget *pWindow)
{
    auto *pMainWindow = qobject_cast<const QMainWindow *>(pWindow);
    return pMainWindow && pMainWindow->centralWidget() ? pMainWindow->centralWidget()->size() : QSize();
}

} // namespace viewsupport
