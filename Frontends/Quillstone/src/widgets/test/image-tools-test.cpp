// Dimming, the box blur and the "BETA" label.
#include <widgets/UIImageTools.h>

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <vector>

namespace {

QImage argb(int cx, int cy, QRgb fill)
{
    QImage image(cx, cy, QImage::Format_ARGB32);
    image.fill(fill);
    return image;
}

TEST(ImageToolsTest, DimmingGreysEvenRowsToTwoThirdsAndOddRowsToHalf)
{
    QImage image = argb(2, 2, qRgba(255, 255, 255, 255));
    image.setPixel(1, 0, qRgba(255, 255, 255, 100));
    image.setPixel(0, 1, qRgba(200, 100, 40, 255)); /* grey (2200 + 1600 + 200) / 32 = 125 */
    dimImage(image);
    EXPECT_EQ(image.pixel(0, 0), qRgba(170, 170, 170, 255));
    EXPECT_EQ(image.pixel(1, 0), qRgba(170, 170, 170, 100)) << "alpha kept";
    EXPECT_EQ(image.pixel(0, 1), qRgba(62, 62, 62, 255));
    EXPECT_EQ(image.pixel(1, 1), qRgba(127, 127, 127, 255));

    /* Other depths: odd rows are cleared, even rows kept. */
    QImage grey(3, 3, QImage::Format_Grayscale8);
    grey.fill(200);
    dimImage(grey);
    EXPECT_EQ(qGray(grey.pixel(2, 0)), 200);
    EXPECT_EQ(qGray(grey.pixel(2, 1)), 0);
    EXPECT_EQ(qGray(grey.pixel(2, 2)), 200);
}

TEST(ImageToolsTest, BlurAveragesEveryChannelOverTheClippedBox)
{
    /* Radius 0 reproduces the source. */
    QImage source = argb(4, 3, 0);
    for (int i = 0; i < 12; ++i)
        source.setPixel(i % 4, i / 4, qRgba(i * 20, 255 - i * 20, i, i * 21));
    QImage same = argb(4, 3, 0);
    blurImage(source, same, 0);
    EXPECT_EQ(same, source);

    /* A ramp along a row: alpha and colours alike are the means of the window, clipped at the ends. */
    QImage ramp = argb(5, 1, 0);
    const int aAlpha[] = {0, 60, 120, 180, 240};
    for (int x = 0; x < 5; ++x)
        ramp.setPixel(x, 0, qRgba(aAlpha[x] / 2, 0, 240 - aAlpha[x], aAlpha[x]));
    QImage blurred = argb(5, 1, 0);
    blurImage(ramp, blurred, 1);
    const int aExpected[] = {30, 60, 120, 180, 210};
    for (int x = 0; x < 5; ++x)
    {
        EXPECT_EQ(qAlpha(blurred.pixel(x, 0)), aExpected[x]) << x;
        EXPECT_EQ(qRed(blurred.pixel(x, 0)), aExpected[x] / 2) << x;
        EXPECT_EQ(qBlue(blurred.pixel(x, 0)), 240 - aExpected[x]) << x;
    }

    /* One opaque pixel spreads over a 3 × 3 box: a third horizontally, a third of that vertically. */
    QImage dot = argb(5, 5, 0);
    dot.setPixel(2, 2, qRgba(255, 255, 255, 255));
    QImage spread = argb(5, 5, 0xdeadbeef);
    blurImage(dot, spread, 1);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
        {
            const bool fInside = x >= 1 && x <= 3 && y >= 1 && y <= 3;
            EXPECT_EQ(spread.pixel(x, y), fInside ? qRgba(28, 28, 28, 28) : 0u) << x << "," << y;
        }

    /* A radius beyond the image averages whole rows, then whole columns: 255 / 5 / 5. */
    QImage whole = argb(5, 5, 0);
    blurImage(dot, whole, 10);
    EXPECT_EQ(whole.pixel(0, 0), qRgba(10, 10, 10, 10));
    EXPECT_EQ(whole.pixel(4, 3), qRgba(10, 10, 10, 10));
}

TEST(ImageToolsTest, BlurIntoAnotherThirtyTwoBitFormatStoresWhatSetPixelStores)
{
    QImage source = argb(7, 6, 0);
    for (int i = 0; i < 42; ++i)
        source.setPixel(i % 7, i / 7, qRgba(i * 6, 250 - i * 5, i * 3, i * 6));
    QImage reference = argb(7, 6, 0);
    blurImage(source, reference, 2);
    for (const QImage::Format enmFormat : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32})
    {
        QImage expected(source.size(), enmFormat);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 7; ++x)
                expected.setPixel(x, y, reference.pixel(x, y));
        QImage blurred(source.size(), enmFormat);
        blurred.fill(0);
        blurImage(source, blurred, 2);
        EXPECT_EQ(blurred, expected) << enmFormat;
    }
}

/** Within a step or two of rounding per channel: compositing passes through premultiplied values. */
bool near(QRgb px, QRgb expected)
{
    return qAbs(qRed(px) - qRed(expected)) <= 2 && qAbs(qGreen(px) - qGreen(expected)) <= 2
        && qAbs(qBlue(px) - qBlue(expected)) <= 2;
}

TEST(ImageToolsTest, TheBetaLabelFadesAtItsEndsAndTheSleeveIsItsDiagonal)
{
    const QSize size(80, 16);
    const QImage label = betaLabel(size).toImage();
    ASSERT_EQ(label.size(), size);
    /* The fade is sampled at pixel centres: the outer columns are nearly, not fully, clear. */
    for (int y = 0; y < 16; ++y)
    {
        EXPECT_LT(qAlpha(label.pixel(0, y)), 16) << y;
        EXPECT_LT(qAlpha(label.pixel(79, y)), 16) << y;
        for (int x = 1; x < 16; ++x)
            EXPECT_GT(qAlpha(label.pixel(x, y)), qAlpha(label.pixel(x - 1, y))) << x << "," << y;
        for (int x = 16; x < 64; ++x)
            EXPECT_EQ(qAlpha(label.pixel(x, y)), 255) << x << "," << y;
    }
    /* Amber, grey stripes and black text all appear in the opaque middle. */
    bool fAmber = false, fStripe = false, fText = false;
    for (int y = 0; y < 16; ++y)
        for (int x = 16; x < 64; ++x)
        {
            const QRgb px = label.pixel(x, y);
            fAmber |= near(px, qRgb(246, 179, 0));
            fStripe |= near(px, qRgb(70, 70, 70));
            fText |= near(px, qRgb(0, 0, 0));
        }
    EXPECT_TRUE(fAmber && fStripe && fText);

    const QPixmap sleeve = betaLabelSleeve(size);
    EXPECT_EQ(sleeve.size(), QSize(56, 56));
    const QImage corner = sleeve.toImage();
    EXPECT_EQ(qAlpha(corner.pixel(10, 40)), 0) << "below the band";
    EXPECT_EQ(qAlpha(corner.pixel(55, 0)), 0) << "above the band";
    EXPECT_GT(qAlpha(corner.pixel(28, 20)), 0) << "on the band";
}

} // namespace
