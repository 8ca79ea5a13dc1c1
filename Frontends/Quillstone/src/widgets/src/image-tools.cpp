// Dimming, box blur and the "BETA" label.
#include <widgets/UIImageTools.h>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

/** Running sums of the four channels of the pixels in a box-blur window. */
struct BlurWindow
{
    // Each sum is at most 255 times the pixel count, so 32 bits suffice for windows of up to about
    // 16.8 million pixels.
    uint32_t a = 0, r = 0, g = 0, b = 0;
    uint32_t c = 0;

    void add(QRgb px)
    {
        a += qAlpha(px), r += qRed(px), g += qGreen(px), b += qBlue(px);
        ++c;
    }
    // Takes out only what add() put in before; any other pixel would make the unsigned sums wrap.
    void remove(QRgb px)
    {
        a -= qAlpha(px), r -= qRed(px), g -= qGreen(px), b -= qBlue(px);
        --c;
    }
    // Needs at least one pixel in the window, as it divides by the count. Fractions are cut off: a
    // sum of 5 over 2 pixels gives 2.
    QRgb mean() const { return qRgba(int(r / c), int(g / c), int(b / c), int(a / c)); }
};

/**
 * One pass over a line of cPixels pixels read through at(): position p gets the mean of the
 * positions p - r to p + r that lie inside the line.
 */
template <class Read, class Write>
void blurLine(int cPixels, int iRadius, Read at, Write put)
{
    if (cPixels <= 0)
        return;
    BlurWindow window;
    // The window for position 0 has nothing to its left, so it starts with positions 0 to iRadius.
    for (int i = 0; i <= iRadius && i < cPixels; ++i)
        window.add(at(i));
    put(0, window.mean());
    for (int p = 1; p < cPixels; ++p)
    {
        // One pixel leaves and one enters per step, so the cost does not grow with the radius.
        // With 5 pixels and radius 1, position 2 drops 0 and takes in 3; position 4 drops 2, has
        // nothing to take in and averages only 3 and 4.
        if (p - iRadius - 1 >= 0)
            window.remove(at(p - iRadius - 1));
        if (p + iRadius < cPixels)
            window.add(at(p + iRadius));
        put(p, window.mean());
    }
}

/** Pixels read as 32-bit words: the source converted when it is not an ARGB image. */
QImage argbImage(const QImage &image)
{
    return image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
}

const QColor g_betaAmber(246, 179, 0);

} // namespace

// Works in place. In 32-bit images the pixels turn grey, at two thirds on even rows and half on
// odd ones, with alpha kept: a grey of 150 becomes 100 or 75. At other depths the odd rows are
// zeroed and the even rows stay as they are.
void dimImage(QImage &image)
{
    bool const f32Bit = image.depth() == 32;
    for (int y = 0; y < image.height(); ++y)
    {
        bool const fOdd = y % 2 != 0;
        if (!f32Bit)
        {
            if (fOdd)
                memset(image.scanLine(y), 0, size_t(image.bytesPerLine()));
            continue;
        }
        auto *pLine = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
        {
            int const iGrey = qGray(pLine[x]);
            int const iValue = fOdd ? iGrey / 2 : 2 * iGrey / 3;
            pLine[x] = qRgba(iValue, iValue, iValue, qAlpha(pLine[x]));
        }
    }
}

// A box blur splits into a row pass and a column pass, which costs far less than averaging whole
// squares. The destination must already have the source's size, or the second pass returns and
// leaves it untouched.
void blurImage(const QImage &source, QImage &destination, int iRadius)
{
    QImage temp(source.size(), QImage::Format_ARGB32);
    blurImageHorizontal(source, temp, iRadius);
    blurImageVertical(temp, destination, iRadius);
}

void blurImageHorizontal(const QImage &source, QImage &destination, int iRadius)
{
    // The rows are written as 32-bit words, so a destination of another depth is left unchanged.
    if (destination.size() != source.size() || destination.depth() != 32)
        return;
    // This reference keeps the pixels shared, so if the destination is the same image, scanLine()
    // detaches it and the reads still see unblurred values.
    QImage const src = argbImage(source);
    // A negative radius counts as 0, where each window is a single pixel and the pass is a plain
    // copy.
    iRadius = qMax(iRadius, 0);
    for (int y = 0; y < src.height(); ++y)
    {
        auto const *pIn = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        auto *pOut = reinterpret_cast<QRgb *>(destination.scanLine(y));
        blurLine(src.width(), iRadius, [pIn](int x) { return pIn[x]; }, [pOut](int x, QRgb px) { pOut[x] = px; });
    }
}

void blurImageVertical(const QImage &source, QImage &destination, int iRadius)
{
    if (destination.size() != source.size())
        return;
    QImage const src = argbImage(source);
    iRadius = qMax(iRadius, 0);
    int const cx = src.width();
    int const cy = src.height();
    auto row = [&src](int y) { return reinterpret_cast<const QRgb *>(src.constScanLine(y)); };
    /* The 32-bit formats take the value as it is (an opaque one gets its alpha forced), as
       setPixel stores it, without its look-up per pixel. */
    bool const fRaw = destination.format() == QImage::Format_ARGB32 ||
                      destination.format() == QImage::Format_ARGB32_Premultiplied;
    bool const fOpaque = destination.format() == QImage::Format_RGB32;
    auto put = [&destination, fRaw, fOpaque, cx](int y, const std::vector<BlurWindow> &windows) {
        if (fRaw || fOpaque)
        {
            QRgb const uAlpha = fOpaque ? 0xff000000u : 0u;
            auto *pOut = reinterpret_cast<QRgb *>(destination.scanLine(y));
            for (int x = 0; x < cx; ++x)
                pOut[x] = windows[size_t(x)].mean() | uAlpha;
        }
        else
            for (int x = 0; x < cx; ++x)
                destination.setPixel(x, y, windows[size_t(x)].mean());
    };

    /* The columns' windows move down together, a row at a time, so rows are read in order. */
    std::vector<BlurWindow> windows(static_cast<size_t>(cx));
    for (int y = 0; y <= iRadius && y < cy; ++y)
        for (int x = 0; x < cx; ++x)
            windows[size_t(x)].add(row(y)[x]);
    if (cy > 0)
        put(0, windows);
    for (int p = 1; p < cy; ++p)
    {
        // The same sliding step as in blurLine(), for all columns at once: with radius 2, row 3
        // drops row 0 and takes in row 5.
        if (p - iRadius - 1 >= 0)
            for (int x = 0; x < cx; ++x)
                windows[size_t(x)].remove(row(p - iRadius - 1)[x]);
        if (p + iRadius < cy)
            for (int x = 0; x < cx; ++x)
                windows[size_t(x)].add(row(p + iRadius)[x]);
        put(p, windows);
    }
}

QImage betaLabelImage(const QSize &size)
{
    int const w = size.width();
    int const h = size.height();

    QImage background(size, QImage::Format_ARGB32);
    background.fill(19);
    {
        // The inner scope ends this painter before the finished background is drawn into the
        // label.
        QPainter painter(&background);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

        painter.setPen(Qt::NoPen);
        painter.setBrush(g_betaAmber);
        painter.drawRect(0, 0, w, h);

        /* 45-degree stripes one label height apart. */
        painter.setPen(QPen(QColor(70, 70, 70), 5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        // The step e comes out as the label height, which gives the 45 degrees. For 80 by 20, n is
        // 5 and e is 20, so the lines run from (-10, 20)-(10, 0) to (70, 20)-(90, 0). Both sides
        // must be above zero.
        float const n = float(w) / float(h) + 1.0f;
        float const e = float(w) / (n - 1.0f);
        for (int i = 0; float(i) < n; ++i)
            painter.drawLine(int(float(i) * e - e * 0.5f), h, int(float(i + 1) * e - e * 0.5f), 0);

        QFont font = painter.font();
        font.setWeight(QFont::Bold);
        QPainterPath text;
        text.addText(0, 0, font, "BETA");
        QRectF const bounds = text.boundingRect();
        // Text is laid out from its baseline, so y is where the letters' feet go: with a height of
        // 20 and letters 10 high that is 15, leaving 5 above and below.
        painter.translate((w - bounds.width()) * 0.5, h - (h - bounds.height()) * 0.5);
        painter.setPen(QPen(g_betaAmber.darker(80), 2, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
        // The amber edge goes first, so that the black letters painted next cover its inner half.
        painter.drawPath(QPainterPathStroker().createStroke(text));
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawPath(text);
    }

    QImage label(size, QImage::Format_ARGB32);
    label.fill(19);
    QPainter painter(&label);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, background);
    // Keeps the label's colours and multiplies its alpha by that of the gradient; the white stops
    // count only as opaque. At a width of 100 the label is solid from 20 to 80 and fades out
    // towards both ends.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    QLinearGradient fade(0, 0, w, 0);
    fade.setColorAt(0, Qt::transparent);
    fade.setColorAt(0.2, Qt::white);
    fade.setColorAt(0.8, Qt::white);
    fade.setColorAt(1, Qt::transparent);
    painter.fillRect(0, 0, w, h, fade);
    painter.end();
    return label;
}

QPixmap betaLabel(const QSize &size)
{
    return QPixmap::fromImage(betaLabelImage(size));
}

QPixmap betaLabelSleeve(const QSize &size)
{
    // The side of a square whose diagonal is the label's width: 100 gives 70.7, cut to 70.
    int const s = int(std::sqrt(float(size.width()) * float(size.width()) * 0.5f));
    QImage sleeve(s, s, QImage::Format_ARGB32);
    sleeve.fill(19);
    QPainter painter(&sleeve);
    painter.setRenderHints(QPainter::SmoothPixmapTransform);
    painter.rotate(45);
    // With the axes turned by 45 degrees, the label's lower edge lies on the diagonal from the top
    // left, and the band fills the side towards the top right corner. What sticks out of the
    // square is cut off.
    painter.drawImage(0, -size.height(), betaLabelImage(size));
    painter.end();
    return QPixmap::fromImage(sleeve);
}
