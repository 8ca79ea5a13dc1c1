// Finding a resource image on the screen: the X tests check that a widget shows the icon the
// images list maps to it, by looking for the image's opaque pixels within the widget's place
// in a grab of the screen (the pixels the image only partly covers blend with the background
// and are left out).
#pragma once

#include <QImage>
#include <QRect>

#include <cstdlib>
#include <vector>

namespace artworktest {

/** The share (0 to 100) of the image's nearly opaque pixels that the best place inside the
 *  region of the grab shows unchanged: each channel within 8 of the image's, and within what the
 *  background can add where the pixel is not quite opaque (thin lines of a small icon are). */
inline int bestMatchPercent(const QImage &grab, const QRect &region, const QImage &image)
{
    QImage const icon = image.convertToFormat(QImage::Format_ARGB32);
    QImage const screen = grab.convertToFormat(QImage::Format_RGB32);
    QRect const area = region.intersected(screen.rect());
    /* The image's nearly opaque pixels, read once: their place in a screen line's units, their
       channels and the slack each channel has. The search runs in tests of unoptimised builds:
       it keeps to plain arrays and integers. */
    int const cStride = static_cast<int>(screen.bytesPerLine() / sizeof(QRgb));
    std::vector<int> aOpaque;
    for (int y = 0; y < icon.height(); ++y)
    {
        auto const *pLine = reinterpret_cast<const QRgb *>(icon.constScanLine(y));
        for (int x = 0; x < icon.width(); ++x)
            if (qAlpha(pLine[x]) >= 192)
                aOpaque.insert(aOpaque.end(), {y * cStride + x, qRed(pLine[x]), qGreen(pLine[x]), qBlue(pLine[x]),
                                               8 + 255 - qAlpha(pLine[x])});
    }
    int const cOpaque = static_cast<int>(aOpaque.size() / 5);
    if (!cOpaque)
        return 0;
    const int *const paOpaque = aOpaque.data();
    auto const *const pScreen = reinterpret_cast<const QRgb *>(screen.constBits());
    int cBest = 0;
    for (int y0 = area.top(); y0 + icon.height() <= area.bottom() + 1 && cBest < cOpaque; ++y0)
        for (int x0 = area.left(); x0 + icon.width() <= area.right() + 1 && cBest < cOpaque; ++x0)
        {
            /* A place stops being counted once what is left of the image cannot beat the best. */
            const QRgb *const pPlace = pScreen + y0 * cStride + x0;
            int cSame = 0;
            for (int i = 0; i < cOpaque && cSame + cOpaque - i > cBest; ++i)
            {
                const int *const p = paOpaque + 5 * i;
                QRgb const rgb = pPlace[p[0]];
                int const dr = int((rgb >> 16) & 0xff) - p[1], dg = int((rgb >> 8) & 0xff) - p[2],
                          db = int(rgb & 0xff) - p[3];
                cSame += dr <= p[4] && -dr <= p[4] && dg <= p[4] && -dg <= p[4] && db <= p[4] && -db <= p[4];
            }
            if (cSame > cBest)
                cBest = cSame;
        }
    return cBest * 100 / cOpaque;
}

} // namespace artworktest
