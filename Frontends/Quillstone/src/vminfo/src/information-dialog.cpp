// The session information dialog: the registry of open dialogs, the form, the Details tab and
// the remembered geometry. The Runtime tab's report lives in runtime-statistics.cpp.
#include <vminfo/QRichTextEdit.h>
#include <vminfo/QuilVMInformationDlg.h>

#include <machinewindow/UIMachineWindow.h>

#include <globals/QuilGlobal.h>
#include <globals/UIIconPool.h>
#include <vmwindow/UIFrameBuffer.h>
#include <vmwindow/UIFrameBufferEvents.h>
#include <vmwindow/UIMachineView.h>
#include <vmwindow/UISession.h>
#include <widgets/QIDialogButtonBox.h>
#include <widgets/QITabWidget.h>

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

// Shows session information dialogs, keeping at most one per machine name in this map, and
// remembers their geometry in the machine's extra data. createInformationDlg finds or builds a
// dialog; construction runs setupUi for the widgets, then prepare, which connects the signals,
// fills both tabs and reads the stored size. The first showEvent applies that size, resizeEvent
// and event then track changes, and the destructor writes the result back and drops the map entry.
// The report is refreshed by a timer and by the machine view, whose resizes are followed in two
// steps by followGuestResize and eventFilter.
QMap<QString, QuilVMInformationDlg *> QuilVMInformationDlg::sDialogsByMachine;

namespace {

// Read in prepare and written in the destructor, so both must agree on the format: width, height
// and "max" or "normal", as in "520,430,normal".
const char *const s_pszStateKey = "GUI/InfoDlgState";

} // namespace

void QuilVMInformationDlg::createInformationDlg(UIMachineWindow *window)
{
    const QString strName = window->session().GetMachine().GetName();
    if (!sDialogsByMachine.contains(strName))
    {
        auto *pDialog = new QuilVMInformationDlg(window, Qt::Window);
        // The dialog has no parent to delete it. Closing must destroy it, because the destructor
        // is what saves the geometry and removes the map entry.
        pDialog->setAttribute(Qt::WA_DeleteOnClose);
        sDialogsByMachine.insert(strName, pDialog);
        /* Its first show applies the remembered size; then it is centred over the machine window. */
        pDialog->show();
        if (QWidget *pCenter = window->machineWindow())
            QuilGlobal::centerWindow(pDialog, pCenter, false);
    }
    QuilVMInformationDlg *pDialog = sDialogsByMachine.value(strName);
    pDialog->show();
    pDialog->raise();
    // Clears the minimized bit alone, so a dialog that was maximized before it was minimized comes
    // back maximized.
    pDialog->setWindowState(pDialog->windowState() & ~Qt::WindowMinimized);
    pDialog->activateWindow();
}

QuilVMInformationDlg::QuilVMInformationDlg(UIMachineWindow *window, Qt::WindowFlags flags)
    : QIWithRetranslateUI2<QIMainDialog>(nullptr, flags)
    , mConsoleSession(window->session())
{
    // Must come first: the slots connected below write into the text widgets created here.
    setupUi();
    connect(window->machineSession(), &UISession::sigMediumChange, this, &QuilVMInformationDlg::updateDetails);
    connect(window->machineSession(), &UISession::sigSharedFolderChange, this, &QuilVMInformationDlg::updateDetails);
    if (UIMachineView *pView = window->machineView())
    {
        mView = pView;
        // Connected before followGuestResize, and slots run in connection order. The report is
        // thus already redrawn with the console's current answer when followGuestResize compares
        // sizes, and it waits only if that answer was still the old one.
        connect(pView, &UIMachineView::resizeHintDone, this, &QuilVMInformationDlg::processStatistics);
        connect(pView, &UIMachineView::resizeHintDone, this, &QuilVMInformationDlg::followGuestResize);
        pView->installEventFilter(this);
    }
    prepare();
}

bool QuilVMInformationDlg::isGuestSizeReported() const
{
    // With no view or frame buffer there is nothing to compare, so the size counts as reported and
    // nobody waits for it.
    const UIFrameBuffer *pFrameBuffer = mView ? mView->frameBuffer() : nullptr;
    if (!pFrameBuffer)
        return true;
    ULONG uWidth = 0, uHeight = 0, uBpp = 0;
    mConsoleSession.GetConsole().GetDisplay().GetScreenResolution(0, uWidth, uHeight, uBpp);
    return uWidth == pFrameBuffer->frameWidth() && uHeight == pFrameBuffer->frameHeight();
}

void QuilVMInformationDlg::followGuestResize()
{
    /* The view has taken the new size and told the console, which takes it into its display data
       with its next refresh; its first picture update of the new size comes after that. */
    mGuestResizePending = false;
    const UIFrameBuffer *pFrameBuffer = mView ? mView->frameBuffer() : nullptr;
    // mShownWidth and mShownHeight hold what the report last printed. After a change from 800x600
    // to 640x480, a report still showing 800x600 gets past this check; one already showing 640x480
    // needs no more work.
    if (!pFrameBuffer || (pFrameBuffer->frameWidth() == mShownWidth && pFrameBuffer->frameHeight() == mShownHeight))
        return;
    if (isGuestSizeReported())
        processStatistics();
    else
        mGuestResizePending = true;
}

bool QuilVMInformationDlg::eventFilter(QObject *pObject, QEvent *pEvent)
{
    // The pending flag is tested first, so ordinary repaints do not cost a call to the console.
    if (mGuestResizePending && pObject == mView && int(pEvent->type()) == UIEventType_Repaint
        && isGuestSizeReported())
    {
        mGuestResizePending = false;
        processStatistics();
    }
    return QIWithRetranslateUI2<QIMainDialog>::eventFilter(pObject, pEvent);
}

// Works from a session alone: with no view to watch, a guest resize appears at the next timer
// refresh. Such a dialog is not entered in the map.
QuilVMInformationDlg::QuilVMInformationDlg(const CSession &session, Qt::WindowFlags flags)
    : QIWithRetranslateUI2<QIMainDialog>(nullptr, flags)
    , mConsoleSession(session)
{
    setupUi();
    prepare();
}

void QuilVMInformationDlg::setupUi()
{
    mStatisticsTimer = new QTimer(this);
    if (objectName().isEmpty())
        setObjectName("QuilVMInformationDlg");
    // Only a starting size; the first showEvent replaces it with mNormalWidth by mNormalHeight.
    resize(487, 391);
    centralwidget = new QWidget(this);
    centralwidget->setObjectName("centralwidget");
    auto *pLayout = new QVBoxLayout(centralwidget);
    mInfoStack = new QITabWidget(centralwidget);
    mInfoStack->setObjectName("mInfoStack");
    // The text widget is handed back through the pointer reference, which sets the member. The
    // page has no parent until addTab gives it to the tab widget.
    const auto makePage = [](const char *pszPage, const char *pszText, QRichTextEdit *&pText) {
        auto *pPage = new QWidget;
        pPage->setObjectName(pszPage);
        auto *pPageLayout = new QVBoxLayout(pPage);
        pPageLayout->setContentsMargins(0, 0, 0, 0);
        pText = new QRichTextEdit(pPage);
        pText->setObjectName(pszText);
        pText->setFrameShape(QFrame::NoFrame);
        pText->setFrameShadow(QFrame::Plain);
        pText->setReadOnly(true);
        pPageLayout->addWidget(pText);
        return pPage;
    };
    mPage1 = makePage("mPage1", "mDetailsText", mDetailsText);
    mInfoStack->addTab(mPage1, QIcon(":/settings_16px.png"), QString());
    mPage2 = makePage("mPage2", "mStatisticText", mStatisticText);
    mInfoStack->addTab(mPage2, QIcon(":/start_16px.png"), QString());
    pLayout->addWidget(mInfoStack);
    mButtonBox = new QIDialogButtonBox(centralwidget);
    mButtonBox->setObjectName("mButtonBox");
    mButtonBox->setStandardButtons(QDialogButtonBox::Close);
    pLayout->addWidget(mButtonBox);
    setCentralWidget(centralwidget);
    connect(mButtonBox, &QDialogButtonBox::rejected, this, &QWidget::close);
    mInfoStack->setCurrentIndex(0);
}

void QuilVMInformationDlg::prepare()
{
    setWindowIcon(UIIconPool::iconSetFull(QSize(32, 32), QSize(16, 16), ":/session_info_32px.png",
                                          ":/session_info_16px.png"));
    setSizeGripEnabled(true);

    // onPageChanged focuses the page; the proxy passes that on to the text, so the keyboard
    // scrolls it at once.
    mPage1->setFocusProxy(mDetailsText);
    mPage2->setFocusProxy(mStatisticText);
    for (QRichTextEdit *pText : {mDetailsText, mStatisticText})
    {
        pText->viewport()->setAutoFillBackground(false);
        pText->setViewportMargins(5, 5, 5, 5);
    }

    connect(mInfoStack, &QTabWidget::currentChanged, this, &QuilVMInformationDlg::onPageChanged);
    connect(&QuilGlobal::instance(), &QuilGlobal::mediumEnumFinished, this, &QuilVMInformationDlg::updateDetails);
    connect(mStatisticsTimer, &QTimer::timeout, this, &QuilVMInformationDlg::processStatistics);

    // Has to precede processStatistics, since it builds the counter tables whose keys are read
    // there.
    retranslateUi();
    updateDetails();
    processStatistics();
    mStatisticsTimer->start(5000);

    /* Three fields, as the dialog writes them; anything else keeps the default size. */
    const QString strState = mConsoleSession.GetMachine().GetExtraData(s_pszStateKey);
    const QStringList fields = strState.split(',', Qt::KeepEmptyParts);
    if (!strState.isEmpty() && fields.size() >= 3)
    {
        // "700,500,max" gives 700 by 500 and a maximized start, while "x,y" has two fields and is
        // ignored. The values wait here until showEvent.
        mNormalWidth = fields.at(0).toInt();
        mNormalHeight = fields.at(1).toInt();
        mStartMaximized = fields.at(2) == "max";
    }

    // setupUi chose tab 0 before currentChanged was connected; this change does reach
    // onPageChanged, which moves the focus to the Runtime page.
    mInfoStack->setCurrentIndex(1);
}

QuilVMInformationDlg::~QuilVMInformationDlg()
{
    CMachine machine = mConsoleSession.GetMachine();
    // Saves the last unmaximized size, not the current one, so "700,500,max" survives a session
    // spent maximized and the dialog can still return to 700 by 500.
    machine.SetExtraData(s_pszStateKey, QString("%1,%2,%3")
                                            .arg(mNormalWidth)
                                            .arg(mNormalHeight)
                                            .arg(isMaximized() ? "max" : "normal"));
    if (mConsoleSession.hasInterface() && machine.hasInterface())
    {
        const QString strName = machine.GetName();
        // A dialog that was never registered must not remove the entry of another one for the same
        // machine.
        if (sDialogsByMachine.value(strName) == this)
            sDialogsByMachine.remove(strName);
    }
}

void QuilVMInformationDlg::retranslateUi()
{
    setWindowTitle(tr("QuilVMInformationDlg"));
    mInfoStack->setTabText(0, tr("&Details"));
    mInfoStack->setTabText(1, tr("&Runtime"));
    updateDetails();

    if (!mConsoleSession.hasInterface())
        return;
    CMachine machine = mConsoleSession.GetMachine();
    if (!machine.hasInterface())
        return;
    setWindowTitle(tr("%1 - Session Information").arg(machine.GetName()));
    mInfoStack->setTabText(0, tr("&Details"));
    mInfoStack->setTabText(1, tr("&Runtime"));

    // The tables store labels already translated, so they are rebuilt before the report that
    // prints them. Counter values are kept, which lets the report be redrawn without asking the
    // debugger.
    rebuildCounterTables();
    rebuildRuntimeReport();
}

void QuilVMInformationDlg::updateDetails()
{
    mDetailsText->setText(QuilGlobal::instance().detailsReport(mConsoleSession.GetMachine(), false));
}

void QuilVMInformationDlg::onPageChanged(int aIndex)
{
    if (QWidget *pPage = mInfoStack->widget(aIndex))
        pPage->setFocus(Qt::OtherFocusReason);
}

void QuilVMInformationDlg::showEvent(QShowEvent *pEvent)
{
    if (!mGeometryApplied)
    {
        resize(mNormalWidth, mNormalHeight);
        // Maximizing waits for the event loop, after this show is done. mGeometryApplied stays
        // false until then, so resizes on the way are not recorded as the normal size.
        if (mStartMaximized)
            QTimer::singleShot(0, this, &QWidget::showMaximized);
        else
            mGeometryApplied = true;
    }
    QIWithRetranslateUI2<QIMainDialog>::showEvent(pEvent);
}

bool QuilVMInformationDlg::event(QEvent *pEvent)
{
    const bool fResult = QIWithRetranslateUI2<QIMainDialog>::event(pEvent);
    if (pEvent->type() == QEvent::WindowStateChange)
    {
        if (mGeometryApplied)
            mStartMaximized = isMaximized();
        else if (isMaximized() == mStartMaximized)
            mGeometryApplied = true;
    }
    return fResult;
}

void QuilVMInformationDlg::resizeEvent(QResizeEvent *pEvent)
{
    QIWithRetranslateUI2<QIMainDialog>::resizeEvent(pEvent);
    // The maximized size must not overwrite the normal one. geometry() leaves out the window
    // frame, as resize() does, so the size does not grow with each save and restore.
    if (mGeometryApplied && !isMaximized())
    {
        mNormalWidth = geometry().width();
        mNormalHeight = geometry().height();
    }
}
