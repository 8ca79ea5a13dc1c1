// The VM window's main menu as a menu bar or a popup menu, filled from the actions pool once
// per process, and the menu bar's "BETA" label.
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <runtime/UIMachineMenuBar.h>
#include <runtime/UIMenu.h>
#include <runtime/UIMenuBar.h>

#include <messages/QuilProblemReporter.h>

#include <widgets/UIImageTools.h>

#include <globals/QuilGlobal.h>

#include <QPaintEvent>
#include <QPainter>
#include <QPixmapCache>

#include <initializer_list>

namespace {

/** A pool entry to add, or a separator (-1). */
constexpr int kMenuSeparator = -1;

// Adds the entries in list order. A listed index must have an action in the pool: the pointer is
// used without a null check, so the reserved help indices may not appear in a list.
void fillMachineMenu(QMenu *pMenu, UIActionsPool *pPool, std::initializer_list<int> entries)
{
    for (int iIndex : entries)
    {
        // Tested before the pool is asked, because -1 is no valid pool index. A submenu has to go
        // through addMenu(); neither addMenu() nor addAction() takes ownership, so the entries
        // stay with the pool.
        if (iIndex == kMenuSeparator)
            pMenu->addSeparator();
        else if (UIAction *pAction = pPool->action(iIndex); pAction->type() == UIActionType_Menu)
            pMenu->addMenu(pAction->menu());
        else
            pMenu->addAction(pAction);
    }
}

/**
 * The pool's menus for the bits, in bar order, each filled when it is still empty: menus and
 * bars made after a mode switch share the same filled menus.
 */
QList<QMenu *> prepareMachineMenus(UIActionsPool *pPool, int fTypes)
{
    constexpr int sep = kMenuSeparator;
    QList<QMenu *> menus;
    // Appends the menu to the result if its bit is set, and fills it if it is empty. The return
    // value is non-null only when this call did the filling; a missing bit and an already filled
    // menu both give null.
    auto prepare = [&](int fBit, UIActionIndex enmMenu, std::initializer_list<int> entries) -> QMenu * {
        if (!(fTypes & fBit))
            return nullptr;
        QMenu *pMenu = pPool->action(enmMenu)->menu();
        // Guards the sharing: without the check, a second bar in the same process would append the
        // items to the same menu again.
        const bool fFill = pMenu->actions().isEmpty(); // hidden entries count too
        if (fFill)
            fillMachineMenu(pMenu, pPool, entries);
        menus << pMenu;
        return fFill ? pMenu : nullptr;
    };
    // The sequence of these calls is the order in the bar.
    prepare(UIMainMenuType_Machine, UIActionIndex_MenuMachine,
            {UIActionIndex_ShowSettingsDialog, UIActionIndex_PerformTakeSnapshot, UIActionIndex_ShowInformationDialog,
             sep, UIActionIndex_ToggleMouseIntegration, sep, UIActionIndex_PerformTypeCAD, sep,
             UIActionIndex_TogglePause, UIActionIndex_PerformReset, UIActionIndex_PerformShutdown, sep,
             UIActionIndex_PerformClose});
    prepare(UIMainMenuType_View, UIActionIndex_MenuView,
            {UIActionIndex_ToggleFullscreenMode, UIActionIndex_ToggleSeamlessMode, UIActionIndex_ToggleScaleMode, sep,
             UIActionIndex_ToggleGuestAutoresize, UIActionIndex_PerformWindowAdjust});
    prepare(UIMainMenuType_Devices, UIActionIndex_MenuDevices,
            {UIActionIndex_MenuOpticalDevices, UIActionIndex_MenuFloppyDevices, UIActionIndex_MenuUSBDevices,
             UIActionIndex_ShowNetworkAdaptersDialog, UIActionIndex_ShowSharedFoldersDialog,
             UIActionIndex_ToggleQRDEServer, sep, UIActionIndex_PerformInstallGuestTools});
    // Without the debugger the menu is left out even when its bit is set in fTypes.
    if (QuilGlobal::instance().debuggerEnabledFor(CMachine()))
        prepare(UIMainMenuType_Debug, UIActionIndex_MenuDebug,
                {UIActionIndex_ShowStatistics, UIActionIndex_ShowCommandLine, UIActionIndex_ToggleLogging});
    /* The reserved help entries hold no action: About stands alone. */
    if (prepare(UIMainMenuType_Help, UIActionIndex_MenuHelp, {UIActionIndex_ShowAbout}))
        QObject::connect(pPool->action(UIActionIndex_ShowAbout), &QAction::triggered, &QuilProblemReporter::instance(),
                         &QuilProblemReporter::showHelpAboutDialog);
    return menus;
}

} // namespace

// The popup has no parent, so the caller has to delete it or give it one. The submenus still
// belong to the pool and outlive the popup.
UIMenu *UIMachineMenuBar::createMenu(UIActionsPool *pActionsPool, int fTypes)
{
    UIMenu *pMenu = new UIMenu;
    for (QMenu *pSubMenu : prepareMachineMenus(pActionsPool, fTypes))
        pMenu->addMenu(pSubMenu);
    return pMenu;
}

UIMenuBar *UIMachineMenuBar::createMenuBar(UIActionsPool *pActionsPool, int fTypes)
{
    // The same submenus as in createMenu(), not copies: an item added to one shows in both forms.
    UIMenuBar *pMenuBar = new UIMenuBar;
    for (QMenu *pSubMenu : prepareMachineMenus(pActionsPool, fTypes))
        pMenuBar->addMenu(pSubMenu);
    return pMenuBar;
}

UIMenu::UIMenu()
    : QMenu(nullptr)
{
}

void UIMenu::sltSelectFirstAction()
{
    // The window must be active to receive keys. QMenu answers a focus step by moving its current
    // item, so with nothing selected the first item is chosen.
    activateWindow();
    focusNextChild();
}

// The beta state is read once here, so a bar keeps its answer for life.
UIMenuBar::UIMenuBar(QWidget *pParent)
    : QMenuBar(pParent)
    , m_fShowBetaLabel(QuilGlobal::instance().isBeta())
{
}

void UIMenuBar::paintEvent(QPaintEvent *pEvent)
{
    // The base class paints first, so that the label lies on top, and has finished with its own
    // painter before another is opened on this widget.
    QMenuBar::paintEvent(pEvent);
    if (!m_fShowBetaLabel)
        return;
    QPixmap label;
    // The cache may drop a pixmap at any time, hence the rebuild on a miss. The local copy is
    // drawn, so a failed insert costs only a new build at the next paint.
    if (!QPixmapCache::find(QStringLiteral("quil:betaLabel"), &label))
    {
        label = betaLabel(QSize(80, 16));
        QPixmapCache::insert(QStringLiteral("quil:betaLabel"), label);
    }
    QPainter painter(this);
    painter.setClipRect(pEvent->rect());
    // Right-aligned with a margin of 10 and centred vertically: in a bar of 800 x 22, an 80 x 16
    // label is drawn at (710, 3).
    painter.drawPixmap(width() - label.width() - 10, (height() - label.height()) / 2, label);
}
