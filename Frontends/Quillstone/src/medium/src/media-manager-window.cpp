// The media manager window: the form, the rows that follow the global media list, the
// selection with its action states and detail panes, drag and drop, and the window's life.
#include "media-item.h"

#include <medium/QuilMediaManagerDlg.h>

#include <globals/QuilGlobal.h>
#include <globals/QuilMediaList.h>
#include <globals/UIIconPool.h>
#include <globals/UIQuillstoneEventHandler.h>
#include <manager/QuilSelectorWnd.h>
#include <messages/QuilProblemReporter.h>
#include <widgets/QIDialogButtonBox.h>
#include <widgets/QILabel.h>
#include <widgets/QITabWidget.h>
#include <widgets/QITreeWidget.h>
#include <widgets/UIToolBar.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

// Set by showModeless, cleared by closeEvent and the destructor. A window made directly through
// the constructor is not entered here, so modelessInstance does not return it.
QuilMediaManagerDlg *QuilMediaManagerDlg::s_pInstance = nullptr;

/* Rows. */

MediaItem::MediaItem(MediaItem *pParent, const QuilMedium &medium, const QuilMediaManagerDlg *pManager)
    : QTreeWidgetItem(pParent, s_iItemType)
    , m_medium(medium)
    , m_pManager(pManager)
{
    // The base constructor has already put the row into the tree, so updateView finds the list
    // through treeWidget() and takes the column count from it.
    updateView();
}

MediaItem::MediaItem(QTreeWidget *pParent, const QuilMedium &medium, const QuilMediaManagerDlg *pManager)
    : QTreeWidgetItem(pParent, s_iItemType)
    , m_medium(medium)
    , m_pManager(pManager)
{
    updateView();
}

void MediaItem::assignMedium(const QuilMedium &medium)
{
    m_medium = medium;
    updateView();
}

// Refreshes the row's own copy, where assignMedium takes a descriptor from the caller. The global
// list is not told: doReleaseMedium, which wants the list changed, passes a refreshed copy to
// updateMedium.
void MediaItem::rereadMedium()
{
    m_medium.refresh();
    updateView();
}

void MediaItem::updateView()
{
    setIcon(0, m_medium.icon(false, false));
    setText(0, m_medium.name(false));
    setText(1, m_medium.logicalSize(false));
    // The CD/DVD and floppy lists have two columns, so this text is stored but not shown there.
    setText(2, m_medium.size(false));
    const QString strToolTip = m_medium.toolTip(false, false);
    // An item outside a tree has no column count to ask for; three covers the widest list.
    const int cColumns = treeWidget() ? treeWidget()->columnCount() : 3;
    for (int i = 0; i < cColumns; ++i)
        setToolTip(i, strToolTip);
}

namespace {

/** parseSize of the text; texts that cannot be sizes (the size pattern starts with a digit or
    the decimal point) skip the pattern, which a sort of many names would otherwise run for
    every comparison. */
quint64 mediaItemSortSize(const QString &strText)
{
    // 0 stands for "not a size" in the comparison below. "medium12" gives 0 at once, while "1.50
    // GB" goes on to parseSize. The test for an empty text must come first, as strText[0] needs a
    // character.
    if (strText.isEmpty() || !(strText[0].isDigit() || strText[0] == QuilGlobal::decimalSeparator()))
        return 0;
    return QuilGlobal::parseSize(strText);
}

} // namespace

// Qt calls this for pairs of rows while it sorts by the current sort column. If both texts are
// sizes, the byte counts decide: "2.00 MB" comes before "10.00 MB", though as text the "1" would
// come first.
bool MediaItem::operator<(const QTreeWidgetItem &other) const
{
    const int iColumn = treeWidget() ? treeWidget()->sortColumn() : 0;
    const quint64 cbThis = mediaItemSortSize(text(iColumn));
    // The other text is parsed only when this one was a size. If either count is 0, which includes
    // a size of zero bytes, the texts are compared instead.
    const quint64 cbOther = cbThis ? mediaItemSortSize(other.text(iColumn)) : 0;
    if (cbThis && cbOther)
        return cbThis < cbOther;
    return QTreeWidgetItem::operator<(other);
}

QuilProgressBar::QuilProgressBar(QWidget *pParent)
    : QWidget(pParent)
    , m_pText(new QLabel(this))
    , m_pProgressBar(new QProgressBar(this))
{
    m_pProgressBar->setTextVisible(false);
    auto *pLayout = new QHBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addWidget(m_pText);
    pLayout->addWidget(m_pProgressBar);
}

void QuilProgressBar::setText(const QString &strText)
{
    m_pText->setText(strText);
}

void QuilProgressBar::setMaximum(int iMaximum)
{
    m_pProgressBar->setMaximum(iMaximum);
}

void QuilProgressBar::setValue(int iValue)
{
    m_pProgressBar->setValue(iValue);
}

// The window uses the bar as its counter: it sets value() + 1 for a checked medium, starting from
// the 0 that clearListsForRefill sets.
int QuilProgressBar::value() const
{
    return m_pProgressBar->value();
}

/* The window. */

namespace {

QILabel *mediaManagerPane(QWidget *pParent, QGridLayout *pGrid, int iRow, const char *pszLabel, const char *pszPane,
                          QLabel **ppLabel)
{
    *ppLabel = new QLabel(pParent);
    (*ppLabel)->setObjectName(pszLabel);
    auto *pPane = new QILabel(pParent);
    pPane->setObjectName(pszPane);
    // The width the text asks for is ignored, so a long path cannot widen the window.
    pPane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pGrid->addWidget(*ppLabel, iRow, 0);
    pGrid->addWidget(pPane, iRow, 1);
    return pPane;
}

// Makes one tab with a list above an empty details frame. The frame and its grid go back through
// ppContainer and ppGrid, and the caller fills the grid with mediaManagerPane. The tab's title is
// set later in retranslateUi.
QITreeWidget *mediaManagerPage(QITabWidget *pTabs, const char *pszPage, const char *pszList,
                               const char *pszContainer, QFrame **ppContainer, QGridLayout **ppGrid, int cColumns)
{
    auto *pPage = new QWidget(pTabs);
    pPage->setObjectName(pszPage);
    auto *pLayout = new QVBoxLayout(pPage);
    auto *pList = new QITreeWidget(pPage);
    pList->setObjectName(pszList);
    pList->setContextMenuPolicy(Qt::CustomContextMenu);
    pList->setAcceptDrops(true);
    // performTablesAdjustment gives the name column the width that the others leave, so the
    // columns are meant to fill the view without scrolling.
    pList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pList->setAlternatingRowColors(true);
    pList->setAllColumnsShowFocus(true);
    pList->setColumnCount(cColumns);
    *ppContainer = new QFrame(pPage);
    (*ppContainer)->setObjectName(pszContainer);
    (*ppContainer)->setFrameShape(QFrame::Box);
    (*ppContainer)->setFrameShadow(QFrame::Sunken);
    *ppGrid = new QGridLayout(*ppContainer);
    (*ppGrid)->setContentsMargins(5, 5, 5, 5);
    (*ppGrid)->setVerticalSpacing(0);
    (*ppGrid)->setColumnStretch(1, 1);
    pLayout->addWidget(pList);
    pLayout->addWidget(*ppContainer);
    // The order of these calls fixes the tab indexes 0, 1 and 2, which currentKind, the tab icons
    // and updateTabWarning count on.
    pTabs->addTab(pPage, QString());
    return pList;
}

QIcon mediaManagerActionIcon(const char *pszBase)
{
    return UIIconPool::iconSetFull(QSize(22, 22), QSize(16, 16), QString(":/%1_22px.png").arg(pszBase),
                                   QString(":/%1_16px.png").arg(pszBase), QString(":/%1_disabled_22px.png").arg(pszBase),
                                   QString(":/%1_disabled_16px.png").arg(pszBase));
}

} // namespace

// Builds the form, the lists and the actions, but no rows, texts or links to the global list's
// signals. Those come with initialize, which showModeless calls soon after.
QuilMediaManagerDlg::QuilMediaManagerDlg(QWidget *pParent, Qt::WindowFlags flags)
    : QIWithRetranslateUI2<QIMainDialog>(pParent, flags)
{
    /* The form. */
    setObjectName("QuilMediaManagerDlg");
    resize(620, 460);
    setMinimumSize(280, 190);
    mCentralWidget = new QWidget(this);
    mCentralWidget->setObjectName("mCentralWidget");
    auto *pCentralLayout = new QVBoxLayout(mCentralWidget);
    mTabWidget = new QITabWidget(mCentralWidget);
    mTabWidget->setObjectName("mTabWidget");
    QGridLayout *pGrid = nullptr;
    mTwHD = mediaManagerPage(mTabWidget, "mTabHD", "mTwHD", "mHDContainer", &mHDContainer, &pGrid, 3);
    m_pTypePane = mediaManagerPane(mHDContainer, pGrid, 0, "m_pTypeLabel", "m_pTypePane", &m_pTypeLabel);
    m_pLocationPane = mediaManagerPane(mHDContainer, pGrid, 1, "m_pLocationLabel", "m_pLocationPane", &m_pLocationLabel);
    m_pFormatPane = mediaManagerPane(mHDContainer, pGrid, 2, "m_pFormatLabel", "m_pFormatPane", &m_pFormatLabel);
    m_pDetailsPane = mediaManagerPane(mHDContainer, pGrid, 3, "m_pDetailsLabel", "m_pDetailsPane", &m_pDetailsLabel);
    m_pUsagePane = mediaManagerPane(mHDContainer, pGrid, 4, "m_pUsageLabel", "m_pUsagePane", &m_pUsageLabel);
    mTwCD = mediaManagerPage(mTabWidget, "mTabCD", "mTwCD", "mCDContainer", &mCDContainer, &pGrid, 2);
    mIpCD1 = mediaManagerPane(mCDContainer, pGrid, 0, "mLbCD1", "mIpCD1", &mLbCD1);
    mIpCD2 = mediaManagerPane(mCDContainer, pGrid, 1, "mLbCD2", "mIpCD2", &mLbCD2);
    mTwFD = mediaManagerPage(mTabWidget, "mTabFD", "mTwFD", "mFDContainer", &mFDContainer, &pGrid, 2);
    pGrid->setHorizontalSpacing(6);
    mIpFD1 = mediaManagerPane(mFDContainer, pGrid, 0, "mLbFD1", "mIpFD1", &mLbFD1);
    mIpFD2 = mediaManagerPane(mFDContainer, pGrid, 1, "mLbFD2", "mIpFD2", &mLbFD2);
    mButtonBox = new QIDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, Qt::Horizontal, mCentralWidget);
    mButtonBox->setObjectName("mButtonBox");
    pCentralLayout->addWidget(mTabWidget);
    pCentralLayout->addWidget(mButtonBox);
    setCentralWidget(mCentralWidget);
    setStatusBar(new QStatusBar(this));
    statusBar()->setObjectName("mStatusBar");

    /* Icons. */
    setWindowIcon(UIIconPool::iconSetFull(QSize(32, 32), QSize(16, 16), ":/diskimage_32px.png",
                                          ":/diskimage_16px.png"));
    m_api = QuilGlobal::instance().quillstone();
    m_hardDiskTabIcon = UIIconPool::iconSet(":/hd_16px.png", ":/hd_disabled_16px.png");
    m_opticalTabIcon = UIIconPool::iconSet(":/cd_16px.png", ":/cd_disabled_16px.png");
    m_floppyTabIcon = UIIconPool::iconSet(":/fd_16px.png", ":/fd_disabled_16px.png");
    mTabWidget->setTabIcon(0, m_hardDiskTabIcon);
    mTabWidget->setTabIcon(1, m_opticalTabIcon);
    mTabWidget->setTabIcon(2, m_floppyTabIcon);
    // Connected after the tabs exist: adding the first tab already emits currentChanged, and the
    // slot needs the lists and actions, which were still null at that time.
    connect(mTabWidget, &QTabWidget::currentChanged, this, qOverload<int>(&QuilMediaManagerDlg::processCurrentChanged));

    /* The lists. */
    for (QITreeWidget *pList : {mTwHD, mTwCD, mTwFD})
    {
        pList->sortItems(0, Qt::AscendingOrder);
        pList->header()->setSectionResizeMode(0, QHeaderView::Fixed);
        setSizeColumnsFollowContents(pList, true);
        // A stretched last column would take the spare width that is meant for the name column.
        pList->header()->setStretchLastSection(false);
        pList->setSortingEnabled(true);
        pList->installEventFilter(this);
        connect(pList, &QTreeWidget::currentItemChanged, this,
                qOverload<QTreeWidgetItem *, QTreeWidgetItem *>(&QuilMediaManagerDlg::processCurrentChanged));
        connect(pList, &QTreeWidget::itemDoubleClicked, this, &QuilMediaManagerDlg::processDoubleClick);
        connect(pList, &QWidget::customContextMenuRequested, this, &QuilMediaManagerDlg::showContextMenu);
        // Two things change the room for the name: the width of the list and the width of a size
        // column. Both queue a new adjustment.
        connect(pList, &QITreeWidget::resized, this, &QuilMediaManagerDlg::makeRequestForAdjustTable);
        connect(pList->header(), &QHeaderView::sectionResized, this, &QuilMediaManagerDlg::makeRequestForAdjustTable);
    }

    /* The actions. */
    m_pContextMenu = new QMenu(this);
    auto makeAction = [this](const char *pszName, const char *pszIcon, void (QuilMediaManagerDlg::*pSlot)()) {
        auto *pAction = new QAction(this);
        pAction->setObjectName(pszName);
        pAction->setIcon(mediaManagerActionIcon(pszIcon));
        connect(pAction, &QAction::triggered, this, pSlot);
        addAction(pAction); /* so that the shortcuts of New and Add, on no bar, work too */
        return pAction;
    };
    m_pNewAction = makeAction("newAction", "hd_new", &QuilMediaManagerDlg::doNewMedium);
    m_pAddAction = makeAction("addAction", "hd_add", &QuilMediaManagerDlg::doAddMedium);
    m_pCopyAction = makeAction("copyAction", "hd_add", &QuilMediaManagerDlg::doCopyMedium);
    m_pModifyAction = makeAction("modifyAction", "hd_new", &QuilMediaManagerDlg::doModifyMedium);
    m_pRemoveAction = makeAction("removeAction", "hd_remove", &QuilMediaManagerDlg::doRemoveMedium);
    m_pReleaseAction = makeAction("releaseAction", "hd_release", &QuilMediaManagerDlg::doReleaseMedium);
    m_pRefreshAction = makeAction("refreshAction", "refresh", &QuilMediaManagerDlg::refreshAll);
    // The context menu, the tool bar and the Actions menu share these same objects, so one
    // setEnabled in processCurrentChanged shows in the three places.
    const QList<QAction *> rowActions{m_pCopyAction, m_pModifyAction, m_pRemoveAction, m_pReleaseAction};
    m_pContextMenu->addActions(rowActions);
    m_pToolBar = new UIToolBar(this);
    m_pToolBar->setIconSize(QSize(22, 22));
    m_pToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_pToolBar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_pToolBar->addActions(rowActions);
    m_pToolBar->addAction(m_pRefreshAction);
    pCentralLayout->insertWidget(0, m_pToolBar);
    pCentralLayout->setSpacing(5);
    pCentralLayout->setContentsMargins(5, 5, 5, 5);
    m_pActionsMenu = menuBar()->addMenu(QString());
    m_pActionsMenu->addActions(rowActions);
    m_pActionsMenu->addAction(m_pRefreshAction);

    for (QILabel *pLabel : findChildren<QILabel *>())
        pLabel->setFullSizeSelection(true);

    m_pProgressBar = new QuilProgressBar(this);
    mButtonBox->addExtraWidget(m_pProgressBar);
    m_pProgressBar->hide();
    mButtonBox->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(mButtonBox, &QDialogButtonBox::accepted, this, &QuilMediaManagerDlg::accept);
    connect(mButtonBox, &QDialogButtonBox::rejected, this, &QuilMediaManagerDlg::reject);
    connect(mButtonBox, &QDialogButtonBox::helpRequested, &msgCenter(), &QuilProblemReporter::showHelpHelpDialog);
}

QuilMediaManagerDlg::~QuilMediaManagerDlg()
{
    // closeEvent may have cleared the pointer already, and a new window may have been opened
    // before this one is deleted. Clearing it without the test would lose track of that new
    // window.
    if (s_pInstance == this)
        s_pInstance = nullptr;
    // Deleting the bar takes it out of its parent's children, so it is not deleted a second time
    // with them.
    delete m_pToolBar;
}

// fRefresh counts just when the window is made; an open window is brought forward without a new
// enumeration.
void QuilMediaManagerDlg::showModeless(QWidget *pCenterWidget, bool fRefresh)
{
    if (!s_pInstance)
    {
        s_pInstance = new QuilMediaManagerDlg(nullptr, Qt::Window);
        s_pInstance->setAttribute(Qt::WA_DeleteOnClose);
        s_pInstance->initialize(fRefresh);
        // The main widget may be null or of another class; the cast then gives null and the
        // connection is left out.
        if (auto *pSelector = qobject_cast<QuilSelectorWnd *>(QuilGlobal::instance().mainWidget()))
            connect(pSelector, &QuilSelectorWnd::closing, s_pInstance, &QWidget::close);
        UIQuillstoneEventHandler *pHandler = UIQuillstoneEventHandler::instance();
        connect(pHandler, &UIQuillstoneEventHandler::sigMachineDataChange, s_pInstance, &QuilMediaManagerDlg::refreshAll);
        connect(pHandler, &UIQuillstoneEventHandler::sigMachineRegistered, s_pInstance, &QuilMediaManagerDlg::refreshAll);
        connect(pHandler, &UIQuillstoneEventHandler::sigSnapshotChange, s_pInstance, &QuilMediaManagerDlg::refreshAll);
        s_pInstance->show();
        if (pCenterWidget)
            QuilGlobal::centerWindow(s_pInstance, pCenterWidget, false);
    }
    s_pInstance->show();
    // Clears the minimized bit alone, so a window that was maximized before comes back maximized.
    s_pInstance->setWindowState(s_pInstance->windowState() & ~Qt::WindowMinimized);
    s_pInstance->activateWindow();
}

// Links the window to the global list's signals, then fills it in one of two ways: by a new
// enumeration, whose start signal does the filling, or from the current list when no refresh is
// wanted or an enumeration is already running.
void QuilMediaManagerDlg::initialize(bool fRefresh)
{
    // While this is set, mediumAdded does not select new rows as if they had been added one at a
    // time.
    m_fSettingUp = true;
    for (int i = 0; i < 3; ++i)
        mTabWidget->setTabEnabled(i, true);
    mButtonBox->button(QDialogButtonBox::Cancel)->hide();

    QuilGlobal &global = QuilGlobal::instance();
    // The connections come before startEnumeratingMedia, as its start signal is what fills the
    // lists.
    connect(&global, &QuilGlobal::mediumEnumStarted, this, &QuilMediaManagerDlg::mediumEnumStarted);
    connect(&global, &QuilGlobal::mediumEnumerated, this, &QuilMediaManagerDlg::mediumEnumerated);
    connect(&global, &QuilGlobal::mediumEnumFinished, this, &QuilMediaManagerDlg::mediumEnumFinished);
    connect(&global, &QuilGlobal::mediumAdded, this, &QuilMediaManagerDlg::mediumAdded);
    connect(&global, &QuilGlobal::mediumUpdated, this, &QuilMediaManagerDlg::mediumUpdated);
    connect(&global, &QuilGlobal::mediumRemoved, this, &QuilMediaManagerDlg::mediumRemoved);

    if (fRefresh && !global.isMediaEnumerationStarted())
        global.startEnumeratingMedia();
    else
    {
        const QuilMediaList &list = global.currentMediaList();
        clearListsForRefill(int(list.size()));
        for (const QuilMedium &medium : list)
        {
            mediumAdded(medium);
            // Media past the NotCreated state count as checked. With ten media of which four are
            // checked, the bar starts at 4 of 10, and mediumEnumerated adds the others as they
            // come.
            if (medium.state() != KMediumState_NotCreated)
                m_pProgressBar->setValue(m_pProgressBar->value() + 1);
        }
        // Without a running enumeration there is no end signal to wait for, so the busy state that
        // clearListsForRefill set is ended here.
        if (!global.isMediaEnumerationStarted())
            finishRefill();
    }
    for (QTreeWidget *pList : {static_cast<QTreeWidget *>(mTwHD), static_cast<QTreeWidget *>(mTwCD),
                               static_cast<QTreeWidget *>(mTwFD)})
        if (pList->selectedItems().isEmpty() && pList->topLevelItemCount())
            selectItem(pList, pList->topLevelItem(0));

    retranslateUi();
    m_fSettingUp = false;
}

void QuilMediaManagerDlg::retranslateUi()
{
    setWindowTitle(tr("Virtual Media Manager"));
    mTwHD->setHeaderLabels({tr("Name"), tr("Virtual Size"), tr("Actual Size")});
    mTwCD->setHeaderLabels({tr("Name"), tr("Size")});
    mTwFD->setHeaderLabels({tr("Name"), tr("Size")});
    m_pTypeLabel->setText(tr("Type:"));
    m_pLocationLabel->setText(tr("Location:"));
    m_pFormatLabel->setText(tr("Format:"));
    m_pDetailsLabel->setText(tr("Storage details:"));
    m_pUsageLabel->setText(tr("Attached to:"));
    mLbCD1->setText(tr("Location:"));
    mLbCD2->setText(tr("Attached to:"));
    mLbFD1->setText(tr("Location:"));
    mLbFD2->setText(tr("Attached to:"));
    mTabWidget->setTabText(0, tr("Hard &Disks"));
    mTabWidget->setTabText(1, tr("&CD/DVD Images"));
    mTabWidget->setTabText(2, tr("&Floppy Images"));

    m_pActionsMenu->setTitle(tr("&Actions"));
    const struct
    {
        QAction *pAction;
        QString strText;
        QKeySequence shortcut;
        QString strStatusTip;
    } actions[] = {
        {m_pNewAction, tr("&New..."), QKeySequence(QKeySequence::New), tr("Create a new virtual hard disk")},
        {m_pAddAction, tr("&Add..."), QKeySequence("Ins"), tr("Add an existing medium")},
        {m_pCopyAction, tr("&Copy..."), QKeySequence("Ctrl+C"), tr("Copy an existing medium")},
        {m_pModifyAction, tr("&Modify..."), QKeySequence("Ctrl+Space"), tr("Modify the attributes of the selected medium")},
        {m_pRemoveAction, tr("R&emove"), QKeySequence(QKeySequence::Delete), tr("Remove the selected medium")},
        {m_pReleaseAction, tr("Re&lease"), QKeySequence("Ctrl+L"),
         tr("Release the selected medium by detaching it from the machines")},
        {m_pRefreshAction, tr("Re&fresh"), QKeySequence(QKeySequence::Refresh), tr("Refresh the media list")},
    };
    for (const auto &action : actions)
    {
        action.pAction->setText(action.strText);
        action.pAction->setShortcut(action.shortcut);
        action.pAction->setStatusTip(action.strStatusTip);
        // "&Copy..." with Ctrl+C gives the tool tip "Copy... (Ctrl+C)". remove() changes the
        // string it is called on, so it works on a copy of the table's text.
        action.pAction->setToolTip(QString(action.strText).remove('&') +
                                   QString(" (%1)").arg(action.shortcut.toString(QKeySequence::PortableText)));
    }

    m_pProgressBar->setText(tr("Checking accessibility"));
    mButtonBox->button(QDialogButtonBox::Ok)->setText(tr("C&lose"));

    /* Every medium text is built in the current language: read them again. */
    if (mTwHD->topLevelItemCount() || mTwCD->topLevelItemCount() || mTwFD->topLevelItemCount())
        QuilGlobal::instance().startEnumeratingMedia();
}

void QuilMediaManagerDlg::closeEvent(QCloseEvent *pEvent)
{
    // The window is deleted some time after it closes; clearing the pointer now lets showModeless
    // make a new window instead of reviving the one about to go.
    s_pInstance = nullptr;
    pEvent->accept();
}

/* Following the global media list. */

void QuilMediaManagerDlg::mediumEnumStarted()
{
    // The flags go back to false together with the icons, since updateTabWarning puts up the
    // warning on a change from false to true.
    m_fHardDisksInaccessible = m_fOpticalInaccessible = m_fFloppiesInaccessible = false;
    mTabWidget->setTabIcon(0, m_hardDiskTabIcon);
    mTabWidget->setTabIcon(1, m_opticalTabIcon);
    mTabWidget->setTabIcon(2, m_floppyTabIcon);
    const QuilMediaList &list = QuilGlobal::instance().currentMediaList();
    // Saves the ids of the current rows before it empties the lists; mediumAdded selects the rows
    // again when their ids come back.
    clearListsForRefill(int(list.size()));
    for (const QuilMedium &medium : list)
        mediumAdded(medium);
    // A list whose former row did not come back starts at its first row.
    for (QTreeWidget *pList : {static_cast<QTreeWidget *>(mTwHD), static_cast<QTreeWidget *>(mTwCD),
                               static_cast<QTreeWidget *>(mTwFD)})
        if (!pList->currentItem() && pList->topLevelItemCount())
            selectItem(pList, pList->topLevelItem(0));
    currentList()->setFocus(Qt::OtherFocusReason);
    processCurrentChanged(currentList()->currentItem());
}

void QuilMediaManagerDlg::mediumEnumerated(const QuilMedium &medium)
{
    mediumUpdated(medium);
    // The count goes up even if mediumUpdated changed no row, as for a host drive: the bar's
    // maximum is the size of the whole global list, host drives included.
    m_pProgressBar->setValue(m_pProgressBar->value() + 1);
}

void QuilMediaManagerDlg::mediumEnumFinished(const QuilMediaList &)
{
    finishRefill();
}

// Undoes what clearListsForRefill set: the fixed size columns, the visible bar, the disabled
// Refresh action and the busy cursor. Another state set there needs its counterpart here.
void QuilMediaManagerDlg::finishRefill()
{
    for (QTreeWidget *pList : {static_cast<QTreeWidget *>(mTwHD), static_cast<QTreeWidget *>(mTwCD),
                               static_cast<QTreeWidget *>(mTwFD)})
        setSizeColumnsFollowContents(pList, true);
    m_pProgressBar->hide();
    m_pRefreshAction->setEnabled(true);
    unsetCursor();
    currentList()->setFocus(Qt::OtherFocusReason);
    // Copy, Modify and Remove are disabled while an enumeration runs, so the action states are
    // worked out once more at its end.
    processCurrentChanged(currentList()->currentItem());
}

void QuilMediaManagerDlg::mediumAdded(const QuilMedium &medium)
{
    // Host drives can be in the global list but get no row here.
    if (medium.isNull() || medium.isHostDrive())
        return;
    QTreeWidget *pList = listForKind(medium.type());
    if (!pList)
        return;
    MediaItem *pItem = medium.type() == QuilDefs::MediumType_HardDisk ? makeHardDiskItem(medium)
                                                                       : new MediaItem(pList, medium, this);
    /* One deferred fit per list however many rows a refill adds: fitting to the contents reads
       every row, so a fit per row would make a refill quadratic. */
    bool &fFitPending = m_afFitPending[medium.type() - 1];
    if (!fFitPending)
    {
        fFitPending = true;
        // The timer is bound to this window: if the window is destroyed first, the lambda does not
        // run, so the captured flag and header are not used after their end.
        QTimer::singleShot(0, this, [&fFitPending, pHeader = pList->header()] {
            fFitPending = false;
            // resizeSections is a protected slot of QHeaderView, so it is called by name.
            QMetaObject::invokeMethod(pHeader, "resizeSections");
        });
    }
    QString &strPending = pendingIdForKind(medium.type());
    // This is the row that was current before the refill. The waiting id is cleared once found, so
    // a later addition does not jump back to it.
    if (!strPending.isNull() && pItem->id() == strPending)
    {
        selectItem(pList, pItem);
        strPending = QString();
    }
    updateTabWarning(pItem, ItemChange::Added);
    // Outside a fill, a medium that arrives was just added, and its row is selected. During a fill
    // the former selection takes precedence.
    if (!m_fSettingUp && !QuilGlobal::instance().isMediaEnumerationStarted())
        selectItem(pList, pItem);
    if (pItem == currentList()->currentItem())
        processCurrentChanged(pItem);
}

MediaItem *QuilMediaManagerDlg::makeHardDiskItem(const QuilMedium &medium)
{
    /* The list links a differencing disk to its parent's item, so the server is not asked again. */
    if (const QuilMedium *pParent = medium.parent())
        if (MediaItem *pParentItem = findItemById(mTwHD, pParent->id()))
            return new MediaItem(pParentItem, medium, this);
    // A base disk, or a child whose parent has no row yet, goes to the top level. It is not moved
    // when the parent's row arrives, so the nesting depends on parents coming first in the list.
    return new MediaItem(mTwHD, medium, this);
}

void QuilMediaManagerDlg::mediumUpdated(const QuilMedium &medium)
{
    if (medium.isNull() || medium.isHostDrive())
        return;
    QTreeWidget *pList = listForKind(medium.type());
    if (!pList)
        return;
    MediaItem *pItem = findItemById(pList, medium.id());
    if (!pItem)
        return;
    pItem->assignMedium(medium);
    updateTabWarning(pItem, ItemChange::Updated);
    // The panes and action states describe the current row of the visible tab; other rows change
    // without touching them.
    if (pItem == currentList()->currentItem())
        processCurrentChanged(pItem);
}

void QuilMediaManagerDlg::mediumRemoved(QuilDefs::MediumType enmType, const QString &strId)
{
    QTreeWidget *pList = listForKind(enmType);
    if (!pList)
        return;
    MediaItem *pItem = findItemById(pList, strId);
    if (!pItem)
        return;
    // This must come before the delete: it reads the row's kind and state and walks the tree the
    // row is in, passing over the row itself.
    updateTabWarning(pItem, ItemChange::Removed);
    {
        // Deleting the current row makes the tree emit currentItemChanged with the vanishing row
        // as the previous one, which processCurrentChanged may try to select again. The blocker
        // keeps that out, and selectItem below brings the panes up to date afterwards.
        const QSignalBlocker blocker(pList);
        delete pItem;
    }
    selectItem(pList, pList->currentItem());
}

// Walks the rows depth first, child disks included, so the cost grows with the number of rows. A
// null id matches nothing, not even a row whose own id is null.
MediaItem *QuilMediaManagerDlg::findItemById(QTreeWidget *pList, const QString &strId) const
{
    if (strId.isNull())
        return nullptr;
    for (QTreeWidgetItemIterator it(pList); *it; ++it)
    {
        MediaItem *pItem = toMediaItem(*it);
        if (!pItem)
            break;
        if (pItem->id() == strId)
            return pItem;
    }
    return nullptr;
}

void QuilMediaManagerDlg::clearListsForRefill(int cTotal)
{
    clearDetailPanes();
    m_pProgressBar->setMaximum(cTotal);
    m_pProgressBar->setValue(0);
    m_pProgressBar->show();
    m_pRefreshAction->setEnabled(false);
    setCursor(QCursor(Qt::BusyCursor));
    for (QuilDefs::MediumType enmKind :
         {QuilDefs::MediumType_HardDisk, QuilDefs::MediumType_DVD, QuilDefs::MediumType_Floppy})
    {
        QString &strPending = pendingIdForKind(enmKind);
        // An id still waiting from an earlier refill is kept. Without this test the row that is
        // current now, perhaps just the first row chosen in its absence, would replace the former
        // choice.
        if (strPending.isNull())
        {
            MediaItem *pCurrent = toMediaItem(listForKind(enmKind)->currentItem());
            strPending = pCurrent ? pCurrent->id() : QString();
        }
    }
    for (QTreeWidget *pList : {static_cast<QTreeWidget *>(mTwHD), static_cast<QTreeWidget *>(mTwCD),
                               static_cast<QTreeWidget *>(mTwFD)})
        setSizeColumnsFollowContents(pList, false);
    {
        const QSignalBlocker blocker(mTwHD);
        mTwHD->clear();
    }
    mTwCD->clear();
    mTwFD->clear();
}

// Column 0 is left out, as its width comes from performTablesAdjustment.
void QuilMediaManagerDlg::setSizeColumnsFollowContents(QTreeWidget *pList, bool fFollow)
{
    /* A column that follows its contents is measured again over the rows after every change of
       a row's text or icon; while a refill and the check of every medium run, that would be once
       per medium. The columns keep their widths meanwhile and fit once when the refill ends. */
    for (int i = 1; i < pList->columnCount(); ++i)
        pList->header()->setSectionResizeMode(i, fFollow ? QHeaderView::ResizeToContents : QHeaderView::Fixed);
}

void QuilMediaManagerDlg::clearDetailPanes()
{
    for (QILabel *pPane : {m_pTypePane, m_pLocationPane, m_pFormatPane, m_pDetailsPane, m_pUsagePane, mIpCD1,
                           mIpCD2, mIpFD1, mIpFD2})
        pPane->clear();
}

// Wraps the text so that it stays on one line. With fCompact it also names the place where the
// text may be shortened: the callers pass "end" for locations and "middle" for usage. An empty
// text becomes "--".
QString QuilMediaManagerDlg::formatDetailText(const QString &strText, bool fCompact, const QString &strElipsis)
{
    const QString strCompactBegin = fCompact ? QString("<compact elipsis=\"%1\">").arg(strElipsis) : QString();
    const QString strCompactEnd = fCompact ? QString("</compact>") : QString();
    const QString strInfo = strText.isEmpty() ? tr("--", "no info") : strText;
    // One arg() call fills the three places in a single pass, so a path that contains "%2" is not
    // taken for a placeholder.
    return QString("<nobr>%1%2%3</nobr>").arg(strCompactBegin, strInfo, strCompactEnd);
}

void QuilMediaManagerDlg::updateTabWarning(MediaItem *pItem, ItemChange enmChange)
{
    bool *pfFlag = nullptr;
    const QIcon *pNormal = nullptr;
    int iTab = -1;
    switch (pItem->kind())
    {
        case QuilDefs::MediumType_HardDisk: pfFlag = &m_fHardDisksInaccessible; pNormal = &m_hardDiskTabIcon; iTab = 0; break;
        case QuilDefs::MediumType_DVD: pfFlag = &m_fOpticalInaccessible; pNormal = &m_opticalTabIcon; iTab = 1; break;
        case QuilDefs::MediumType_Floppy: pfFlag = &m_fFloppiesInaccessible; pNormal = &m_floppyTabIcon; iTab = 2; break;
        default: return;
    }
    const bool fInaccessible = pItem->state() == KMediumState_Inaccessible;
    if (enmChange == ItemChange::Updated)
    {
        // An update matters only when it disagrees with the tab's flag. An inaccessible row under
        // a false flag works like an addition; an accessible row under a true flag works like a
        // removal, since other rows may still be inaccessible.
        if (*pfFlag == fInaccessible)
            return;
        enmChange = fInaccessible ? ItemChange::Added : ItemChange::Removed;
    }
    if (enmChange == ItemChange::Added)
    {
        if (!*pfFlag && fInaccessible)
        {
            *pfFlag = true;
            mTabWidget->setTabIcon(iTab, QIcon(QuilGlobal::instance().warningIcon()));
        }
        return;
    }
    *pfFlag = false;
    // If one of two inaccessible disks recovers, the walk passes over it, finds the other, and the
    // warning stays. With none left, the normal icon returns.
    for (QTreeWidgetItemIterator it(pItem->treeWidget()); *it; ++it)
    {
        MediaItem *pOther = toMediaItem(*it);
        if (pOther && pOther != pItem && pOther->state() == KMediumState_Inaccessible)
        {
            *pfFlag = true;
            break;
        }
    }
    mTabWidget->setTabIcon(iTab, *pfFlag ? QIcon(QuilGlobal::instance().warningIcon()) : *pNormal);
}

void QuilMediaManagerDlg::selectItem(QTreeWidget *pList, QTreeWidgetItem *pItem)
{
    if (pList && pItem)
    {
        pItem->setSelected(true);
        pList->setCurrentItem(pItem);
        pList->scrollToItem(pItem, QAbstractItemView::EnsureVisible);
    }
    else
    {
        // Without a row to select, the current row of the visible tab is taken, which may itself
        // be null.
        currentList()->setFocus(Qt::OtherFocusReason);
        pItem = currentList()->currentItem();
    }
    // setCurrentItem emits currentItemChanged just when the current row changes. This direct call
    // updates the panes and actions also when the row was current already.
    processCurrentChanged(pItem);
}

/* Selection. */

void QuilMediaManagerDlg::processCurrentChanged(int)
{
    // The index is not needed, because currentList reads the tab widget. The keyboard focus moves
    // to the list of the new tab.
    currentList()->setFocus(Qt::OtherFocusReason);
    processCurrentChanged(currentList()->currentItem());
}

void QuilMediaManagerDlg::processCurrentChanged(QTreeWidgetItem *pItem, QTreeWidgetItem *pPrevItem)
{
    MediaItem *pMediaItem = toMediaItem(pItem);
    if (pMediaItem)
    {
        setFileForProxyIcon(pMediaItem->location());
        pMediaItem->treeWidget()->scrollToItem(pMediaItem, QAbstractItemView::EnsureVisible);
    }
    else if (pPrevItem)
    {
        // The tree has lost its current row, so the former one is selected again. The direct call
        // that ends selectItem passes no previous row and so does not enter this branch.
        selectItem(currentList(), toMediaItem(pPrevItem));
        return;
    }

    const bool fEnumerating = QuilGlobal::instance().isMediaEnumerationStarted();
    const bool fHardDiskTab = currentKind() == QuilDefs::MediumType_HardDisk;
    // A differencing disk has a parent medium and gets neither Copy nor Modify; the same holds for
    // a base disk while an enumeration runs.
    const bool fBaseDisk = fHardDiskTab && !fEnumerating && pMediaItem && !pMediaItem->hasParentMedium();
    m_pNewAction->setEnabled(fHardDiskTab);
    m_pAddAction->setEnabled(true);
    m_pCopyAction->setEnabled(fBaseDisk);
    m_pModifyAction->setEnabled(fBaseDisk);
    // Remove asks for a null usage and Release for one that is not null, so a row has at most one
    // of the two actions enabled.
    m_pRemoveAction->setEnabled(!fEnumerating && pMediaItem && pMediaItem->usage().isNull());
    // The machines are asked last, after the cheaper tests have passed, because
    // machinesAllowRelease makes API calls for each machine. Unlike Copy, Modify and Remove,
    // Release is not held back by a running enumeration.
    m_pReleaseAction->setEnabled(pMediaItem && !pMediaItem->usage().isNull() && !pMediaItem->isUsedInSnapshots()
                                 && machinesAllowRelease(pMediaItem->medium()));

    if (pMediaItem)
    {
        // The text for an unused medium is short and carries its own markup, so it is not
        // compacted.
        const QString strUsage = pMediaItem->usage().isNull()
                                     ? formatDetailText(tr("<i>Not&nbsp;Attached</i>"), false, "middle")
                                     : formatDetailText(pMediaItem->usage(), true, "middle");
        QTreeWidget *pList = pMediaItem->treeWidget();
        if (pList == mTwHD)
        {
            m_pTypePane->setText(pMediaItem->type());
            m_pLocationPane->setText(formatDetailText(pMediaItem->location(), true, "end"));
            m_pFormatPane->setText(pMediaItem->format());
            m_pDetailsPane->setText(pMediaItem->details());
            m_pUsagePane->setText(strUsage);
        }
        else if (pList == mTwCD)
        {
            mIpCD1->setText(formatDetailText(pMediaItem->location(), true, "end"));
            mIpCD2->setText(strUsage);
        }
        else if (pList == mTwFD)
        {
            mIpFD1->setText(formatDetailText(pMediaItem->location(), true, "end"));
            mIpFD2->setText(strUsage);
        }
    }
    else
        clearDetailPanes();
    for (QFrame *pContainer : {mHDContainer, mCDContainer, mFDContainer})
        pContainer->setEnabled(pMediaItem != nullptr);
}

void QuilMediaManagerDlg::processDoubleClick(QTreeWidgetItem *, int)
{
    if (currentKind() == QuilDefs::MediumType_HardDisk)
        doModifyMedium();
}

void QuilMediaManagerDlg::showContextMenu(const QPoint &pos)
{
    QTreeWidget *pList = currentList();
    QTreeWidgetItem *pItem = pList->itemAt(pos);
    if (!pItem)
        return;
    // The row under the pointer is selected first, as the menu's actions work on the current row
    // and take their enabled state from it.
    selectItem(pList, pItem);
    m_pContextMenu->exec(pList->viewport()->mapToGlobal(pos));
}

void QuilMediaManagerDlg::machineStateChanged(const QString &, KMachineState enmState)
{
    // The states listed here start a new enumeration, which reads the media again; other states
    // leave the rows as they are.
    switch (enmState)
    {
        case KMachineState_PoweredOff:
        case KMachineState_Saved:
        case KMachineState_Teleported:
        case KMachineState_Aborted:
        case KMachineState_Starting:
        case KMachineState_Restoring:
        case KMachineState_TeleportingIn:
            QuilGlobal::instance().startEnumeratingMedia();
            break;
        default:
            break;
    }
}

void QuilMediaManagerDlg::makeRequestForAdjustTable()
{
    // The delay lets the resize that sent the signal finish before the widths are read. Further
    // requests queued meanwhile find the width right and change nothing.
    QTimer::singleShot(0, this, &QuilMediaManagerDlg::performTablesAdjustment);
}

void QuilMediaManagerDlg::performTablesAdjustment()
{
    for (QTreeWidget *pList : {static_cast<QTreeWidget *>(mTwHD), static_cast<QTreeWidget *>(mTwCD),
                               static_cast<QTreeWidget *>(mTwFD)})
    {
        int cxOthers = 0;
        for (int i = 1; i < pList->columnCount(); ++i)
            cxOthers += pList->header()->sectionSize(i);
        // In a viewport 600 pixels wide with size columns of 90 and 80, the name column gets 430.
        const int cxName = pList->viewport()->width() - cxOthers;
        // resizeSection emits sectionResized, which queues another adjustment; this comparison
        // ends the circle once the width fits.
        if (pList->header()->sectionSize(0) != cxName)
            pList->header()->resizeSection(0, cxName);
    }
}

/* Drag and drop. */

bool QuilMediaManagerDlg::eventFilter(QObject *pObject, QEvent *pEvent)
{
    if (pObject != mTwHD && pObject != mTwCD && pObject != mTwFD)
        return QIMainDialog::eventFilter(pObject, pEvent);
    auto dropUrls = [](const QMimeData *pData) {
        QList<QUrl> urls = pData->urls();
        urls.removeAll(QUrl());
        return urls;
    };
    switch (int(pEvent->type()))
    {
        case QEvent::DragEnter:
        {
            auto *pDragEvent = static_cast<QDragEnterEvent *>(pEvent);
            if (pDragEvent->mimeData()->hasUrls() && acceptsDroppedUrls(dropUrls(pDragEvent->mimeData())))
            {
                pDragEvent->setDropAction(Qt::LinkAction);
                pDragEvent->acceptProposedAction();
            }
            // The event counts as handled in either case, so the tree's own drag handling does not
            // see it.
            return true;
        }
        case QEvent::Drop:
        {
            auto *pDropEvent = static_cast<QDropEvent *>(pEvent);
            if (pDropEvent->mimeData()->hasUrls())
            {
                // Posted rather than opened here, so that the drop ends before a file that fails
                // to open can bring up a message. The event queue owns the posted event and
                // deletes it.
                QCoreApplication::postEvent(currentList(), new AddVDMUrlsEvent(dropUrls(pDropEvent->mimeData())));
                pDropEvent->acceptProposedAction();
            }
            return true;
        }
        case AddVDMUrlsEvent::s_enmType:
            // The kind of the files is taken from the visible tab. If the tab changed between the
            // drop and this delivery, the files are not opened under the new tab's kind.
            if (pObject == currentList())
            {
                addDroppedUrls(static_cast<AddVDMUrlsEvent *>(pEvent)->urls());
                return true;
            }
            break;
        default:
            break;
    }
    return QIMainDialog::eventFilter(pObject, pEvent);
}

bool QuilMediaManagerDlg::acceptsDroppedUrls(const QList<QUrl> &urls) const
{
    const QuilDefs::MediumType enmKind = currentKind();
    const QList<QPair<QString, QString>> filters =
        enmKind == QuilDefs::MediumType_HardDisk ? QuilGlobal::instance().hardDiskFormatFilters()
                                                 : QList<QPair<QString, QString>>();
    for (const QUrl &url : urls)
    {
        // "Disk.VDI" gives "vdi" here, which the hard disk branch compares as "*.vdi".
        const QString strSuffix = QFileInfo(url.toLocalFile()).suffix().toLower();
        bool fPasses = false;
        switch (enmKind)
        {
            case QuilDefs::MediumType_HardDisk:
                /* The whole pattern text must match: a format listing several extensions matches none. */
                for (const auto &filter : filters)
                    if (QString("*.%1").arg(strSuffix) == filter.second)
                        fPasses = true;
                break;
            case QuilDefs::MediumType_DVD: fPasses = strSuffix == "iso"; break;
            case QuilDefs::MediumType_Floppy: fPasses = strSuffix == "img"; break;
            default: break;
        }
        // One unsuitable file refuses the whole drag, while an empty list passes.
        if (!fPasses)
            return false;
    }
    return true;
}

void QuilMediaManagerDlg::addDroppedUrls(const QList<QUrl> &urls)
{
    // A URL that is no local file gives an empty path, which openAndAddMedium skips.
    for (const QUrl &url : urls)
        openAndAddMedium(url.toLocalFile(), currentKind());
}

/* Helpers. */

QuilDefs::MediumType QuilMediaManagerDlg::currentKind() const
{
    switch (mTabWidget->currentIndex())
    {
        case 0: return QuilDefs::MediumType_HardDisk;
        case 1: return QuilDefs::MediumType_DVD;
        case 2: return QuilDefs::MediumType_Floppy;
        default: return QuilDefs::MediumType_Invalid;
    }
}

QTreeWidget *QuilMediaManagerDlg::currentList() const
{
    QTreeWidget *pList = listForKind(currentKind());
    // Callers use the result without a null test, so an invalid tab index falls back to the hard
    // disk list.
    return pList ? pList : mTwHD;
}

QTreeWidget *QuilMediaManagerDlg::listForKind(QuilDefs::MediumType enmKind) const
{
    switch (enmKind)
    {
        case QuilDefs::MediumType_HardDisk: return mTwHD;
        case QuilDefs::MediumType_DVD: return mTwCD;
        case QuilDefs::MediumType_Floppy: return mTwFD;
        default: return nullptr;
    }
}

// Returns a reference so that callers can both read and replace the id. A null string means that
// no row is waited for; kinds without a list share the hard disks' id.
QString &QuilMediaManagerDlg::pendingIdForKind(QuilDefs::MediumType enmKind)
{
    switch (enmKind)
    {
        case QuilDefs::MediumType_DVD: return m_strPendingOpticalId;
        case QuilDefs::MediumType_Floppy: return m_strPendingFloppyId;
        default: return m_strPendingHardDiskId;
    }
}

MediaItem *QuilMediaManagerDlg::toMediaItem(QTreeWidgetItem *pItem)
{
    // The type number marks rows made by MediaItem's constructors, so the static cast is made for
    // those alone. Null and items of another type give null.
    return pItem && pItem->type() == MediaItem::s_iItemType ? static_cast<MediaItem *>(pItem) : nullptr;
}
