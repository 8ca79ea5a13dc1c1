// What the normal, scale and frameless views share about the window around them: the host
// screen area a windowed view has, the guest size that fits a window on it, and the size of
// the window's central widget, and a view following the guest's new screen size.
#pragma once

#include <QRect>
#include <QSize>

#include <optional>

class QWidget;
class UIMachineView;
class UIResizeEvent;

namespace viewsupport {

/** The available area of the screen pView shows on, else of the primary screen; empty without one. */
QRect availableArea(const QWidget *pView);
/** With the automatic limit policy, the largest guest screen that pView's window pWindow holds on
 * pView's screen (its available area less what the window puts around its central widget);
 * none with another policy or when pWindow is no main window. */
std::optional<QSize> windowedGuestSizeLimit(const UIMachineView *pView, const QWidget *pWindow);
/** The size of the central widget of pWindow, a main window; invalid without one. */
QSize centralWidgetSize(const QWidget *pWindow);
/** The size to ask the guest for: size, else (invalid) the central widget's of pWindow. */
QSize guestResizeTarget(const QSize &size, const QWidget *pWindow);
/** Asks the guest for size on pView's screen and notes it as the view's requested size. */
void requestGuestSize(UIMachineView *pView, const QSize &size);
/** Takes the guest's new screen size into a view that follows it: the frame buffer, the view's
 * requested guest size, its maximum and its own size, with the layouts updated. The new size. */
QSize followGuestResize(UIMachineView *pView, UIResizeEvent *pResize);

} // namespace viewsupport
