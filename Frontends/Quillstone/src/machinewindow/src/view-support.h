// What the normal, scale and frameless views share about the window around them: the host
// screen area a windowed view has, the guest size that fits a window on it, and the size of
// the window's central widget.
#pragma once

#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

namespace viewsupport {

/** The available area of the screen pView shows on, else of the primary screen; empty without one. */
QRect availableArea(const QWidget *pView);
/** The largest guest screen a window on area holds (the area less what the window puts around
 * its central widget); none when pWindow is no main window. */
std::optional<QSize> windowedGuestSizeLimit(const QWidget *pWindow, const QRect &area);
/** The size of the central widget of pWindow, a main window; invalid without one. */
QSize centralWidgetSize(const QWidget *pWindow);

} // namespace viewsupport
