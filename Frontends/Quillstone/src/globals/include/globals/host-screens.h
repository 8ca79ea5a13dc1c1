// The host's screens as the GUI sizes guest screens after them. Every such question goes
// through hostScreenGeometries(), so that tests can stand in screens of their own (the
// offscreen platform has a single 800x600 screen).
#pragma once

#include <QList>
#include <QRect>

#include <functional>

namespace quilgui {

/** Answers the geometries of the host's screens, in screen order. */
using HostScreensSource = std::function<QList<QRect>()>;

/** The geometry of every host screen, in screen order. GUI thread. */
QList<QRect> hostScreenGeometries();

/** Reads the screens from the source instead (empty: the desktop again); returns the previous source. */
HostScreensSource setHostScreensSource(HostScreensSource source);

/**
 * The part of every host screen that windows may use (without panels and docks), in screen
 * order. With a source set here, from it; with only the screens' source set, the whole screens.
 */
QList<QRect> hostScreenAvailableGeometries();

/** Reads the available geometries from the source instead (empty: as above); the previous one. */
HostScreensSource setHostScreensAvailableSource(HostScreensSource source);

/** The host screen whose geometry holds the global point; -1 for none. */
int hostScreenAt(const QPoint &point);

} // namespace quilgui
