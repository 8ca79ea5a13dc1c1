// The manager window: layout, actions, the rules that enable them for the selected machine,
// the settings kept across sessions, and the reactions to machine events and to the media
// enumeration. The commands behind the actions are in selector-commands.cpp.
#include <manager/QuilSelectorWnd.h>

#include <manager/UIManagerDialogs.h>
#include <manager/UISelectorShortcuts.h>
#include <manager/UIVMDesktop.h>
#include <manager/UIVMItem.h>
#include <manager/UIVMItemModel.h>
#include <manager/UIVMListView.h>

#include <messages/QuilProblemReporter.h>
#include <messages/product-sites.h>

#include <widgets/QIArrowSplitter.h>
#include <widgets/UIBar.h>
#include <widgets/UIToolBar.h>

#include <globals/QuilGlobal.h>
#include <globals/QuilMediaList.h>
#include <globals/QuilMedium.h>
#include <globals/UIIconPool.h>
#include <globals/UIQuillstoneEventHandler.h>
#include <globals/extra-data-keys.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>

#include <utility>

namespace {

QString selectorKey(const char *pszKey)
{
    return QString::fromLatin1(pszKey);
}

/** A bar is shown when its key is empty or exactly "true". */
bool barShown(const QString &strValue)
{
    return strValue.isEmpty() || strValue == QLatin1String("true");
}

// Asks instance() on each call and keeps no pointer, since UISelectorShortcuts::reload() replaces
// the object.
QKeySequence selectorShortcut(int iRow)
{
    return UISelectorShortcuts::instance()->shortcut(iRow);
}

// The disabled pictures are optional: a null pointer is passed on as a null QString, so it must
// not reach the QString constructor as a path.
QIcon largeAndSmallIcon(const char *pszLarge, const char *pszSmall, const char *pszLargeDisabled = nullptr,
                        const char *pszSmallDisabled = nullptr)
{
    return UIIconPool::iconSetFull(QSize(32, 32), QSize(16, 16), pszLarge, pszSmall,
                                   pszLargeDisabled ? QString(pszLargeDisabled) : QString(),
                                   pszSmallDisabled ? QString(pszSmallDisabled) : QString());
}

} // namespace

// Builds the window in an order that later steps rely on: actions, then the widgets and menus that
// take them, then texts, geometry and the machine list. The signals are connected near the end, so
// nothing done before that reaches the slots through them.
QuilSelectorWnd::QuilSelectorWnd(QuilSelectorWnd **ppSelf, QWidget *pParent, Qt::WindowFlags flags)
    : QIWithRetranslateUI2<QMainWindow>(pParent, flags)
    , m_ppSelf(ppSelf)
{
    // Written before anything else, so that code which runs during construction and reads the
    // caller's pointer finds this window. The destructor sets it back to null.
    if (m_ppSelf)
        *m_ppSelf = this;

    // With this policy a right click emits customContextMenuRequested, which opens
    // showViewContextMenu(). The tool bar and the menu bar get the same setting below.
    statusBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    // Must precede the tool bar, the desktop pane and the menus, which are all handed these action
    // pointers.
    prepareActions();
    m_helpActions.setup(this);

    m_pToolBar = new UIToolBar(this);
    m_pToolBar->setContextMenuPolicy(Qt::CustomContextMenu);

    m_pVMModel = new UIVMItemModel(this);
    m_pVMListView = new UIVMListView(m_pVMModel);
    m_pVMListView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Some styles activate an item on a single click. Activation is connected to vmStart() below,
    // so there a click meant to select a machine would start it; the style sheet turns that off
    // for this list.
    if (style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, m_pVMListView))
        m_pVMListView->setStyleSheet("activate-on-singleclick : 0");

    /* Central widget: the main bar with the tool bar above the splitter of list and pane. */
    auto *pCentral = new QWidget(this);
    auto *pCentralLayout = new QVBoxLayout(pCentral);
    pCentralLayout->setContentsMargins(0, 0, 0, 0);
    pCentralLayout->setSpacing(0);
    m_pMainBar = new UIMainBar(pCentral);
    m_pMainBar->setContentWidget(m_pToolBar);
    pCentralLayout->addWidget(m_pMainBar);
    m_pSplitter = new QISplitter(pCentral);
    m_pSplitter->addWidget(m_pVMListView);
    auto *pRightSide = new QWidget(m_pSplitter);
    auto *pRightLayout = new QVBoxLayout(pRightSide);
    pRightLayout->setContentsMargins(0, 0, 0, 0);
    // The pane receives the tool bar and the refresh action, so both have to exist by now.
    m_pVMDesktop = new UIVMDesktop(m_pToolBar, m_pVMRefreshAction, pRightSide);
    pRightLayout->addWidget(m_pVMDesktop);
    m_pSplitter->addWidget(pRightSide);
    // The details pane gets the larger share of the width, 3 to 2. Sizes stored by an earlier
    // session replace this split further down.
    m_pSplitter->setStretchFactor(0, 2);
    m_pSplitter->setStretchFactor(1, 3);
    pCentralLayout->addWidget(m_pSplitter);
    setCentralWidget(pCentral);

    m_pToolBar->setIconSize(QSize(32, 32));
    m_pToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_pToolBar->addAction(m_pVMNewAction);
    m_pToolBar->addAction(m_pVMConfigAction);
    m_pToolBar->addAction(m_pVMStartAction);
    m_pToolBar->addAction(m_pVMDiscardAction);

    menuBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    prepareMenus();

    // Needs the menus, whose titles it sets, and comes before restoreGeometry(), because the texts
    // can change the minimum size hint used there.
    retranslateUi();
    restoreGeometry();

    CQuillstone const root = QuilGlobal::instance().quillstone();
    refreshVMList();
    // Row 0 is selected before the stored id is tried, since that machine may have been removed
    // since the last session.
    m_pVMListView->selectRow(0);
    m_pVMListView->selectItemWithId(root.GetExtraData(selectorKey(QuilDefs::GUI_LastVMSelected)));

    // The splitter has two parts, so a list of another length, such as the empty default of a
    // first start, is ignored and the stretch factors decide.
    const QList<int> splitterSizes = root.GetExtraDataIntList(selectorKey(QuilDefs::GUI_SplitterSizes), QList<int>());
    if (splitterSizes.size() == 2)
        m_pSplitter->setSizes(splitterSizes);

    m_pMainBar->setVisible(barShown(root.GetExtraData(selectorKey(QuilDefs::GUI_Toolbar))));
    statusBar()->setVisible(barShown(root.GetExtraData(selectorKey(QuilDefs::GUI_Statusbar))));

    // The list's currentChanged signal is not connected yet, so the selection made above has to be
    // brought to the actions and the pane by hand.
    vmListViewCurrentChanged();

    /* Connections. */
    connect(statusBar(), &QWidget::customContextMenuRequested, this, &QuilSelectorWnd::showViewContextMenu);
    connect(m_pToolBar, &QWidget::customContextMenuRequested, this, &QuilSelectorWnd::showViewContextMenu);
    connect(menuBar(), &QWidget::customContextMenuRequested, this, &QuilSelectorWnd::showViewContextMenu);
    // Queued, so that the drop handler returns first and the drag is finished before the files are
    // opened, which may take long or show dialogs.
    connect(m_pVMListView, &UIVMListView::sigUrlsDropped, this, &QuilSelectorWnd::sltOpenUrls, Qt::QueuedConnection);
    // A lambda, because a connection to the method itself could not use its default arguments.
    connect(m_pVMListView, qOverload<>(&UIVMListView::currentChanged), this,
            [this] { vmListViewCurrentChanged(); });
    connect(m_pVMListView, qOverload<>(&UIVMListView::activated), this, [this] { vmStart(); });
    connect(m_pVMListView, &QWidget::customContextMenuRequested, this, &QuilSelectorWnd::showContextMenu);
    // A link in the details pane opens the settings at its category; the menu action further down
    // calls vmSettings() without one.
    connect(m_pVMDesktop, &UIVMDesktop::linkClicked, this, [this](const QString &strCategory) { vmSettings(strCategory); });

    QuilGlobal &global = QuilGlobal::instance();
    connect(&global, &QuilGlobal::mediumEnumStarted, this, &QuilSelectorWnd::mediumEnumStarted);
    connect(&global, &QuilGlobal::mediumEnumFinished, this, &QuilSelectorWnd::mediumEnumFinished);
    // These two signals frame a change of server: the first makes the window drop its machines,
    // the second fills the list again.
    connect(&global, &QuilGlobal::sigQuillstoneReleasing, this, &QuilSelectorWnd::sltQuillstoneReleasing);
    connect(&global, &QuilGlobal::sigQuillstoneSet, this, &QuilSelectorWnd::sltQuillstoneSet);

    UIQuillstoneEventHandler *pEvents = UIQuillstoneEventHandler::instance();
    connect(pEvents, &UIQuillstoneEventHandler::sigMachineStateChange, this, &QuilSelectorWnd::machineStateChanged);
    connect(pEvents, &UIQuillstoneEventHandler::sigMachineDataChange, this, &QuilSelectorWnd::machineDataChanged);
    connect(pEvents, &UIQuillstoneEventHandler::sigMachineRegistered, this, &QuilSelectorWnd::machineRegistered);
    connect(pEvents, &UIQuillstoneEventHandler::sigSessionStateChange, this, &QuilSelectorWnd::sessionStateChanged);
    connect(pEvents, &UIQuillstoneEventHandler::sigSnapshotChange, this, &QuilSelectorWnd::snapshotChanged);

    connect(&QuilProblemReporter::instance(), &QuilProblemReporter::sigDownloaderUserManualCreated, this,
            &QuilSelectorWnd::sltDownloaderUserManualEmbed);
    // Hovering over a menu entry puts its status tip in the status bar; this removes the last one
    // when the menu closes.
    connect(m_pVMContextMenu, &QMenu::aboutToHide, statusBar(), &QStatusBar::clearMessage);

    // The lambdas from here on drop the checked flag that triggered carries, so that it is not
    // taken for an argument of the command.
    connect(m_pFileMediaMgrAction, &QAction::triggered, this, [this] { fileMediaMgr(); });
    connect(m_pFileImportApplianceAction, &QAction::triggered, this, [this] { fileImportAppliance(); });
    connect(m_pFileExportApplianceAction, &QAction::triggered, this, [this] { fileExportAppliance(); });
    connect(m_pFileSettingsAction, &QAction::triggered, this, [this] { fileSettings(); });
    connect(m_pFileExitAction, &QAction::triggered, this, [this] { fileExit(); });
    connect(m_pVMNewAction, &QAction::triggered, this, [this] { vmNew(); });
    connect(m_pVMAddAction, &QAction::triggered, this, [this] { vmAdd(); });
    connect(m_pVMConfigAction, &QAction::triggered, this, [this] { vmSettings(); });
    connect(m_pVMCloneAction, &QAction::triggered, this, [this] { vmClone(); });
    connect(m_pVMDeleteAction, &QAction::triggered, this, [this] { vmDelete(); });
    connect(m_pVMStartAction, &QAction::triggered, this, [this] { vmStart(); });
    connect(m_pVMDiscardAction, &QAction::triggered, this, [this] { vmDiscard(); });
    // Pause is a two-state action, so toggled passes the wanted state: true to suspend, false to
    // resume. The signal also fires when code changes the check mark, which is why
    // vmListViewCurrentChanged() blocks it.
    connect(m_pVMPauseAction, &QAction::toggled, this, [this](bool fPause) { vmPause(fPause); });
    connect(m_pVMRefreshAction, &QAction::triggered, this, [this] { vmRefresh(); });
    connect(m_pVMShowLogsAction, &QAction::triggered, this, [this] { vmShowLogs(); });
    connect(m_pVMOpenInFileManagerAction, &QAction::triggered, this, [this] { vmOpenInFileManager(); });
    connect(m_pVMCreateShortcutAction, &QAction::triggered, this, [this] { vmCreateShortcut(); });

    m_pVMListView->setFocus(Qt::OtherFocusReason);
}

// Stores position, selection, machine order and splitter sizes for the next session. All of them
// are read from live widgets and items, so this has to happen before the model is emptied.
QuilSelectorWnd::~QuilSelectorWnd()
{
    // Goes first, as the handler's signals lead to slots that look up and change the items deleted
    // below.
    UIQuillstoneEventHandler::destroy();

    CQuillstone const root = QuilGlobal::instance().quillstone();
    // Writes the geometry of the normal state, not the current one, so that leaving the maximized
    // state in the next session returns to the old size. A window at 100,80 of 770 by 550 gives
    // "100,80,770,550"; when maximized, a fifth field with the marker follows. restoreGeometry()
    // reads this format.
    QString strPosition = QString("%1,%2,%3,%4")
                              .arg(m_normalGeometry.x())
                              .arg(m_normalGeometry.y())
                              .arg(m_normalGeometry.width())
                              .arg(m_normalGeometry.height());
    if (isMaximized())
        strPosition += QString(",%1").arg(QuilDefs::GUI_LastWindowPosition_Max);
    root.SetExtraData(selectorKey(QuilDefs::GUI_LastWindowPosition), strPosition);
    // Null when no machine is selected, for example with an empty list.
    const UIVMItem *pSelected = m_pVMListView->selectedItem();
    root.SetExtraData(selectorKey(QuilDefs::GUI_LastVMSelected), pSelected ? pSelected->id() : QString(""));
    // refreshVMList() reads this list at the next start to put the machines in the same order.
    root.SetExtraDataStringList(selectorKey(QuilDefs::GUI_SelectorVMPositions), m_pVMModel->idsInOrder());
    root.SetExtraDataIntList(selectorKey(QuilDefs::GUI_SplitterSizes), m_pSplitter->sizes());

    m_pVMModel->deleteAllItems();
    if (m_ppSelf)
        *m_ppSelf = nullptr;
}

// Creates the actions with icons but without texts or keys. Those come from retranslateUi(), and
// for the start action from vmListViewCurrentChanged(), because its text depends on the selected
// machine.
void QuilSelectorWnd::prepareActions()
{
    // The window is the parent of each action and deletes it, so menus and tool bar share the
    // pointers without owning them.
    const auto make = [this](const QIcon &icon) {
        auto *pAction = new QAction(this);
        pAction->setIcon(icon);
        return pAction;
    };
    m_pFileMediaMgrAction = make(UIIconPool::iconSet(":/diskimage_16px.png"));
    m_pFileImportApplianceAction = make(UIIconPool::iconSet(":/import_16px.png"));
    m_pFileExportApplianceAction = make(UIIconPool::iconSet(":/export_16px.png"));
    m_pFileSettingsAction = make(UIIconPool::iconSet(":/global_settings_16px.png"));
    // On macOS Qt moves actions with this role to the application menu. The explicit role replaces
    // Qt's guess from the text, which would depend on the translation. The exit action gets its
    // role for the same reason.
    m_pFileSettingsAction->setMenuRole(QAction::PreferencesRole);
    m_pFileSettingsAction->setData(false);
    m_pFileExitAction = make(UIIconPool::iconSet(":/exit_16px.png"));
    m_pFileExitAction->setMenuRole(QAction::QuitRole);
    m_pVMNewAction = make(largeAndSmallIcon(":/vm_new_32px.png", ":/new_16px.png"));
    m_pVMAddAction = make(UIIconPool::iconSet(":/vm_add_16px.png"));
    m_pVMConfigAction = make(largeAndSmallIcon(":/vm_settings_32px.png", ":/settings_16px.png",
                                               ":/vm_settings_disabled_32px.png", ":/settings_dis_16px.png"));
    m_pVMConfigAction->setData(false);
    m_pVMCloneAction = make(UIIconPool::iconSet(":/vm_clone_16px.png", ":/vm_clone_disabled_16px.png"));
    m_pVMDeleteAction = make(largeAndSmallIcon(":/vm_delete_32px.png", ":/delete_16px.png",
                                               ":/vm_delete_disabled_32px.png", ":/delete_dis_16px.png"));
    m_pVMStartAction = make(largeAndSmallIcon(":/vm_start_32px.png", ":/start_16px.png",
                                              ":/vm_start_disabled_32px.png", ":/start_dis_16px.png"));
    m_pVMDiscardAction = make(largeAndSmallIcon(":/vm_discard_32px.png", ":/discard_16px.png",
                                                ":/vm_discard_disabled_32px.png", ":/discard_dis_16px.png"));
    m_pVMPauseAction = make(largeAndSmallIcon(":/vm_pause_32px.png", ":/pause_16px.png",
                                              ":/vm_pause_disabled_32px.png", ":/pause_disabled_16px.png"));
    // Without this the action has no check mark and toggled, which drives vmPause(), would not
    // fire.
    m_pVMPauseAction->setCheckable(true);
    m_pVMRefreshAction = make(largeAndSmallIcon(":/refresh_32px.png", ":/refresh_16px.png",
                                                ":/refresh_disabled_32px.png", ":/refresh_disabled_16px.png"));
    m_pVMShowLogsAction = make(largeAndSmallIcon(":/vm_show_logs_32px.png", ":/show_logs_16px.png",
                                                 ":/vm_show_logs_disabled_32px.png", ":/show_logs_disabled_16px.png"));
    m_pVMOpenInFileManagerAction =
        make(UIIconPool::iconSet(":/vm_open_filemanager_16px.png", ":/vm_open_filemanager_disabled_16px.png"));
    m_pVMCreateShortcutAction =
        make(UIIconPool::iconSet(":/vm_create_shortcut_16px.png", ":/vm_create_shortcut_disabled_16px.png"));
    /* Only a key: the window's own action, so that the help key works wherever the focus is in it. */
    m_pHelpKeyAction = new QAction(this);
    m_pHelpKeyAction->setShortcutContext(Qt::WindowShortcut);
    // The action is in no menu, and Qt ignores the key of an action that belongs to no widget.
    addAction(m_pHelpKeyAction);
    connect(m_pHelpKeyAction, &QAction::triggered, &QuilProblemReporter::instance(),
            &QuilProblemReporter::showHelpHelpDialog);
}

// Fills the menu bar and the context menu of the list. The titles stay empty until retranslateUi()
// sets them, so that a change of language needs no new menus.
void QuilSelectorWnd::prepareMenus()
{
    m_pFileMenu = menuBar()->addMenu(QString());
    m_pFileMenu->addAction(m_pFileMediaMgrAction);
    m_pFileMenu->addAction(m_pFileImportApplianceAction);
    m_pFileMenu->addAction(m_pFileExportApplianceAction);
    m_pFileMenu->addSeparator();
    m_pFileMenu->addAction(m_pFileSettingsAction);
    m_pFileMenu->addSeparator();
    m_pFileMenu->addAction(m_pFileExitAction);

    // Both machine menus end with this same group. They hold the same action objects, so a text or
    // enabled state set once shows in both.
    const auto addMachineActions = [this](QMenu *pMenu) {
        pMenu->addAction(m_pVMStartAction);
        pMenu->addAction(m_pVMDiscardAction);
        pMenu->addAction(m_pVMPauseAction);
        pMenu->addSeparator();
        pMenu->addAction(m_pVMRefreshAction);
        pMenu->addAction(m_pVMShowLogsAction);
        pMenu->addSeparator();
        pMenu->addAction(m_pVMOpenInFileManagerAction);
        pMenu->addAction(m_pVMCreateShortcutAction);
    };
    m_pVMMenu = menuBar()->addMenu(QString());
    m_pVMMenu->addAction(m_pVMNewAction);
    m_pVMMenu->addAction(m_pVMAddAction);
    m_pVMMenu->addAction(m_pVMConfigAction);
    m_pVMMenu->addAction(m_pVMCloneAction);
    m_pVMMenu->addAction(m_pVMDeleteAction);
    m_pVMMenu->addSeparator();
    addMachineActions(m_pVMMenu);

    m_pHelpMenu = menuBar()->addMenu(QString());
    // Relies on m_helpActions.setup(), which the constructor calls before it gets here.
    m_helpActions.addTo(m_pHelpMenu);

    // Leaves out New and Add, which do not act on the machine under the pointer.
    m_pVMContextMenu = new QMenu(this);
    m_pVMContextMenu->addAction(m_pVMConfigAction);
    m_pVMContextMenu->addAction(m_pVMCloneAction);
    m_pVMContextMenu->addAction(m_pVMDeleteAction);
    m_pVMContextMenu->addSeparator();
    addMachineActions(m_pVMContextMenu);
}

// Reads the text written by the destructor and falls back to a centred default when it is missing,
// malformed or would put the window out of view. It also gives m_normalGeometry its first value,
// so the destructor has a rectangle to store even if the window is not moved.
void QuilSelectorWnd::restoreGeometry()
{
    const QString strPosition = QuilGlobal::instance().quillstone().GetExtraData(
        selectorKey(QuilDefs::GUI_LastWindowPosition));
    const QStringList fields = strPosition.split(QLatin1Char(','));
    // cRead counts the numbers read without error, as a failed conversion leaves the loop before
    // the increment. "100,80,x,550" ends with cRead at 2, and a missing value with 0; the stored
    // rectangle is used only at 4.
    int aValues[4] = {0, 0, 0, 0};
    int cRead = 0;
    for (; cRead < 4 && cRead < fields.size(); ++cRead)
    {
        bool fOk = false;
        aValues[cRead] = fields.at(cRead).toInt(&fOk);
        if (!fOk)
            break;
    }
    // The marker is optional, so the length is checked before the fifth field is read.
    const bool fMax = fields.size() > 4 && fields.at(4) == QLatin1String(QuilDefs::GUI_LastWindowPosition_Max);
    const int x = aValues[0], y = aValues[1], w = aValues[2], h = aValues[3];

    // screenAt() returns null when the point is on no screen, for instance after a monitor was
    // unplugged or when the left edge was dragged out of view. The window's own screen is then
    // used for the checks.
    QScreen *pScreen = cRead == 4 ? QGuiApplication::screenAt(QPoint(x, y)) : nullptr;
    if (!pScreen)
        pScreen = screen();
    const QRect area = pScreen->availableGeometry();
    // Accepts a window that is partly outside as long as some of its width is on the screen. With
    // an area from 0 to 1919, x = -700 and w = 770 give a right end of 70 and pass, while x = -800
    // gives -30 and leads to the default.
    if (cRead == 4 && y > 0 && y < area.bottom() && x + w > area.left() && x < area.right())
    {
        // The screen limit is applied last and so wins over the minimum size: a stored 1600 by 900
        // becomes 1280 by 720 on an area of that size.
        m_normalGeometry = QRect(QPoint(x, y), QSize(w, h).expandedTo(minimumSizeHint()).boundedTo(area.size()));
        setGeometry(m_normalGeometry);
        // Comes after setGeometry(), so that the window has a normal rectangle to return to.
        if (fMax)
            showMaximized();
        return;
    }
    const QSize size = QSize(770, 550).expandedTo(minimumSizeHint()).boundedTo(area.size());
    QRect rect(QPoint(0, 0), size);
    // In an area from 0,0 to 1919,1039 the centre is 959,519, which puts a window of 770 by 550 at
    // 575,245.
    rect.moveCenter(QPoint((area.left() + area.right()) / 2, (area.top() + area.bottom()) / 2));
    m_normalGeometry = rect;
    setGeometry(rect);
}

// Follows resizes and moves to keep m_normalGeometry current for the destructor. Every event still
// goes to the base class, whichever case it took here.
bool QuilSelectorWnd::event(QEvent *pEvent)
{
    // Sizes and positions of a minimized, maximized or full-screen window are not recorded, as
    // they would overwrite the rectangle to return to.
    const bool fNormal = !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    switch (pEvent->type())
    {
        case QEvent::Resize:
            if (fNormal)
                m_normalGeometry.setSize(static_cast<QResizeEvent *>(pEvent)->size());
            break;
        case QEvent::Move:
            // geometry() leaves out the window frame, just as setGeometry() in restoreGeometry()
            // does. With pos(), which includes it, the window would shift by the frame at each
            // start.
            if (fNormal)
                m_normalGeometry.moveTo(geometry().topLeft());
            break;
        // A status tip would otherwise stay in the bar after the user has switched to another
        // window.
        case QEvent::WindowDeactivate:
            statusBar()->clearMessage();
            break;
        default:
            break;
    }
    return QIWithRetranslateUI2<QMainWindow>::event(pEvent);
}

// Listeners to closing() run before the base class handles the event, while the window is still
// up.
void QuilSelectorWnd::closeEvent(QCloseEvent *pEvent)
{
    emit closing();
    QIWithRetranslateUI2<QMainWindow>::closeEvent(pEvent);
}

// Builds the tip from the action's current text and key, so both must be set before the call.
// "&New..." with Ctrl+N becomes "New (Ctrl+N)"; an action without a key gets the bare text. The
// portable format keeps the key names untranslated.
QString QuilSelectorWnd::toolTipOf(const QAction *pAction)
{
    QString strTip = pAction->text().remove(QLatin1Char('&')).remove(QLatin1Char('.'));
    if (!pAction->shortcut().isEmpty())
        strTip += QString(" (%1)").arg(pAction->shortcut().toString(QKeySequence::PortableText));
    return strTip;
}

// Sets texts and keys together, so calling it after UISelectorShortcuts::reload() also brings in
// changed keys. The menus and actions must exist by then.
void QuilSelectorWnd::retranslateUi()
{
    /* The brand name stays as it is. */
    setWindowTitle(QStringLiteral("Zelt ") +
                   tr("Manager", "Note: main window title which is pretended by the product name."));
    // Gives the start action its text and refreshes the pane, whose messages are translated too.
    vmListViewCurrentChanged();

    // iRow is the index into the shortcut table and must name the same command as the action.
    const auto set = [](QAction *pAction, const QString &strText, const QString &strStatusTip, int iRow) {
        pAction->setText(strText);
        pAction->setStatusTip(strStatusTip);
        pAction->setShortcut(selectorShortcut(iRow));
    };
    set(m_pFileMediaMgrAction, tr("&Virtual Media Manager..."), tr("Display the Virtual Media Manager dialog"),
        UISelectorShortcutIndex_VirtualMediaManager);
    set(m_pFileImportApplianceAction, tr("&Import Appliance..."), tr("Import an appliance into Quillstone"),
        UISelectorShortcutIndex_ImportAppliance);
    set(m_pFileExportApplianceAction, tr("&Export Appliance..."),
        tr("Export one or more Quillstone virtual machines as an appliance"), UISelectorShortcutIndex_ExportAppliance);
    set(m_pFileSettingsAction, tr("&Preferences...", "global settings"), tr("Display the global settings dialog"),
        UISelectorShortcutIndex_Preferences);
    set(m_pFileExitAction, tr("E&xit"), tr("Close application"), UISelectorShortcutIndex_Exit);
    set(m_pVMNewAction, tr("&New..."), tr("Create a new virtual machine"), UISelectorShortcutIndex_NewVM);
    set(m_pVMAddAction, tr("&Add..."), tr("Add an existing virtual machine"), UISelectorShortcutIndex_AddVM);
    set(m_pVMConfigAction, tr("&Settings..."), tr("Configure the selected virtual machine"),
        UISelectorShortcutIndex_SettingsVM);
    set(m_pVMCloneAction, tr("Cl&one..."), tr("Clone the selected virtual machine"), UISelectorShortcutIndex_CloneVM);
    set(m_pVMDeleteAction, tr("&Remove"), tr("Remove the selected virtual machine"), UISelectorShortcutIndex_RemoveVM);
    set(m_pVMDiscardAction, tr("D&iscard Saved State"), tr("Discard the saved state of the selected virtual machine"),
        UISelectorShortcutIndex_DiscardVM);
    // Tool buttons show the icon text, which Qt would otherwise derive from the much longer menu
    // text.
    m_pVMDiscardAction->setIconText(tr("Discard"));
    m_pVMPauseAction->setText(tr("&Pause"));
    m_pVMPauseAction->setStatusTip(tr("Suspend the execution of the virtual machine"));
    set(m_pVMRefreshAction, tr("Re&fresh"), tr("Refresh the accessibility state of the selected virtual machine"),
        UISelectorShortcutIndex_RefreshVM);
    set(m_pVMShowLogsAction, tr("Show &Log..."), tr("Show the log files of the selected virtual machine"),
        UISelectorShortcutIndex_ShowVMLog);
    m_pVMShowLogsAction->setIconText(tr("Log", "icon text"));
    set(m_pVMOpenInFileManagerAction, tr("Show in File Manager"),
        tr("Show the Quillstone Machine Definition file in the file manager."),
        UISelectorShortcutIndex_ShowVMInFileManager);
    set(m_pVMCreateShortcutAction, tr("Create Shortcut on Desktop"),
        tr("Creates a shortcut to the Quillstone Machine Definition file on your desktop."),
        UISelectorShortcutIndex_CreateVMAlias);

    // Has to follow the calls of set(), whose texts and keys toolTipOf() reads. These are the tool
    // bar's actions except Start, which gets its tip in vmListViewCurrentChanged().
    m_pVMNewAction->setToolTip(toolTipOf(m_pVMNewAction));
    m_pVMConfigAction->setToolTip(toolTipOf(m_pVMConfigAction));
    m_pVMDiscardAction->setToolTip(toolTipOf(m_pVMDiscardAction));

    m_helpActions.retranslateUi();
    // The help actions are set up by their own class, but the key for About comes from this
    // window's table.
    m_helpActions.aboutAction()->setShortcut(selectorShortcut(UISelectorShortcutIndex_About));
    m_pHelpKeyAction->setShortcut(selectorShortcut(UISelectorShortcutIndex_Help));

    m_pFileMenu->setTitle(tr("&File", "Non Mac OS X version"));
    m_pVMMenu->setTitle(tr("&Machine"));
    m_pHelpMenu->setTitle(tr("&Help"));
}

// Brings the actions and the pane in line with the selected machine, and is called after whatever
// may affect either. An accessible machine is handled in the first block, which returns; an
// inaccessible one, a lost server and an empty list each choose their message and then share the
// code at the end. The flags limit the costlier pane updates and matter only for an accessible
// machine; the actions are set on every call.
void QuilSelectorWnd::vmListViewCurrentChanged(bool fRefreshDetails, bool fRefreshSnapshots, bool fRefreshDescription)
{
    /* The constructor's retranslation runs before the list exists. */
    if (!m_pVMListView)
        return;
    UIVMItem *pItem = m_pVMListView->selectedItem();
    if (pItem && pItem->accessible())
    {
        const CMachine machine = pItem->machine();
        const KMachineState enmState = pItem->machineState();
        // False while a session holds the machine. Cloning, removing, discarding and starting are
        // then disabled.
        const bool fUnlocked = pItem->sessionState() == KSessionState_Unlocked;
        // The description is part of the details, so either flag leads to the same update.
        if (fRefreshDetails || fRefreshDescription)
            m_pVMDesktop->updateDetails(pItem, machine);
        if (fRefreshSnapshots)
            m_pVMDesktop->updateSnapshots(pItem, machine);

        // A saved machine must be started or have its state discarded before its settings can be
        // opened. A running one keeps the action enabled.
        m_pVMConfigAction->setEnabled(enmState != KMachineState_Saved && enmState != KMachineState_Stuck);
        m_pVMCloneAction->setEnabled(fUnlocked);
        m_pVMDeleteAction->setEnabled(fUnlocked);
        m_pVMDiscardAction->setEnabled(enmState == KMachineState_Saved && fUnlocked);
        // Includes the paused states, because the same action resumes the machine.
        m_pVMPauseAction->setEnabled(enmState == KMachineState_Running || enmState == KMachineState_Paused ||
                                     enmState == KMachineState_Teleporting ||
                                     enmState == KMachineState_LiveSnapshotting ||
                                     enmState == KMachineState_TeleportingPausedVM);

        m_pVMStartAction->setShortcut(selectorShortcut(UISelectorShortcutIndex_StartVM));
        // In these four states the machine does not run, so the action starts it. In any other,
        // such as Running or Paused, the same action becomes Show and depends on canSwitchTo()
        // instead of a free session.
        if (enmState == KMachineState_PoweredOff || enmState == KMachineState_Saved ||
            enmState == KMachineState_Teleported || enmState == KMachineState_Aborted)
        {
            m_pVMStartAction->setText(tr("S&tart"));
            m_pVMStartAction->setStatusTip(tr("Start the selected virtual machine"));
            m_pVMStartAction->setEnabled(fUnlocked);
        }
        else
        {
            m_pVMStartAction->setText(tr("S&how"));
            m_pVMStartAction->setStatusTip(tr("Switch to the window of the selected virtual machine"));
            m_pVMStartAction->setEnabled(pItem->canSwitchTo());
        }
        // Follows the changes of text and key above, from which the tip is built.
        m_pVMStartAction->setToolTip(toolTipOf(m_pVMStartAction));

        const bool fPaused = enmState == KMachineState_Paused || enmState == KMachineState_TeleportingPausedVM;
        m_pVMPauseAction->setShortcut(selectorShortcut(UISelectorShortcutIndex_PauseVM));
        m_pVMPauseAction->setStatusTip(fPaused ? tr("Resume the execution of the virtual machine")
                                               : tr("Suspend the execution of the virtual machine"));
        // setChecked() would emit toggled and so call vmPause(). Without the block, a machine
        // paused from its own window would get a second pause command from here as soon as its
        // state change arrived.
        m_pVMPauseAction->blockSignals(true);
        m_pVMPauseAction->setChecked(fPaused);
        m_pVMPauseAction->blockSignals(false);

        // Refresh checks the accessibility again, so it is offered just for machines that are
        // inaccessible.
        m_pVMRefreshAction->setEnabled(false);
        m_pVMShowLogsAction->setEnabled(true);
        m_pVMOpenInFileManagerAction->setEnabled(true);
        m_pVMCreateShortcutAction->setEnabled(true);
        return;
    }

    // An inaccessible machine shows its access error in place of details. It can be checked again
    // or removed; the shared code below disables the rest.
    if (pItem)
    {
        m_pVMDesktop->updateDetailsErrorText(QuilProblemReporter::formatErrorInfo(pItem->accessError()));
        m_pVMRefreshAction->setEnabled(true);
        m_pVMDeleteAction->setEnabled(true);
    }
    else if (QuilGlobal::instance().isServerLost() || !QuilGlobal::instance().quillstone().hasInterface())
    {
        /* The list went with the server that ended; the new server's machines come back. */
        m_pVMDesktop->updateDetailsText(
            tr("<h3>The connection to the Quillstone server was lost</h3><p>The server is being started again. The "
               "list shows the virtual machines again once it runs.</p>"));
        m_pVMRefreshAction->setEnabled(false);
        m_pVMDeleteAction->setEnabled(false);
    }
    else
    {
        // The native format shows the key as the platform writes it, F1 on Windows for example.
        const QString strHelpKey = QKeySequence(QKeySequence::HelpContents).toString(QKeySequence::NativeText);
        m_pVMDesktop->updateDetailsText(
            tr("<h3>Welcome to Quillstone!</h3><p>The left part of this window is  a list of all virtual machines on "
               "your computer. The list is empty now because you haven't created any virtual machines yet.<img "
               "src=:/welcome.png align=right/></p><p>In order to create a new virtual machine, press the <b>New</b> "
               "button in the main tool bar located at the top of the window.</p><p>You can press the <b>%1</b> key to "
               "get instant help, or visit <a href=" QUIL_PRODUCT_SITE ">" QUIL_PRODUCT_SITE "</a> for the latest "
               "information and news.</p>")
                .arg(strHelpKey));
        m_pVMRefreshAction->setEnabled(false);
        m_pVMDeleteAction->setEnabled(false);
    }
    // A null item and an empty machine take the snapshots of the previously selected machine out
    // of the pane.
    m_pVMDesktop->updateSnapshots(nullptr, CMachine());
    m_pVMConfigAction->setEnabled(false);
    m_pVMCloneAction->setEnabled(false);
    m_pVMDiscardAction->setEnabled(false);
    m_pVMPauseAction->setEnabled(false);
    // The text may still read Show from a running machine that was selected before.
    m_pVMStartAction->setText(tr("S&tart"));
    m_pVMStartAction->setStatusTip(tr("Start the selected virtual machine"));
    m_pVMStartAction->setEnabled(false);
    m_pVMShowLogsAction->setEnabled(false);
    m_pVMOpenInFileManagerAction->setEnabled(false);
    m_pVMCreateShortcutAction->setEnabled(false);
}

// Fills the model from the server and is used at start and after a change of server. std::exchange
// empties m_shownOrder as it is read, so that order serves for one refill; when it is empty, the
// stored order applies.
void QuilSelectorWnd::refreshVMList()
{
    CQuillstone const root = QuilGlobal::instance().quillstone();
    const QVector<CMachine> machines = root.GetMachines();
    /* The machines of a new server take the order the list showed (moves and machines added
       meanwhile included), not the one this window stored when it last closed. */
    const QStringList order =
        !m_shownOrder.isEmpty()
            ? std::exchange(m_shownOrder, QStringList())
            : root.GetExtraDataStringList(selectorKey(QuilDefs::GUI_SelectorVMPositions), QStringList());
    m_pVMModel->addItemsInOrder(machines, order);
    // Called here because a refill need not change the selection, and the message for an empty
    // list must be updated as well.
    vmListViewCurrentChanged();
}

// Common path of the event slots below. The item with the given id is reloaded, but the actions
// and the pane are then updated for the selected machine, which may be a different one.
void QuilSelectorWnd::refreshVMItem(const QString &strId, bool fDetails, bool fSnapshots, bool fDescription)
{
    UIVMItem *pItem = m_pVMModel->findItemById(strId);
    // An event can concern a machine that the list does not hold, for instance after its removal.
    if (!pItem)
        return;
    // Must come before the update, which reads state and session from the item and not from the
    // event.
    m_pVMModel->reloadItem(pItem);
    vmListViewCurrentChanged(fDetails, fSnapshots, fDescription);
}

// Updates just the actions. The new state in the signal is not used, since the reloaded item
// supplies it.
void QuilSelectorWnd::machineStateChanged(const QString &strId, KMachineState)
{
    refreshVMItem(strId, false, false, false);
}

void QuilSelectorWnd::machineDataChanged(const QString &strId)
{
    refreshVMItem(strId, true, false, true);
}

// Asks for the details too, unlike a plain state change, but leaves the snapshots alone.
void QuilSelectorWnd::sessionStateChanged(const QString &strId, KSessionState)
{
    refreshVMItem(strId, true, false, false);
}

// The one event that has the snapshots updated. The snapshot's id is ignored, as the pane is given
// the whole machine.
void QuilSelectorWnd::snapshotChanged(const QString &strId, const QString &)
{
    refreshVMItem(strId, false, true, false);
}

// Adds or removes one row and leaves the other items alone, so order and selection survive.
void QuilSelectorWnd::machineRegistered(const QString &strId, bool fRegistered)
{
    if (fRegistered)
    {
        // The machine may be gone again by the time the event is handled; there is nothing to add
        // then.
        const CMachine machine = QuilGlobal::instance().quillstone().FindMachine(strId);
        if (!machine.hasInterface())
            return;
        m_pVMModel->addItem(machine);
        // m_strPendingSelection holds the id of a machine to be selected once it is registered. It
        // can be selected only after addItem() has made its row, and it is cleared so that the
        // request acts once.
        if (strId == m_strPendingSelection)
        {
            m_strPendingSelection.clear();
            m_pVMListView->selectItemWithId(strId);
        }
        /* A list that was empty shows the new machine selected, as one row always is. */
        m_pVMListView->ensureSelection(m_pVMModel->rowOfId(strId));
        // The new row may have become the selected one or have ended the empty state, so actions
        // and pane are updated in either case.
        vmListViewCurrentChanged();
        return;
    }
    UIVMItem *pItem = m_pVMModel->findItemById(strId);
    if (!pItem)
        return;
    // Taken before the removal, after which the id has no row. If row 2 of five is removed, 2 is
    // then the row of the machine that followed it.
    const int iRow = m_pVMModel->rowOfId(strId);
    m_pVMModel->removeItem(pItem);
    m_pVMListView->ensureSelection(iRow);
}

// Runs while the server is being given up. Every reference to its machines has to go: the model's
// items, the machine in the pane, and the pending selection, whose registration would no longer
// arrive.
void QuilSelectorWnd::sltQuillstoneReleasing()
{
    m_strPendingSelection.clear();
    // Read before the items are deleted. refreshVMList() uses this order for the machines of the
    // next server.
    m_shownOrder = m_pVMModel->idsInOrder();
    m_pVMModel->deleteAllItems();
    m_pVMDesktop->releaseMachine();
    // With the list empty, this puts the message about the lost connection in the pane.
    vmListViewCurrentChanged();
}

// The second half of the change of server. refreshVMList() updates the pane before a row is
// selected, so the update is repeated after the selection.
void QuilSelectorWnd::sltQuillstoneSet()
{
    refreshVMList();
    m_pVMListView->selectRow(0);
    vmListViewCurrentChanged();
}

// The details are built anew when the enumeration starts and again when it ends, as what is known
// about the media changes with it.
void QuilSelectorWnd::mediumEnumStarted()
{
    vmListViewCurrentChanged();
}

void QuilSelectorWnd::mediumEnumFinished(const QuilMediaList &list)
{
    vmListViewCurrentChanged();
    if (m_fMediaWarningDone)
        return;
    // Set before the checks below, so the reminder gets one chance per window: if a modal dialog
    // is open at that moment, it is not made up for later.
    m_fMediaWarningDone = true;
    if (QApplication::activeModalWidget())
        return;
    // The media manager shows the state of the media itself, so no reminder is needed over it. The
    // test by class name needs no header of that dialog.
    QWidget *pActive = QApplication::activeWindow();
    if (pActive && pActive->inherits("QuilMediaManagerDlg"))
        return;
    for (const QuilMedium &medium : list)
        if (medium.state() == KMediumState_Inaccessible)
        {
            // The opener is a replaceable function that may be unset, so it is tested before the
            // call.
            if (msgCenter().remindAboutInaccessibleMedia() && managerDialogs().mediaManager)
                managerDialogs().mediaManager(this, false);
            // One inaccessible medium is enough; without the break the question would come once
            // for each.
            break;
        }
}

// Opens the menu only over a machine, not over the free area of the list or a row without an item.
void QuilSelectorWnd::showContextMenu(const QPoint &point)
{
    const QModelIndex index = m_pVMListView->indexAt(point);
    if (!index.isValid() || !index.data(UIVMItemModel::ItemPointerRole).value<UIVMItem *>())
        return;
    // The signal of a scrolling view gives the point relative to its viewport, so the viewport has
    // to convert it; the view itself would be off by its frame.
    m_pVMContextMenu->exec(m_pVMListView->viewport()->mapToGlobal(point));
}

// Serves status bar, tool bar and menu bar alike. The check marks come from the stored values
// through the same barShown() the constructor uses, so menu and window agree.
void QuilSelectorWnd::showViewContextMenu(const QPoint &point)
{
    CQuillstone const root = QuilGlobal::instance().quillstone();
    QMenu menu;
    QAction *pShowToolBar = menu.addAction(tr("Show Toolbar"));
    pShowToolBar->setCheckable(true);
    pShowToolBar->setChecked(barShown(root.GetExtraData(selectorKey(QuilDefs::GUI_Toolbar))));
    QAction *pShowStatusBar = menu.addAction(tr("Show Statusbar"));
    pShowStatusBar->setCheckable(true);
    pShowStatusBar->setChecked(barShown(root.GetExtraData(selectorKey(QuilDefs::GUI_Statusbar))));

    // The point is relative to the bar that was clicked, and sender() is the way to tell which of
    // the three it was.
    const auto *pSender = qobject_cast<QWidget *>(sender());
    // Null when the menu is dismissed; neither branch matches then and nothing is stored.
    QAction *pChosen = menu.exec(pSender ? pSender->mapToGlobal(point) : point);
    if (pChosen == pShowToolBar)
    {
        // exec() has already flipped the check mark, so isChecked() is the wanted state. A click
        // on a checked entry gives false: the bar is hidden and "false" is stored, which keeps it
        // hidden at the next start. The main bar is hidden rather than the tool bar inside it, so
        // that no empty strip remains.
        m_pMainBar->setVisible(pShowToolBar->isChecked());
        root.SetExtraData(selectorKey(QuilDefs::GUI_Toolbar), pShowToolBar->isChecked() ? "true" : "false");
    }
    else if (pChosen == pShowStatusBar)
    {
        statusBar()->setVisible(pShowStatusBar->isChecked());
        root.SetExtraData(selectorKey(QuilDefs::GUI_Statusbar), pShowStatusBar->isChecked() ? "true" : "false");
    }
}

// Puts the progress display of the manual's download in the status bar. The function that creates
// it may be unset or return null, and the bar then stays as it is; otherwise addWidget() makes the
// status bar the widget's parent.
void QuilSelectorWnd::sltDownloaderUserManualEmbed()
{
    const auto &progress = managerDialogs().userManualProgress;
    if (QWidget *pWidget = progress ? progress(this) : nullptr)
        statusBar()->addWidget(pWidget);
}
