// The manager window's right-side pane: the switch between details and snapshots.
#include <manager/UIVMDesktop.h>
#include <manager/UIVMItem.h>
#include <manager/desktop/QuilSnapshotsWgt.h>
#include <manager/desktop/UIDetailsPagePrivate.h>
#include <manager/desktop/UIVMPreviewWindow.h>

#include <globals/QuilGlobal.h>
#include <globals/UIIconPool.h>
#include <widgets/UIBar.h>
#include <widgets/UIRoundRectSegmentedButton.h>
#include <widgets/UISpacerWidget.h>

#include <QStackedLayout>
#include <QLabel>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

// Shows one of two pages, details or snapshots, for the selected machine, with a segmented switch
// placed in the given toolbar or in a bar of its own. updateDetails and its text variants pass
// straight to the details page. updateSnapshots instead stores the machine and raises
// m_fSnapshotsToBuild; showSnapshotsOfMachine, called from there and on a page change, hands the
// machine to the snapshots page once that page is needed. releaseMachine clears this pending state
// along with the pages.
UIVMDesktop::UIVMDesktop(QWidget *pToolBar, QAction *pRefreshAction, QWidget *pParent)
    : QIWithRetranslateUI<QWidget>(pParent)
    , m_pSwitch(new UITexturedSegmentedButton(2))
{
    m_pSwitch->setIcon(0, UIIconPool::iconSet(":/settings_16px.png"));
    m_pSwitch->setIcon(1, UIIconPool::iconSet(":/take_snapshot_16px.png", ":/take_snapshot_dis_16px.png"));
    m_pSwitch->animateClick(0);

    auto *pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    if (auto *pBar = qobject_cast<QToolBar *>(pToolBar))
    {
        pBar->addWidget(new UIHorizontalSpacerWidget(this));
        pBar->addWidget(m_pSwitch);
        auto *pGap = new QWidget;
        pGap->setFixedSize(QuilGlobal::instance().isBeta() ? 28 : 10, 1);
        pBar->addWidget(pGap);
    }
    else
    {
        auto *pOwnBar = new UIBar(this);
        pOwnBar->setContentWidget(m_pSwitch);
        pLayout->addWidget(pOwnBar);
    }
    m_pStack = new QStackedLayout;
    pLayout->addLayout(m_pStack);
    m_pDetails = new UIDetailsPagePrivate(this, pRefreshAction);
    /* The manager window comes up with its list before the selected machine's sections are read. */
    m_pDetails->buildSectionsAfterFirstPaint();
    connect(m_pDetails, &UIDetailsPagePrivate::linkClicked, this, &UIVMDesktop::linkClicked);
    // The order of the two addWidget calls matters: the clicked segment's index goes to
    // setCurrentIndex unchanged, and showSnapshotsOfMachine takes index 1 for the snapshots page.
    m_pStack->addWidget(m_pDetails);
    m_pSnapshots = new QuilSnapshotsWgt(this);
    m_pSnapshots->setContentsMargins(0, 5, 5, 5);
    m_pStack->addWidget(m_pSnapshots);
    connect(m_pSwitch, &UIRoundRectSegmentedButton::clicked, m_pStack, &QStackedLayout::setCurrentIndex);
    connect(m_pStack, &QStackedLayout::currentChanged, this, [this] { showSnapshotsOfMachine(); });
    retranslateUi();
}

void UIVMDesktop::retranslateUi()
{
    m_pSwitch->setTitle(0, tr("&Details"));
}

void UIVMDesktop::updateDetails(UIVMItem *pItem, const CMachine &machine)
{
    // Without an item, or with an inaccessible one, the page gets KMachineState_Null instead of a
    // state read from the item.
    m_pDetails->setMachine(machine, pItem && pItem->accessible() ? pItem->machineState() : KMachineState_Null);
}

void UIVMDesktop::updateDetailsText(const QString &strText)
{
    m_pDetails->setText(strText);
}

void UIVMDesktop::updateDetailsErrorText(const QString &strText)
{
    m_pDetails->setErrorText(strText);
}

void UIVMDesktop::updateSnapshots(UIVMItem *pItem, const CMachine &machine)
{
    QString strTitle = tr("&Snapshots");
    if (pItem && pItem->snapshotCount())
        strTitle += QString(" (%1)").arg(pItem->snapshotCount());
    m_pSwitch->setTitle(1, strTitle);
    if (machine.hasInterface())
    {
        m_pSwitch->setEnabled(1, true);
        /* The tree is built when it is first shown, and from then on at once: a window's start
           (and many a window's life) never shows it, and building it asks the server questions. */
        m_snapshotsMachine = machine;
        m_fSnapshotsToBuild = true;
        showSnapshotsOfMachine();
    }
    else
    {
        m_snapshotsMachine = CMachine();
        m_fSnapshotsToBuild = false;
        // The details segment is clicked before the snapshots segment is disabled, so that the
        // pane does not stay on a page the user can no longer choose.
        m_pSwitch->animateClick(0);
        m_pSwitch->setEnabled(1, false);
    }
}

void UIVMDesktop::showSnapshotsOfMachine()
{
    // With machine A and then B selected on the details page, both calls return here and B
    // replaces A; a switch to snapshots then builds the tree for B alone. m_fSnapshotsShown stays
    // set from then on, so selecting C builds at once even with details in front.
    if (!m_fSnapshotsToBuild || (currentPage() != 1 && !m_fSnapshotsShown))
        return;
    m_fSnapshotsToBuild = false;
    m_fSnapshotsShown = true;
    m_pSnapshots->setMachine(m_snapshotsMachine);
}

void UIVMDesktop::releaseMachine()
{
    m_pDetails->setText(QString());
    m_pDetails->preview()->setMachine(CMachine());
    m_snapshotsMachine = CMachine();
    // With the flag left up, a later switch to the snapshots page would build from the empty
    // machine stored above.
    m_fSnapshotsToBuild = false;
    m_pSnapshots->releaseMachine();
}

int UIVMDesktop::currentPage() const
{
    return m_pStack->currentIndex();
}

QString UIVMDesktop::shownText() const
{
    if (m_pDetails->currentWidget() == m_pDetails->textPage())
        return m_pDetails->textPage()->toPlainText();
    // The browser can be absent, and it sits inside a container, so the container is what gets
    // compared with the current widget.
    if (m_pDetails->errorBrowser() && m_pDetails->currentWidget() == m_pDetails->errorBrowser()->parentWidget())
        return m_pDetails->errorBrowser()->toPlainText();
    QString strText;
    // Sections whose content is not a QLabel are skipped. Label text is read as HTML and reduced
    // to plain text, with a newline after each section.
    for (int i = 0; i < UIDetailsPagePrivate::SectionCount; ++i)
        if (auto *pLabel = qobject_cast<QLabel *>(m_pDetails->content(i)))
            strText += QTextDocumentFragment::fromHtml(pLabel->text()).toPlainText() + "\n";
    return strText;
}

bool UIVMDesktop::isRefreshShown() const
{
    return m_pDetails->refreshButton() && m_pDetails->currentWidget() == m_pDetails->refreshButton()->parentWidget();
}
