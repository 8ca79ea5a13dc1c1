#include <globals/QuilGlobal.h>

#include <QApplication>
#include <QDialog>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(Placement, FitsRectanglesIntoTheDesktop)
{
    const QRegion desktop(0, 0, 1024, 768);
    struct Case
    {
        QRect rect;
        QRect expected;
    };
    const Case aCases[] = {
        /* Already inside: unchanged. */
        {QRect(100, 100, 300, 200), QRect(100, 100, 300, 200)},
        /* Sticking out below: up by the bottom-aligning shift. */
        {QRect(100, 700, 300, 200), QRect(100, 568, 300, 200)},
        /* Sticking out to the right: left just enough. */
        {QRect(900, 100, 300, 200), QRect(724, 100, 300, 200)},
        /* Wider than the desktop: the largest rectangle's corner, shrunk. */
        {QRect(-50, 100, 2000, 200), QRect(0, 0, 1024, 200)},
    };
    for (const Case &c : aCases)
        EXPECT_EQ(QuilGlobal::placeRectInRegion(c.rect, desktop), c.expected);
}

TEST(Placement, UsesTheLargestRectangleOfARegionWhenNothingFits)
{
    /* Two screens side by side, the second taller; the region keeps them as two bands, the
       upper one across both screens. */
    const QRegion desktop = QRegion(0, 0, 800, 600) + QRegion(800, 0, 1280, 1024);
    EXPECT_EQ(QuilGlobal::fitRectIntoRegion(QRect(10, 10, 3000, 3000), desktop), QRect(0, 0, 2080, 600));
    EXPECT_EQ(QuilGlobal::fitRectIntoRegion(QRect(10, 10, 1000, 3000), desktop), QRect(0, 0, 1000, 600));
    /* Partly on the smaller screen, fitting the larger one: moved onto it. */
    EXPECT_EQ(QuilGlobal::placeRectInRegion(QRect(700, 700, 200, 100), desktop), QRect(800, 700, 200, 100));
}

TEST(Placement, TransposesRegions)
{
    EXPECT_EQ(QuilGlobal::transposeRegion(QRegion(10, 20, 30, 40)), QRegion(20, 10, 40, 30));
}

TEST(Placement, CentersWindowsOnTheScreen)
{
    QDialog dialog;
    dialog.resize(200, 100);
    QuilGlobal::centerWindow(&dialog, nullptr);
    const QRect screen = QuilGlobal::availableGeometry(0);
    EXPECT_EQ(dialog.pos(), QPoint(screen.left() + (screen.width() - 1) / 2 - 99, screen.top() + (screen.height() - 1) / 2 - 49));
    EXPECT_EQ(dialog.size(), QSize(200, 100));

    /* Larger than the screen: shrunk to it when resizing is allowed. */
    QDialog huge;
    huge.resize(screen.width() + 100, 50);
    QuilGlobal::centerWindow(&huge, nullptr, true);
    EXPECT_EQ(huge.width(), screen.width());
}

TEST(Placement, CentersWindowsOverAnotherWindow)
{
    QWidget window;
    window.setGeometry(100, 100, 400, 300);
    window.show();
    QDialog dialog(&window);
    dialog.resize(200, 100);
    QuilGlobal::centerWindow(&dialog, &window, false);
    /* The centre of the window's frame is (299, 249) whatever its thickness; the dialog's frame
       is estimated from the visible window's. */
    const int cxExtra = window.frameGeometry().width() - window.width();
    const int cyExtra = window.frameGeometry().height() - window.height();
    EXPECT_EQ(dialog.pos(), QPoint(299 - (199 + cxExtra) / 2, 249 - (99 + cyExtra) / 2));
    QuilGlobal::centerWindow(nullptr, &window); // nothing to do
}

TEST(Placement, LooksUpWidgetsByNameAndClass)
{
    std::unique_ptr<QWidget> pTop = std::make_unique<QWidget>();
    pTop->setObjectName("top");
    QDialog *pBox = new QDialog(pTop.get());
    pBox->setObjectName("box");
    QWidget *pPlain = new QWidget(pTop.get());
    pPlain->setObjectName("box");

    EXPECT_EQ(QuilGlobal::lookupWidget(pTop.get(), "box", "QWidget"), pPlain);
    EXPECT_EQ(QuilGlobal::lookupWidget(pTop.get(), "box", "QDialog"), pBox);
    EXPECT_EQ(QuilGlobal::lookupWidget(pTop.get(), "none"), nullptr);
    EXPECT_EQ(QuilGlobal::lookupWidget(nullptr, "top", "QWidget"), pTop.get());
    EXPECT_EQ(QuilGlobal::lookupWidget(nullptr, "box", "QDialog"), pBox); // a dialog is a top-level window

    /* Below the top-level windows only when asked to. */
    QWidget *pChild = new QWidget(pTop.get());
    pChild->setObjectName("child");
    EXPECT_EQ(QuilGlobal::lookupWidget(nullptr, "child", nullptr, false), nullptr);
    EXPECT_EQ(QuilGlobal::lookupWidget(nullptr, "child", nullptr, true), pChild);

    /* The search goes on past a window that holds nothing of that name. */
    std::unique_ptr<QWidget> pSecond = std::make_unique<QWidget>();
    QWidget *pDeep = new QWidget(new QWidget(pSecond.get()));
    pDeep->setObjectName("deep");
    EXPECT_EQ(QuilGlobal::lookupWidget(nullptr, "deep", nullptr, true), pDeep);
}

} // namespace
