/*
 * Works out guest screen sizes from the window around a view and carries sizes between the view
 * and the guest. The limit and the fallback target come from the main window's frame and central
 * widget. requestGuestSize sends a size to the guest, and followGuestResize takes in the one the
 * guest has set; both record it as the view's requested size.
 */
#include "view-support.h"

#include <vmwindow/UIFrameBuffer.h>
#include <vmwindow/UIFrameBufferEvents.h>
#include <vmwindow/UIMachineView.h>

#include <QCoreApplication>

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
    // With 1920x1040 available, a frame of 820x700 and a central widget of 800x600, the
    // surroundings take 20x100 and the limit is 1900x940.
    return availableArea(pView).size() - pMainWindow->frameGeometry().size() + centralSize;
}

QSize centralWidgetSize(const QWidget *pWindow)
{
    auto *pMainWindow = qobject_cast<const QMainWindow *>(pWindow);
    return pMainWindow && pMainWindow->centralWidget() ? pMainWindow->centralWidget()->size() : QSize();
}

QSize guestResizeTarget(const QSize &size, const QWidget *pWindow)
{
    return size.isValid() ? size : centralWidgetSize(pWindow);
}

void requestGuestSize(UIMachineView *pView, const QSize &size)
{
    pView->setRequestedGuestSize(size);
    pView->console().GetDisplay().SetVideoModeHint(ULONG(size.width()), ULONG(size.height()), 0, pView->screenId());
}

QSize followGuestResize(UIMachineView *pView, UIResizeEvent *pResize)
{
    pView->frameBuffer()->applyResize(pResize);
    // The maximum must change before the resize below, since a widget cannot be resized beyond its
    // maximum size.
    pView->setMaximumSize(pView->sizeHint());
    QSize const guestSize(int(pResize->width()), int(pResize->height()));
    pView->setRequestedGuestSize(guestSize);
    pView->resize(guestSize);
    // Delivers the pending layout requests now, so callers find the window's layouts already
    // adapted on return.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return guestSize;
}

} // namespace viewsupport
