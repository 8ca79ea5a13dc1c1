// The advanced slider: snapping of dragged values to powers of two, values set by program, and
// the coloured ranges painted below the groove.
#include <widgets/QIAdvancedSlider.h>

#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace advanced_slider_test {

/** The inner slider's style geometry, worked out the way the style lays the slider out. */
struct SliderGeometry
{
    explicit SliderGeometry(const QSlider *pSlider)
        : m_pSlider(pSlider)
    {
        m_option.initFrom(pSlider);
        m_option.orientation = pSlider->orientation();
        m_option.minimum = pSlider->minimum();
        m_option.maximum = pSlider->maximum();
        m_option.sliderPosition = pSlider->sliderPosition();
        m_option.sliderValue = pSlider->value();
        m_option.tickPosition = pSlider->tickPosition();
        m_option.subControls = QStyle::SC_All;
    }
    int span() const
    {
        return m_option.rect.width() - m_pSlider->style()->pixelMetric(QStyle::PM_SliderLength, &m_option, m_pSlider);
    }
    int pixelOf(int iValue) const
    {
        return QStyle::sliderPositionFromValue(m_option.minimum, m_option.maximum, iValue, span());
    }
    QRect rect(QStyle::SubControl enmControl) const
    {
        return m_pSlider->style()->subControlRect(QStyle::CC_Slider, &m_option, enmControl, m_pSlider);
    }

    const QSlider *m_pSlider;
    QStyleOptionSlider m_option;
};

/** A shown slider of the given range and width, snapping on. */
std::unique_ptr<QIAdvancedSlider> makeSlider(int iMin, int iMax, int cxWidth)
{
    auto pSlider = std::make_unique<QIAdvancedSlider>();
    pSlider->setRange(iMin, iMax);
    pSlider->setSnappingEnabled(true);
    pSlider->resize(cxWidth, pSlider->sizeHint().height());
    pSlider->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(pSlider.get()));
    return pSlider;
}

QSlider *innerOf(QIAdvancedSlider &slider)
{
    return slider.findChild<QSlider *>();
}

/** Drags the handle by the mouse over dx pixels and returns the value it ends on. */
int dragHandle(QIAdvancedSlider &slider, int dx)
{
    QWindow *pWindow = slider.windowHandle();
    const QPoint start = innerOf(slider)->mapTo(&slider, SliderGeometry(innerOf(slider)).rect(QStyle::SC_SliderHandle).center());
    QTest::mousePress(pWindow, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(pWindow, start + QPoint(dx / 2, 0));
    QTest::mouseMove(pWindow, start + QPoint(dx, 0));
    QTest::mouseRelease(pWindow, Qt::LeftButton, Qt::NoModifier, start + QPoint(dx, 0));
    return slider.value();
}

TEST(AdvancedSliderTest, ADragEndingWithin4PixelsOf1024LandsOnIt)
{
    std::unique_ptr<QIAdvancedSlider> pSlider = makeSlider(4, 8192, 400);
    const SliderGeometry geometry(innerOf(*pSlider));
    for (int dOff : {-4, -2, 2, 4, 6, 10, -12})
    {
        const int dx = geometry.pixelOf(1024) + dOff - geometry.pixelOf(512);
        pSlider->setSnappingEnabled(false);
        pSlider->setValue(512);
        const int iDragged = dragHandle(*pSlider, dx);
        ASSERT_NE(iDragged, 1024) << "offset " << dOff;

        pSlider->setSnappingEnabled(true);
        pSlider->setValue(512);
        QSignalSpy moved(pSlider.get(), &QIAdvancedSlider::sliderMoved);
        const int iSnapped = dragHandle(*pSlider, dx);
        EXPECT_EQ(iSnapped, qAbs(dOff) <= 4 ? 1024 : iDragged) << "offset " << dOff;
        ASSERT_FALSE(moved.isEmpty());
        EXPECT_EQ(moved.last().at(0).toInt(), iSnapped) << "offset " << dOff;
    }
}

TEST(AdvancedSliderTest, SnappingStaysInTheRangeAndLeavesSmallValues)
{
    struct Case
    {
        int iMin, iMax, cxWidth, iMoved, iExpected;
    };
    const Case cases[] = {
        {4, 8192, 400, 8150, 8192},   /* the nearest power is the maximum */
        {4, 3000, 400, 2990, 3000},   /* 4096 lies beyond the maximum: the maximum instead */
        {-10, 10, 60, 3, 4},          /* 3 snaps to 4, two pixels away */
        {-10, 10, 60, 2, 2},
        {-10, 10, 60, 1, 1},
        {-10, 10, 60, 0, 0},          /* no logarithm is taken of these */
        {-10, 10, 60, -3, -3},
        {4, 8192, 400, 700, 700},     /* 512 and 1024 are far away */
    };
    for (const Case &c : cases)
    {
        std::unique_ptr<QIAdvancedSlider> pSlider = makeSlider(c.iMin, c.iMax, c.cxWidth);
        QSignalSpy moved(pSlider.get(), &QIAdvancedSlider::sliderMoved);
        emit innerOf(*pSlider)->sliderMoved(c.iMoved);
        EXPECT_EQ(pSlider->value(), c.iExpected) << c.iMoved << " in " << c.iMin << ".." << c.iMax;
        ASSERT_EQ(moved.count(), 1);
        EXPECT_EQ(moved.first().at(0).toInt(), c.iExpected);
    }
}

TEST(AdvancedSliderTest, ValuesSetByProgramNeverSnap)
{
    std::unique_ptr<QIAdvancedSlider> pSlider = makeSlider(4, 8192, 400);
    QSignalSpy changed(pSlider.get(), &QIAdvancedSlider::valueChanged);
    QSignalSpy moved(pSlider.get(), &QIAdvancedSlider::sliderMoved);
    pSlider->setValue(1030);
    EXPECT_EQ(pSlider->value(), 1030);
    pSlider->setProperty("value", 8150);
    EXPECT_EQ(pSlider->value(), 8150);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(moved.isEmpty());
}

/** The colour a range paints over the window background. */
QColor blended(const QColor &background, const QColor &range)
{
    const double rdAlpha = range.alphaF();
    return QColor::fromRgbF(background.redF() * (1 - rdAlpha) + range.redF() * rdAlpha,
                            background.greenF() * (1 - rdAlpha) + range.greenF() * rdAlpha,
                            background.blueF() * (1 - rdAlpha) + range.blueF() * rdAlpha);
}

bool nearColour(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2 && qAbs(a.blue() - b.blue()) <= 2;
}

TEST(AdvancedSliderTest, WithoutTicksTheRangesLieBelowTheGroove)
{
    std::unique_ptr<QIAdvancedSlider> pSlider = makeSlider(0, 1000, 400);
    /* A slider only as high as the style asks has no rows to spare below its groove. */
    innerOf(*pSlider)->setMinimumHeight(40);
    pSlider->resize(400, 40);
    pSlider->setValue(0);
    pSlider->setOptimalHint(0, 400);
    pSlider->setWarningHint(400, 700);
    pSlider->setErrorHint(700, 1000);
    QSlider *pInner = innerOf(*pSlider);
    const SliderGeometry geometry(pInner);
    const QRect above = geometry.rect(QStyle::SC_SliderGroove).united(geometry.rect(QStyle::SC_SliderHandle));
    const int cxLeft = (pInner->width() - geometry.span()) / 2;
    const int yStrip = above.bottom() + 1 + (pInner->height() - 1 - above.bottom() - 1) / 2;
    ASSERT_GT(pInner->height() - 1, above.bottom()) << "no room below the groove";

    const QImage image = pSlider->grab().toImage();
    const QColor background = pSlider->palette().color(QPalette::Window);
    const QPoint origin = pInner->mapTo(pSlider.get(), QPoint(0, 0));
    auto pixelAt = [&](int iValue, int y) { return QColor(image.pixel(origin + QPoint(cxLeft + geometry.pixelOf(iValue), y))); };
    EXPECT_TRUE(nearColour(pixelAt(200, yStrip), blended(background, QColor(0, 255, 0, 60))));
    EXPECT_TRUE(nearColour(pixelAt(550, yStrip), blended(background, QColor(255, 84, 0, 60))));
    EXPECT_TRUE(nearColour(pixelAt(850, yStrip), blended(background, QColor(255, 0, 0, 60))));
    /* Nothing of them in the groove's rows above. */
    EXPECT_FALSE(nearColour(pixelAt(550, above.top()), blended(background, QColor(255, 84, 0, 60))));

    /* A range of one value, or with an end unset, paints nothing. */
    pSlider->setOptimalHint(300, 300);
    pSlider->setWarningHint(-1, 700);
    pSlider->setErrorHint(700, -1);
    const QImage empty = pSlider->grab().toImage();
    for (int iValue : {0, 300, 550, 850, 1000})
        EXPECT_TRUE(nearColour(QColor(empty.pixel(origin + QPoint(cxLeft + geometry.pixelOf(iValue), yStrip))), background))
            << iValue;
}

} // namespace advanced_slider_test
