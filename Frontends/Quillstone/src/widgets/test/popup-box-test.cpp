// The popup box: opening and closing by double click with the chevron that follows, the hover
// that any mouse movement in the program updates (and a resize, once the events are handled),
// and the title link.
#include <widgets/UIPopupBox.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "qstring-print.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

/** Where the chevron's outline shows in a grab of the box, and which way it points. */
struct Chevron
{
    int cPixels = 0;
    int cxTop = 0;    ///< width of the chevron's top pixel row
    int cxBottom = 0; ///< width of its bottom pixel row
    bool pointsUp() const { return cxTop < cxBottom; }
};

class PopupBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        /* The link shows from the next refresh, which setting the title makes. */
        m_box.setTitleLink("#general");
        m_box.setTitleLinkEnabled(true);
        m_box.setTitle("General");
        m_pContent = new QLabel("Name: vm\nOS Type: Other");
        m_box.setContentWidget(m_pContent);
        m_box.setGeometry(100, 100, 300, 150);
        m_elsewhere.setGeometry(600, 100, 100, 100);
        m_box.show();
        m_elsewhere.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_box));
    }

    /** Puts the cursor over a widget and lets that widget see the move. */
    static void moveTo(QWidget *pWidget, QPoint pos)
    {
        QCursor::setPos(pWidget->mapToGlobal(pos));
        QMouseEvent move(QEvent::MouseMove, pos, pWidget->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(pWidget, &move);
    }
    QLabel *titleLabel() const
    {
        for (QLabel *pLabel : m_box.findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
            if (pLabel->text().contains("General"))
                return pLabel;
        return nullptr;
    }
    /** The title takes the link colour while the cursor is over the box. */
    bool titleShowsHover() const
    {
        return titleLabel()->text().contains(titleLabel()->palette().color(QPalette::Link).name());
    }
    Chevron chevron()
    {
        const QImage image = m_box.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor arrow = m_box.palette().color(QPalette::Active, QPalette::Window).darker(128);
        Chevron result;
        int yTop = INT_MAX, yBottom = -1;
        QMap<int, std::pair<int, int>> rows; /* y: leftmost and rightmost x */
        for (int y = 0; y < image.height(); ++y)
            for (int x = image.width() - 40; x < image.width(); ++x)
            {
                const QColor px(image.pixel(x, y));
                if (qAbs(px.red() - arrow.red()) + qAbs(px.green() - arrow.green()) + qAbs(px.blue() - arrow.blue()) > 6)
                    continue;
                ++result.cPixels;
                yTop = qMin(yTop, y);
                yBottom = qMax(yBottom, y);
                auto it = rows.find(y);
                if (it == rows.end())
                    rows.insert(y, {x, x});
                else
                    *it = {qMin(it->first, x), qMax(it->second, x)};
            }
        if (result.cPixels)
        {
            result.cxTop = rows[yTop].second - rows[yTop].first;
            result.cxBottom = rows[yBottom].second - rows[yBottom].first;
        }
        return result;
    }

    UIPopupBox m_box;
    QWidget m_elsewhere;
    QLabel *m_pContent = nullptr;
};

TEST_F(PopupBoxTest, ADoubleClickTogglesTheBoxAndItsChevron)
{
    moveTo(&m_box, QPoint(150, 10));
    EXPECT_TRUE(titleShowsHover());
    const Chevron open = chevron();
    ASSERT_GT(open.cPixels, 0);
    EXPECT_TRUE(open.pointsUp());

    QTest::mouseDClick(&m_box, Qt::LeftButton, Qt::NoModifier, QPoint(150, 10));
    EXPECT_FALSE(m_box.isOpen());
    EXPECT_FALSE(m_pContent->isVisible());
    const Chevron closed = chevron();
    ASSERT_GT(closed.cPixels, 0);
    EXPECT_FALSE(closed.pointsUp());

    QTest::mouseDClick(&m_box, Qt::LeftButton, Qt::NoModifier, QPoint(150, 10));
    EXPECT_TRUE(m_box.isOpen());
    EXPECT_TRUE(m_pContent->isVisible());
}

TEST_F(PopupBoxTest, MovingOntoAnotherWindowClearsTheHover)
{
    moveTo(&m_box, QPoint(150, 10));
    ASSERT_TRUE(titleShowsHover());
    /* The box itself sees nothing of this move: its filter on the application does. */
    moveTo(&m_elsewhere, QPoint(50, 50));
    EXPECT_FALSE(titleShowsHover());
    EXPECT_TRUE(titleLabel()->text().contains(titleLabel()->palette().color(QPalette::WindowText).name()));
    EXPECT_EQ(chevron().cPixels, 0);
}

TEST_F(PopupBoxTest, GrowingUnderAStillCursorShowsTheHoverOnceTheEventsAreHandled)
{
    moveTo(&m_elsewhere, QPoint(50, 50));
    ASSERT_FALSE(titleShowsHover());
    /* The cursor rests beside the box, where it is about to grow to; no mouse event follows. */
    QCursor::setPos(m_box.mapToGlobal(QPoint(350, 10)));
    QApplication::processEvents();
    ASSERT_FALSE(titleShowsHover());
    m_box.resize(400, 150);
    QApplication::processEvents();
    EXPECT_TRUE(titleShowsHover());
    EXPECT_GT(chevron().cPixels, 0);
}

TEST_F(PopupBoxTest, ClickingTheTitleEmitsItsLink)
{
    QSignalSpy clicks(&m_box, &UIPopupBox::titleClicked);
    QLabel *pTitle = titleLabel();
    ASSERT_NE(pTitle, nullptr);
    QTest::mouseClick(pTitle, Qt::LeftButton, Qt::NoModifier, QPoint(5, pTitle->height() / 2));
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toString(), "#general");
}

TEST(PopupBoxWithoutContentTest, RepaintsItsHeaderOnOpenAndClose)
{
    UIPopupBox box;
    box.setTitle("Preview");
    box.resize(200, 120);
    box.show();
    const QImage open = box.grab().toImage();
    box.setOpen(false);
    const QImage closed = box.grab().toImage();
    EXPECT_NE(open, closed);
    /* The closed header fills the box: its lower part is gradient, not the base colour. */
    const QColor base = box.palette().color(QPalette::Active, QPalette::Base);
    EXPECT_EQ(QColor(open.pixel(100, 90)), base);
    EXPECT_NE(QColor(closed.pixel(100, 90)), base);
}

} // namespace
