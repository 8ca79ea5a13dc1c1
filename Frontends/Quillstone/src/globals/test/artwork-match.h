// Finding a resource image on the screen: the X tests check that a widget shows the icon the
// images list maps to it, by looking for the image's opaque pixels within the widget's place
// in a grab of the screen (the pixels the image only partly covers blend with the background
// and are left out).
#pragma once

#include <QImage>
#include <QRect>

#include <cstdlib>

namespace artworktest {

/** The share (0 to 100) of the image's nearly opaque pixels that the best place inside the
 *  region of the grab shows unchanged: each channel within 8 of the image's, and within what the
 *  background can add where the pixel is not quite opaque (thin lines of a small icon are). */
inline int bestMatchPercent(const QImage &grab, const QRect &region, const QImage &image)
{
    QImage const icon = image.convertToFormat(QImage::Format_ARGB32);
    QImage const screen = grab.convertToFormat(QImage::Format_RGB32);
    QRect const area = region.intersected(screen.rect());
    int cOpaque = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            cOpaque += qAlpha(icon.pixel(x, y)) >= 192;
    if (!cOpaque)
        return 0;
    auto const near = [](QRgb a, QRgb b) {
        int const cSlack = 8 + 255 - qAlpha(a);
        return std::abs(qRed(a) - qRed(b)) <= cSlack && std::abs(qGreen(a) - qGreen(b)) <= cSlack
            && std::abs(qBlue(a) - qBlue(b)) <= cSlack;
    };
    int cBest = 0;
    for (int y0 = area.top(); y0 + icon.height() <= area.bottom() + 1; ++y0)
        for (int x0 = area.left(); x0 + icon.width() <= area.right() + 1; ++x0)
        {
            int cSame = 0;
            for (int y = 0; y < icon.height(); ++y)
                for (int x = 0; x < icon.width(); ++x)
                {
                    QRgb const pixel = icon.pixel(x, y);
                    cSame += qAlpha(pixel) >= 192 && near(pixel, screen.pixel(x0 + x, y0 + y));
                }
            if (cSame > cBest)
                cBest = cSame;
        }
    return cBest * 100 / cOpaque;
}

} // namespace artworktest
