// The search field's error tint and the segmented buttons.
#include <widgets/QIToolButton.h>
#include <widgets/UIRoundRectSegmentedButton.h>
#include <widgets/UISearchField.h>

#include <QSignalSpy>
#include <QTest>

#include "qstring-print.h"

#include <gtest/gtest.h>

namespace {

// The second mark must not take the already tinted palette for the original one; otherwise
// unmarking would bring back the red.
TEST(SearchFieldTest, MarkingTwiceThenUnmarkingRestoresTheBackground)
{
    UISearchField field;
    const QBrush base = field.palette().brush(QPalette::Base);
    field.markError();
    field.markError();
    for (QPalette::ColorGroup enmGroup : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    {
        const QColor tint = field.palette().color(enmGroup, QPalette::Base);
        // rgb() leaves the alpha out, which is why the tint's transparency is checked by itself:
        // 0.3 * 255 = 76.5, rounded to 77.
        EXPECT_EQ(tint.rgb(), QColor(Qt::red).rgb()) << enmGroup;
        EXPECT_EQ(tint.alpha(), 77) << enmGroup; /* 0.3 of 255 */
    }
    field.unmarkError();
    EXPECT_EQ(field.palette().brush(QPalette::Active, QPalette::Base), base);
    EXPECT_EQ(field.palette().brush(QPalette::Disabled, QPalette::Base), base);
}

TEST(SegmentedButtonTest, ClicksReportTheSegment)
{
    UIRoundRectSegmentedButton segments(3);
    segments.setTitle(2, "Snapshots");
    segments.setToolTip(1, "Details");
    segments.setEnabled(0, false);
    // The checks below take the buttons to be found in segment order, so that the list index
    // equals the segment index.
    const QList<QIToolButton *> buttons = segments.findChildren<QIToolButton *>();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[2]->text(), "Snapshots");
    EXPECT_EQ(buttons[1]->toolTip(), "Details");
    EXPECT_FALSE(buttons[0]->isEnabled());
    // Disabling segment 0 greys out that button alone; the widget as a whole stays enabled, and
    // the other segments still take clicks.
    EXPECT_TRUE(segments.isEnabled());

    QSignalSpy clicks(&segments, &UIRoundRectSegmentedButton::clicked);
    segments.show();
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 2);

    segments.animateClick(1);
    // animateClick() presses the button now and releases it by a timer, so the click comes only
    // once events are processed. qWaitFor() does that, for a second at most.
    EXPECT_EQ(clicks.count(), 1) << "not before the animation ends";
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks.count() == 2; }, 1000));
    EXPECT_EQ(clicks.at(1).at(0).toInt(), 1);
}

// Here a click changes a lasting choice: checking segment 2 has to uncheck segment 0.
TEST(SegmentedButtonTest, TexturedSegmentsAreExclusive)
{
    UITexturedSegmentedButton segments(3);
    const QList<QIToolButton *> buttons = segments.findChildren<QIToolButton *>();
    segments.show();
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_TRUE(buttons[0]->isChecked());
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    EXPECT_FALSE(buttons[0]->isChecked());
    EXPECT_TRUE(buttons[2]->isChecked());
    /* Clicking the checked one leaves it checked: one segment stays chosen. */
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    EXPECT_TRUE(buttons[2]->isChecked());
}

} // namespace
