// What the normal and scale windows share about their geometry: the extra-data key and text a
// screen's window geometry is kept under, the first placement in the middle of a screen and the
// geometry the window has while it is not maximized.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

class QEvent;
class QWidget;

namespace windowgeometry {

/** The base key, with the screen number appended after the first screen. */
QString key(const char *pszBaseKey, ulong uScreenId);
/** A stored "x,y,width,height[,max]"; false when the first four items are not numbers. */
bool parse(const QStringList &items, QRect &rect, bool &fMaximized);
/** What parse reads back. */
QString text(const QRect &rect, bool fMaximized);
/** rect moved to the middle of the available area of the screen under its centre (else the
 * primary screen). */
QRect centredOnScreen(QRect rect);
/** Follows pWindow's moves and resizes into normalGeometry while it is not maximized; true for
 * a move or a resize, maximized or not. */
bool trackNormalGeometry(const QWidget *pWindow, const QEvent *pEvent, QRect &normalGeometry);

} // namespace windowgeometry
