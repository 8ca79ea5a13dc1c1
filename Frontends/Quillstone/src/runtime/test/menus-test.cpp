// The VM window's main menu: contents filled once from the pool, the bar and the popup with
// and without the debugger, the About entry, the popup's keyboard start and the "BETA" label.
#include "actions-test.h"

#include <runtime/UIMachineMenuBar.h>
#include <runtime/UIMenu.h>
#include <runtime/UIMenuBar.h>

#include <widgets/QuilAboutDlg.h>
#include <widgets/UIImageTools.h>

#include <QApplication>
#include <QPainter>
#include <QPixmapCache>
#include <QTest>

#include <cstdlib>

namespace menustest {

/** The menu's entries as pool indexes, -1 for a separator and -2 for anything else. */
QList<int> entriesOf(const QMenu *pMenu, const UIActionsPool *pPool)
{
    // Hidden entries are listed too, because QMenu::actions() does not filter by visibility.
    QList<int> entries;
    for (QAction *pAction : pMenu->actions())
    {
        int iEntry = pAction->isSeparator() ? -1 : -2;
        // The search runs only while the entry is still -2, so a separator skips it and the first
        // matching index ends it.
        for (int i = 0; i < UIActionIndex_End && iEntry == -2; ++i)
            if (pPool->action(i) == pAction)
                iEntry = i;
        entries << iEntry;
    }
    return entries;
}

class MenusTest : public ActionsTest
{
protected:
    // The debugger options and the About windows outlive a test's pool, so both are put back here,
    // before the base class drops the pool and the table.
    void TearDown() override
    {
        unsetenv("QUIL_GUI_DBG_ENABLED");
        QuilGlobal::instance().loadDebuggerOptions();
        // topLevelWidgets() returns a list of its own, so deleting a dialog does not disturb the
        // loop.
        for (QWidget *pWidget : QApplication::topLevelWidgets())
            if (qobject_cast<QuilAboutDlg *>(pWidget))
                delete pWidget;
        ActionsTest::TearDown();
    }
    QList<int> entries(int iMenu) const { return entriesOf(action(iMenu)->menu(), m_pPool); }
    // Call it before building a bar or popup, because the Debug menu is filled and added according
    // to the options at that time.
    static void setDebugger(bool fOn)
    {
        if (fOn)
            setenv("QUIL_GUI_DBG_ENABLED", "yes", 1);
        else
            unsetenv("QUIL_GUI_DBG_ENABLED");
        // Changing the environment alone is not enough; the options take it in when they are
        // loaded.
        QuilGlobal::instance().loadDebuggerOptions();
    }
};

TEST_F(MenusTest, TheBarHoldsTheFilledMenusOnceAcrossModeSwitches)
{
    setDebugger(true);
    UIMachineMenuBar builder;
    // The bar has no parent, as checked below, so the test owns it. The menus it shows belong to
    // the pool.
    std::unique_ptr<UIMenuBar> pBar(builder.createMenuBar(m_pPool, UIMainMenuType_All));
    const QList<QAction *> menus = {action(UIActionIndex_MenuMachine), action(UIActionIndex_MenuView),
                                    action(UIActionIndex_MenuDevices), action(UIActionIndex_MenuDebug),
                                    action(UIActionIndex_MenuHelp)};
    EXPECT_EQ(pBar->actions(), menus);
    EXPECT_EQ(pBar->parent(), nullptr);
    // One list per menu, in the order of the bar. The numbers are pool indexes and -1 is a
    // separator, so the first list starts with entries 1, 2 and 3, a separator and then 5. A
    // change to the index enumeration changes these numbers too.
    const QList<QList<int>> contents = {
        {1, 2, 3, -1, 5, -1, 6, -1, 7, 8, 9, -1, 10},
        {12, 13, 14, -1, 15, 16},
        {18, 19, 20, 22, 24, 25, -1, 26},
        {28, 29, 30},
        {36},
    };
    const int aMenus[] = {UIActionIndex_MenuMachine, UIActionIndex_MenuView, UIActionIndex_MenuDevices,
                          UIActionIndex_MenuDebug, UIActionIndex_MenuHelp};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(entries(aMenus[i]), contents[i]) << i;

    /* A mode switch: a new bar and a popup menu, with hidden entries in between. */
    action(UIActionIndex_TogglePause)->setVisible(false);
    action(UIActionIndex_ShowAbout)->setVisible(false); /* a menu with nothing to show still holds its entries */
    // The new bar is built before reset() deletes the old one, so for a moment two bars share the
    // pool's menus. Filling them again would show up as doubled entries below.
    pBar.reset(builder.createMenuBar(m_pPool, UIMainMenuType_All));
    std::unique_ptr<UIMenu> pPopup(builder.createMenu(m_pPool, UIMainMenuType_All));
    EXPECT_EQ(pBar->actions(), menus);
    EXPECT_EQ(pPopup->actions(), menus);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(entries(aMenus[i]), contents[i]) << i;
    // Deleting the bar and the popup must not take the shared menus along, which the next check
    // reads through the pool.
    pBar.reset();
    pPopup.reset();
    EXPECT_EQ(entries(UIActionIndex_MenuHelp), contents[4]) << "the pool's menus stay";

    /* The bits choose the menus; the order stays. */
    pPopup.reset(builder.createMenu(m_pPool, UIMainMenuType_Help | UIMainMenuType_Machine));
    // Help is named first in the call, yet Machine comes first in the result.
    EXPECT_EQ(pPopup->actions(), QList<QAction *>({menus[0], menus[4]}));
}

TEST_F(MenusTest, WithoutTheDebuggerThereIsNoDebugMenu)
{
    setDebugger(false);
    UIMachineMenuBar builder;
    std::unique_ptr<UIMenuBar> pBar(builder.createMenuBar(m_pPool, UIMainMenuType_All));
    std::unique_ptr<UIMenu> pPopup(builder.createMenu(m_pPool, UIMainMenuType_All));
    // Both are cast to QWidget because the braced list needs one common type; actions() is a
    // QWidget method.
    for (QWidget *pMenu : {static_cast<QWidget *>(pBar.get()), static_cast<QWidget *>(pPopup.get())})
    {
        EXPECT_EQ(pMenu->actions().size(), 4);
        EXPECT_FALSE(pMenu->actions().contains(action(UIActionIndex_MenuDebug)));
    }
    // The pool still has the Debug action and its menu without the debugger; the menu is just left
    // empty.
    EXPECT_TRUE(action(UIActionIndex_MenuDebug)->menu()->actions().isEmpty());
}

TEST_F(MenusTest, AboutOpensTheAboutWindowOnce)
{
    UIMachineMenuBar builder;
    std::unique_ptr<UIMenuBar> pBar(builder.createMenuBar(m_pPool, UIMainMenuType_All));
    // The second bar is there to expose a repeated connection: if each bar connected the About
    // action again, one trigger would run the handler twice.
    std::unique_ptr<UIMenuBar> pSecond(builder.createMenuBar(m_pPool, UIMainMenuType_All));
    action(UIActionIndex_ShowAbout)->trigger();
    int cDialogs = 0;
    // The list holds hidden windows as well, so visibility is checked separately for each dialog.
    for (QWidget *pWidget : QApplication::topLevelWidgets())
        if (QuilAboutDlg *pDialog = qobject_cast<QuilAboutDlg *>(pWidget))
        {
            ++cDialogs;
            EXPECT_TRUE(pDialog->isVisible());
            EXPECT_EQ(pDialog->aboutText(), "Quillstone Graphical User Interface Version 4.1.0 r0");
        }
    EXPECT_EQ(cDialogs, 1) << "connected once, however many bars";
}

TEST_F(MenusTest, ThePopupSelectsItsFirstItemForTheKeyboard)
{
    UIMachineMenuBar builder;
    std::unique_ptr<UIMenu> pPopup(builder.createMenu(m_pPool, UIMainMenuType_All));
    pPopup->popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pPopup.get()));
    // Opening the popup selects nothing by itself; the selection comes from the slot called next.
    EXPECT_EQ(pPopup->activeAction(), nullptr);
    pPopup->sltSelectFirstAction();
    EXPECT_EQ(pPopup->activeAction(), action(UIActionIndex_MenuMachine));
}

// Renders the bar without showing it. The fixed width of 400 makes the label's place computable,
// and one pixel format lets the images be compared directly.
QImage grabbedBar(UIMenuBar &bar)
{
    bar.resize(400, bar.sizeHint().height());
    return bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST_F(MenusTest, ABetaVersionDrawsTheLabelAtTheRightEndOnce)
{
    // The pixmap cache is shared by the whole process, so a label left by an earlier bar would
    // spoil the check that a release version caches none.
    QPixmapCache::remove("quil:betaLabel");
    UIMachineMenuBar builder;
    std::unique_ptr<UIMenuBar> pRelease(builder.createMenuBar(m_pPool, UIMainMenuType_All));
    const QImage release = grabbedBar(*pRelease);
    QPixmap cached;
    EXPECT_FALSE(QPixmapCache::find("quil:betaLabel", &cached));

    // Set only after the release bar was grabbed, so that the two images differ by the version
    // alone.
    m_pRoot->strVersion = u"4.1.0_BETA2";
    std::unique_ptr<UIMenuBar> pBeta(builder.createMenuBar(m_pPool, UIMainMenuType_All));
    const QImage beta = grabbedBar(*pBeta);
    ASSERT_TRUE(QPixmapCache::find("quil:betaLabel", &cached));
    EXPECT_EQ(cached.size(), QSize(80, 16));
    const int h = beta.height();
    // The left edge is 400 - 90 = 310, and with a width of 80 that leaves 10 pixels free on the
    // right. A bar 24 pixels high would put the top at (24 - 16) / 2 = 4.
    const QRect label(400 - 90, (h - 16) / 2, 80, 16);
    /* The label's middle, where it does not fade, as drawn over the bar. */
    QImage expected = release.copy(label);
    {
        QPainter painter(&expected);
        // The label is blended over the release bar's own pixels, since its faded parts let the
        // background through and would not match the bare pixmap.
        painter.drawPixmap(0, 0, betaLabel(QSize(80, 16)));
    }
    EXPECT_EQ(beta.copy(label), expected);
    // The label's area is painted black in copies of both images, so the comparison covers just
    // the pixels around it.
    QImage outside = beta;
    QImage releaseOutside = release;
    for (QImage *pImage : {&outside, &releaseOutside})
    {
        QPainter painter(pImage);
        painter.fillRect(label, Qt::black);
    }
    EXPECT_EQ(outside, releaseOutside) << "nothing else changes";

    /* A second bar finds the pixmap in the cache. */
    const qint64 iKey = cached.cacheKey();
    std::unique_ptr<UIMenuBar> pSecond(builder.createMenuBar(m_pPool, UIMainMenuType_All));
    // Grabbed only to make the bar paint; the image is not needed.
    grabbedBar(*pSecond);
    ASSERT_TRUE(QPixmapCache::find("quil:betaLabel", &cached));
    // A pixmap drawn anew would have another cache key, so an equal key shows that the first one
    // was kept.
    EXPECT_EQ(cached.cacheKey(), iKey);
}

} // namespace menustest
