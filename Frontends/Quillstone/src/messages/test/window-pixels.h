// Pixels of a window as the X server shows them, for the tests on a real X server.
#pragma once

#include <QImage>
#include <QRect>
#include <QScreen>
#include <QWidget>

/** The window's pixels, grabbed from the screen. */
inline QImage grabWindow(QWidget &window)
{
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

/** How many pixels inside the area have exactly the colour. */
inline int countPixels(const QImage &image, const QRect &area, QRgb rgb)
{
    int c = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            c += (image.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF);
    return c;
}
