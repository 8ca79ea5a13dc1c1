// The video memory a guest needs for the host's screens, and where the host's screens are read.
#include <globals/QuilGlobal.h>
#include <globals/host-screens.h>

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

constexpr quint64 g_cbMiB = 1048576;

quilgui::HostScreensSource &hostScreensSource()
{
    static quilgui::HostScreensSource s_source;
    return s_source;
}

quilgui::HostScreensSource &availableSource()
{
    static quilgui::HostScreensSource s_source;
    return s_source;
}

} // namespace

QList<QRect> quilgui::hostScreenGeometries()
{
    if (const HostScreensSource &source = hostScreensSource())
        return source();
    QList<QRect> geometries;
    for (const QScreen *pScreen : QGuiApplication::screens())
        geometries << pScreen->geometry();
    return geometries;
}

quilgui::HostScreensSource quilgui::setHostScreensSource(HostScreensSource source)
{
    std::swap(source, hostScreensSource());
    return source;
}

QList<QRect> quilgui::hostScreenAvailableGeometries()
{
    if (const HostScreensSource &source = availableSource())
        return source();
    if (const HostScreensSource &source = hostScreensSource())
        return source();
    QList<QRect> geometries;
    for (const QScreen *pScreen : QGuiApplication::screens())
        geometries << pScreen->availableGeometry();
    return geometries;
}

quilgui::HostScreensSource quilgui::setHostScreensAvailableSource(HostScreensSource source)
{
    std::swap(source, availableSource());
    return source;
}

int quilgui::hostScreenAt(const QPoint &point)
{
    const QList<QRect> screens = hostScreenGeometries();
    for (int i = 0; i < screens.size(); ++i)
        if (screens.at(i).contains(point))
            return i;
    return -1;
}

quint64 QuilGlobal::requiredVideoMemory(const QString &strGuestOSTypeId, int cMonitors)
{
    if (cMonitors <= 0)
        return 0;
    const QList<QRect> screens = quilgui::hostScreenGeometries();
    /* One frame buffer per monitor; monitors beyond the host's screens count as its largest one. */
    std::vector<quint64> areas(size_t(std::max(cMonitors, int(screens.size()))), 0);
    for (int i = 0; i < screens.size(); ++i)
        areas[size_t(i)] = quint64(std::max(0, screens.at(i).width())) * quint64(std::max(0, screens.at(i).height()));
    std::sort(areas.begin(), areas.end(), std::greater<quint64>());
    for (quint64 &cPixels : areas)
        if (cPixels == 0)
            cPixels = areas.front();

    /* 32 bits per pixel and a fixed amount of 263,168 pixels' worth per screen, rounded up to MiB. */
    const quint64 cBitsPerMiB = quint64(8) * g_cbMiB;
    quint64 cBits = 0;
    for (int i = 0; i < cMonitors; ++i)
        cBits += (areas[size_t(i)] + 263168) * 32;
    quint64 cMiB = (cBits + cBitsPerMiB - 1) / cBitsPerMiB;

    /* Windows guests keep more copies of the screen; those with the newer display driver model one more. */
    if (strGuestOSTypeId.startsWith("Windows"))
        cMiB *= osTypeSupportsWddm(strGuestOSTypeId) ? 3 : 2;
    return cMiB * g_cbMiB;
}
