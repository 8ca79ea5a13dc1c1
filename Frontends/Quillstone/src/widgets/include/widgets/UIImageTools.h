// Images derived at run time: the dimmed preview of a machine that is not running, the box
// blur of the preview's shadows, and the striped "BETA" label of beta builds. Images are 32-bit
// ARGB (QImage::Format_ARGB32).
#pragma once

class QImage;
class QPixmap;
class QSize;

/** Greys the image in place: even rows at two thirds of each pixel's grey, odd rows at half. */
void dimImage(QImage &image);
/**
 * Box blur of the given radius (a window of 2 × radius + 1 pixels, clipped to the image) into
 * the destination, which must have the source's size; alpha is averaged like the colours.
 */
void blurImage(const QImage &source, QImage &destination, int iRadius);
void blurImageHorizontal(const QImage &source, QImage &destination, int iRadius);
void blurImageVertical(const QImage &source, QImage &destination, int iRadius);
/** The amber, striped "BETA" label, fading out over its first and last fifth. */
QImage betaLabelImage(const QSize &size);
QPixmap betaLabel(const QSize &size);
/** The label of the given size turned by 45 degrees into a square, for a top-right corner. */
QPixmap betaLabelSleeve(const QSize &size);
