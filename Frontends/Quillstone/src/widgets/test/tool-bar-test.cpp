// The tool bar: the text-label switch for its own buttons or its main window's, and a bar
// that offers no menu and stays in place.
#include <widgets/UIToolBar.h>

#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Two tests drive UIToolBar through real Qt widgets and read back the state Qt itself holds. The
// first switches text labels on a bar with a plain parent and then on two bars sharing a
// QMainWindow, so the reach of the switch can be compared. The second needs a shown window,
// because it sends a real right click and looks for an open popup.
TEST(ToolBarTest, TextLabelsSwitchForTheBarOrItsWholeMainWindow)
{
    QWidget plain;
    auto *pOwn = new UIToolBar(&plain);
    auto *pNeighbour = new UIToolBar(&plain);
    pOwn->setUsesTextLabel(true);
    EXPECT_EQ(pOwn->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(pNeighbour->toolButtonStyle(), Qt::ToolButtonIconOnly);

    QMainWindow window;
    auto *pFirst = new UIToolBar(&window);
    auto *pSecond = new UIToolBar(&window);
    window.addToolBar(pFirst);
    window.addToolBar(pSecond);
    pFirst->setUsesTextLabel(true);
    EXPECT_EQ(window.toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(pFirst->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(pSecond->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    // Switching off through the other bar must reach the first one as well: the style belongs to
    // the window, not to the bar that was asked.
    pSecond->setUsesTextLabel(false);
    EXPECT_EQ(pFirst->toolButtonStyle(), Qt::ToolButtonIconOnly);
}

TEST(ToolBarTest, ARightClickShowsNoMenuAndTheBarStaysInPlace)
{
    QMainWindow window;
    auto *pBar = new UIToolBar(&window);
    pBar->addAction("Start");
    window.addToolBar(pBar);
    window.setCentralWidget(new QWidget);
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(pBar->isMovable());
    EXPECT_FALSE(pBar->isFloatable());
    EXPECT_EQ(pBar->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_TRUE(pBar->styleSheet().isEmpty()) << "drawn flat by the style alone";

    // The click goes to the native window, so the point must be in window coordinates.
    const QPoint onBar = pBar->mapTo(&window, QPoint(pBar->width() - 5, pBar->height() / 2));
    QTest::mouseClick(window.windowHandle(), Qt::RightButton, Qt::NoModifier, onBar);
    // Lets the event loop run, so a menu opened by the click would be up before the check.
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

} // namespace
