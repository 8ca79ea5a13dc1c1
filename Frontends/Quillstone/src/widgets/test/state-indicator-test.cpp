// The state indicator: what it paints for each state, its size, its signals; the status bar's
// last message.
#include <widgets/QIStateIndicator.h>
#include <widgets/QIStatusBar.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A pixmap of one colour, so a grab shows at once which pixmap was painted.
QPixmap solid(const QSize &size, const QColor &color)
{
    QPixmap pixmap(size);
    pixmap.fill(color);
    return pixmap;
}

// QImage treats images of different formats as unequal even when they look the same, so both sides
// are brought to one format without alpha before they are compared.
QImage rgb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

// The cases share one indicator and run in order; the first relies on no state having been set
// yet.
TEST(StateIndicatorTest, PaintsThePixmapOfItsStateOrNothing)
{
    QIStateIndicator indicator(5);
    const QPixmap red = solid(QSize(16, 16), Qt::red);
    const QPixmap blue = solid(QSize(16, 16), Qt::blue);
    indicator.setStateIcon(0, red);
    // Another size than the first pixmap, to show that a later one does not change the size hint.
    indicator.setStateIcon(1, solid(QSize(24, 8), Qt::green));
    EXPECT_EQ(indicator.sizeHint(), QSize(16, 16)) << "the first pixmap decides";
    indicator.setStateIcon(1, blue);
    EXPECT_EQ(indicator.stateIcon(1).toImage(), blue.toImage()) << "replaced";
    EXPECT_TRUE(indicator.stateIcon(5).isNull());
    EXPECT_EQ(indicator.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    // The grab must be 16 x 16 like the expected images, or no comparison could succeed.
    indicator.resize(indicator.sizeHint());

    struct Case
    {
        const char *pszWhat;
        std::function<void()> set;
        QImage expected;
    };
    QImage background(16, 16, QImage::Format_RGB32);
    background.fill(indicator.palette().color(QPalette::Window));
    // As states, true is 1 and shows blue, false is 0 and shows red. A state without a pixmap,
    // such as 7, leaves the plain window colour.
    const Case cases[] = {
        {"state without pixmap", [] {}, background},
        {"true", [&] { indicator.setState(true); }, rgb(blue.toImage())},
        {"false", [&] { indicator.setState(false); }, rgb(red.toImage())},
        {"7", [&] { indicator.setState(7); }, background},
    };
    for (const Case &c : cases)
    {
        c.set();
        EXPECT_EQ(rgb(indicator.grab().toImage()), c.expected) << c.pszWhat;
        EXPECT_EQ(indicator.sizeHint(), QSize(16, 16)) << c.pszWhat;
    }
    // The state is kept as set although it has nothing to paint.
    EXPECT_EQ(indicator.state(), 7);
}

// Both indicators are connected, so a signal from the wrong one, or a second signal, would show up
// in the list.
TEST(StateIndicatorTest, DoubleAndRightClicksEmitOneSignalWithTheIndicator)
{
    QWidget window;
    auto *pFirst = new QIStateIndicator(&window);
    auto *pSecond = new QIStateIndicator(&window);
    pFirst->setGeometry(0, 0, 16, 16);
    pSecond->setGeometry(20, 0, 16, 16);
    /* Every signal of both indicators, with the indicator it carried. */
    QList<std::pair<const char *, QIStateIndicator *>> emitted;
    for (QIStateIndicator *pIndicator : {pFirst, pSecond})
    {
        QObject::connect(pIndicator, &QIStateIndicator::mouseDoubleClicked, &window,
                         [&](QIStateIndicator *p, QMouseEvent *) { emitted.append({"double", p}); });
        QObject::connect(pIndicator, &QIStateIndicator::contextMenuRequested, &window,
                         [&](QIStateIndicator *p, QContextMenuEvent *) { emitted.append({"menu", p}); });
    }
    window.resize(40, 16);
    window.show();
    // The right click below goes to the window's handle, which needs the window to be on the
    // screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The point counts from the second indicator's corner. The right click counts from the
    // window's: x is 28, that is 20 for the indicator's place plus 8.
    QTest::mouseDClick(pSecond, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    /* A right click reaches the window as the platform's click, which makes the menu request. */
    QTest::mouseClick(window.windowHandle(), Qt::RightButton, Qt::NoModifier, QPoint(28, 8));
    // Fatal, as the entries are read by index below.
    ASSERT_EQ(emitted.size(), 2);
    EXPECT_STREQ(emitted[0].first, "double");
    EXPECT_EQ(emitted[0].second, pSecond);
    EXPECT_STREQ(emitted[1].first, "menu");
    EXPECT_EQ(emitted[1].second, pSecond);
}

// Clearing counts as a message too: the last one becomes empty and does not stay "Saving".
TEST(StatusBarTest, AClearedMessageLeavesAnEmptyLastMessage)
{
    QIStatusBar bar;
    bar.showMessage("Saving");
    EXPECT_EQ(bar.lastMessage(), "Saving");
    bar.clearMessage();
    EXPECT_EQ(bar.lastMessage(), "");
}

} // namespace
