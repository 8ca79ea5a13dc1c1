/*
 * Common part of a virtual machine window for one guest screen: it places the machine view in a
 * grid, keeps the title current, registers the screen with the input handlers and turns a close
 * request into a save, shutdown or power-off. The Qt window is reached through m_pMachineWindow,
 * while session and handlers come from the machine logic. prepareViewContainer has to run before
 * prepareCentralMachineView, and the view has to exist before prepareHandlers. A close event is
 * refused at first; the session is told to end only after a completed save or power-off. Until
 * then the prevent-auto-close flag holds back sltTryClose.
 */
#include <machinewindow/UIMachineWindow.h>

#include <machinewindow/UIInputHandlers.h>
#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineWindowFullscreen.h>
#include <machinewindow/UIMachineWindowNormal.h>
#include <machinewindow/UIMachineWindowScale.h>
#include <machinewindow/UIMachineWindowSeamless.h>
#include <machinewindow/UIVMCloseDialog.h>

#include <globals/QuilGlobal.h>
#include <globals/extra-data-keys.h>
#include <messages/QuilProblemReporter.h>
#include <vmwindow/UIMachineView.h>
#include <vmwindow/UISession.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QRadioButton>
#include <QTimer>

namespace {
// States in which closeEvent has nothing to pause and therefore nothing to resume. Stuck counts
// among them, so no pause is attempted on such a machine.
bool isPausedState(KMachineState enmState)
{
    return enmState == KMachineState_Paused || enmState == KMachineState_TeleportingPausedVM ||
           enmState == KMachineState_Stuck;
}
} // namespace

// Picks the subclass for the visual state. The window is allocated here and goes back through
// destroy().
UIMachineWindow *UIMachineWindow::create(UIMachineLogic *pLogic, UIVisualStateType enmType, ulong uScreenId)
{
    switch (enmType)
    {
        case UIVisualStateType_Normal: return new UIMachineWindowNormal(pLogic, uScreenId);
        case UIVisualStateType_Fullscreen: return new UIMachineWindowFullscreen(pLogic, uScreenId);
        case UIVisualStateType_Seamless: return new UIMachineWindowSeamless(pLogic, uScreenId);
        case UIVisualStateType_Scale: return new UIMachineWindowScale(pLogic, uScreenId);
    }
    // Reached only by a value outside the four modes, so a caller has to be ready for null.
    return nullptr;
}

void UIMachineWindow::destroy(UIMachineWindow *pWindow)
{
    delete pWindow;
}

UIMachineWindow::UIMachineWindow(UIMachineLogic *pLogic, ulong uScreenId) : m_pMachineLogic(pLogic), m_uScreenId(uScreenId)
{
}

// Each turn asks Qt again for the active widget, a modal one before a popup, so stacked dialogs
// are taken down one after another.
UIMachineWindow::~UIMachineWindow()
{
    /* Whatever dialog or menu is still open goes with the window. */
    while (QWidget *pWidget = QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                                : QApplication::activePopupWidget())
    {
        // Detached first, so that the widget is not deleted as a child of the window while its own
        // exec() may still be on the stack.
        pWidget->setParent(nullptr);
        pWidget->close();
        // Deletion waits for the event loop, which lets a nested exec() return into a living
        // object.
        pWidget->deleteLater();
        /* A widget that stays active after its close cannot be helped here. */
        if (pWidget == QApplication::activeModalWidget() || pWidget == QApplication::activePopupWidget())
            break;
    }
}

UISession *UIMachineWindow::machineSession() const
{
    return m_pMachineLogic->uisession();
}

CSession &UIMachineWindow::session() const
{
    return m_pMachineLogic->session();
}

void UIMachineWindow::setMask(const QRegion &region)
{
    m_pMachineWindow->setMask(region);
}

// Closes one modal or popup widget per pass and queues itself again; two stacked dialogs thus take
// three passes, the last of which closes the window.
void UIMachineWindow::sltTryClose()
{
    if (m_pMachineLogic->isPreventAutoClose())
        return;
    QWidget *pWidget = QApplication::activeModalWidget();
    if (!pWidget)
        pWidget = QApplication::activePopupWidget();
    if (pWidget)
    {
        pWidget->close();
        // Queued, so that the loop of the widget just closed can end before the next look. The
        // slot is found by name at run time, so renaming it would not fail the build.
        QMetaObject::invokeMethod(m_pMachineWindow, "sltTryClose", Qt::QueuedConnection);
        return;
    }
    m_pMachineWindow->close();
}

// The prefix has to be set before the refresh that reads it. In the finished title it stands after
// the machine name and state, not in front.
void UIMachineWindow::retranslateUi()
{
    m_strWindowTitlePrefix = QStringLiteral("Zelt");
    refreshAppearance(UIWindowElement_WindowTitle);
}

void UIMachineWindow::prepareWindowIcon()
{
    QString const strTypeId = session().GetMachine().GetOSTypeId();
    m_pMachineWindow->setWindowIcon(QIcon(QuilGlobal::instance().vmGuestOSTypeIcon(strTypeId)));
}

void UIMachineWindow::connectSessionSignals()
{
    // A string-based connection: both signatures are resolved at run time, and the receiver is the
    // Qt window, which must already be set and must declare the slot.
    QObject::connect(machineSession(), SIGNAL(sigMachineStateChange()), m_pMachineWindow,
                     SLOT(sltMachineStateChanged()));
}

// Ownership goes down a chain: the window takes the central widget, which takes the grid, and the
// view becomes a child of that widget when it is added.
QWidget *UIMachineWindow::prepareCentralMachineView(QMainWindow *pWindow, Qt::Alignment alignment)
{
    CMachine const machine = session().GetMachine();
    // Needs both the machine's own setting and support on the host.
    bool const fAccelerate2DVideo = machine.GetAccelerate2DVideoEnabled() && QuilGlobal::isAcceleration2DVideoAvailable();
    auto *pCentral = new QWidget(pWindow);
    pWindow->setCentralWidget(pCentral);
    pCentral->setLayout(m_pMachineViewContainer);
    m_pMachineView = UIMachineView::create(this, m_uScreenId, m_pMachineLogic->visualStateType(), fAccelerate2DVideo);
    // Without a view the central widget still stands, holding only the spacers.
    if (m_pMachineView)
        m_pMachineViewContainer->addWidget(m_pMachineView, 1, 1, alignment);
    return pCentral;
}

// The pointer is cleared, so a second call does nothing. The mouse handler keeps its own entries
// for the view and viewport until cleanupHandlers removes them.
void UIMachineWindow::cleanupMachineView()
{
    if (m_pMachineView)
    {
        UIMachineView::destroy(m_pMachineView);
        m_pMachineView = nullptr;
    }
}

// Builds a 3 by 3 grid with cell (1,1) left free for the view. The grid has no parent until
// prepareCentralMachineView gives it to the central widget.
void UIMachineWindow::prepareViewContainer()
{
    m_pMachineViewContainer = new QGridLayout;
    m_pMachineViewContainer->setContentsMargins(0, 0, 0, 0);
    m_pMachineViewContainer->setSpacing(0);
    // The spacers start at zero size and grow in one direction only: these two take spare height,
    // the left and right ones spare width.
    m_pTopSpacer = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_pBottomSpacer = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_pLeftSpacer = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_pRightSpacer = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_pMachineViewContainer->addItem(m_pTopSpacer, 0, 1);
    m_pMachineViewContainer->addItem(m_pBottomSpacer, 2, 1);
    m_pMachineViewContainer->addItem(m_pLeftSpacer, 1, 0);
    m_pMachineViewContainer->addItem(m_pRightSpacer, 1, 2);
}

// The mouse handler reads machineView() during registration and skips the view and viewport when
// it is null, so the view must be made first. Either handler may be absent.
void UIMachineWindow::prepareHandlers()
{
    if (UIKeyboardHandler *pKeyboard = m_pMachineLogic->keyboardHandler())
        pKeyboard->registerScreen(m_uScreenId, this);
    if (UIMouseHandler *pMouse = m_pMachineLogic->mouseHandler())
        pMouse->registerScreen(m_uScreenId, this);
}

// Undone in reverse order. Unregistering from the mouse handler also releases the pointer if this
// screen holds the capture.
void UIMachineWindow::cleanupHandlers()
{
    if (UIMouseHandler *pMouse = m_pMachineLogic->mouseHandler())
        pMouse->unregisterScreen(m_uScreenId);
    if (UIKeyboardHandler *pKeyboard = m_pMachineLogic->keyboardHandler())
        pKeyboard->unregisterScreen(m_uScreenId);
}

// The argument is a bit mask, of which only the title bit matters here. A full title reads "vm1
// (snap1) [Running] - Zelt : 2" for screen id 1 of a machine with several monitors.
void UIMachineWindow::refreshAppearance(int iElement)
{
    if (!(iElement & UIWindowElement_WindowTitle))
        return;
    CMachine const machine = session().GetMachine();
    QString strMachine = machine.GetName();
    if (machine.GetSnapshotCount() > 0)
        strMachine += QStringLiteral(" (%1)").arg(machine.GetCurrentSnapshot().GetName());
    /* A machine powered off because its server has gone keeps its name in the title. */
    if (machine.succeeded() || m_strTitleMachine.isNull())
        m_strTitleMachine = strMachine;
    QString strTitle = m_strTitleMachine;
    KMachineState const enmState = machineSession()->machineState();
    // A null state adds no bracket at all.
    if (enmState != KMachineState_Null)
        strTitle += QStringLiteral(" [%1]").arg(QuilGlobal::instance().toString(enmState));
    strTitle += QStringLiteral(" - ") + m_strWindowTitlePrefix;
    // Screen ids count from 0 and the title from 1; a machine with one monitor gets no number.
    if (machine.GetMonitorCount() > 1)
        strTitle += QStringLiteral(" : %1").arg(m_uScreenId + 1);
    m_pMachineWindow->setWindowTitle(strTitle);
}

void UIMachineWindow::sltMachineStateChanged()
{
    refreshAppearance(UIWindowElement_WindowTitle);
}

// Runs in stages: check the state, build the dialog from the restrictions and the last choice,
// pause the machine, ask, act, store the choice, then resume or end the session.
void UIMachineWindow::closeEvent(QCloseEvent *pEvent)
{
    // Refused before anything else, so that every early return leaves the window open. Ending it
    // is left to the session slot queued at the bottom.
    pEvent->ignore();
    KMachineState const enmState = machineSession()->machineState();
    switch (enmState)
    {
        case KMachineState_Running:
        case KMachineState_Paused:
        case KMachineState_Stuck:
        case KMachineState_Teleporting:
        case KMachineState_LiveSnapshotting:
        case KMachineState_TeleportingPausedVM:
            break;
        // In the other states there is no running or paused machine to ask about.
        default:
            return;
    }

    CMachine machine = session().GetMachine();
    CConsole console = session().GetConsole();
    QuilProblemReporter &reporter = QuilProblemReporter::instance();

    /* Restrictions are compared without regard to case; the stored choice with its case. */
    QStringList const restricted = machine.GetExtraData(QuilDefs::GUI_RestrictedCloseActions).split(',');
    auto isRestricted = [&restricted](const char *pszName) {
        return restricted.contains(QLatin1String(pszName), Qt::CaseInsensitive);
    };
    // With "savestate,poweroff" stored, Save and Power off are hidden and only Shutdown remains.
    // An empty value splits into one empty entry, which matches none of the names.
    bool const fNoSave = isRestricted("SaveState");
    bool const fNoShutdown = isRestricted("Shutdown");
    bool const fNoPowerOff = isRestricted("PowerOff");
    // Restoring a snapshot follows a power-off, so forbidding the power-off forbids it too.
    bool const fRestoreAllowed = !fNoPowerOff && !isRestricted("Restore");
    bool const fACPI = console.GetGuestEnteredACPIMode();
    ULONG const cSnapshots = machine.GetSnapshotCount();

    // A guarded pointer, because the dialog is a child of the window and can be destroyed while
    // exec() runs.
    QPointer<UIVMCloseDialog> pDialog = new UIVMCloseDialog(m_pMachineWindow);
    pDialog->pmIcon->setPixmap(QuilGlobal::instance().vmGuestOSTypeIcon(machine.GetOSTypeId()));
    pDialog->mTxSave->setVisible(!fNoSave);
    pDialog->mRbSave->setVisible(!fNoSave);
    pDialog->mRbSave->setEnabled(enmState != KMachineState_Stuck);
    pDialog->mTxShutdown->setVisible(!fNoShutdown);
    pDialog->mRbShutdown->setVisible(!fNoShutdown);
    // The power button is of use only to a guest that has entered ACPI mode.
    pDialog->mRbShutdown->setEnabled(fACPI && enmState != KMachineState_Stuck);
    pDialog->mTxPowerOff->setVisible(!fNoPowerOff);
    pDialog->mRbPowerOff->setVisible(!fNoPowerOff);
    pDialog->mCbDiscardCurState->setVisible(fRestoreAllowed && cSnapshots > 0);
    CSnapshot const snapshot = machine.GetCurrentSnapshot();
    if (snapshot.hasInterface())
        pDialog->setSnapshotName(snapshot.GetName());

    QStringList const lastAction = machine.GetExtraData(QuilDefs::GUI_LastCloseAction).split(',');
    QString const strLast = lastAction.value(0);
    // The stored action wins if it is permitted and, for shutdown, possible. Otherwise the order
    // is shutdown, power off, save: a stored "shutdown" without ACPI ends at power off when that
    // is allowed.
    QRadioButton *pChoice = nullptr;
    if (strLast == QLatin1String("save") && !fNoSave)
        pChoice = pDialog->mRbSave;
    else if (strLast == QLatin1String("shutdown") && !fNoShutdown && fACPI)
        pChoice = pDialog->mRbShutdown;
    else if (strLast == QLatin1String("powerOff") && !fNoPowerOff)
    {
        pChoice = pDialog->mRbPowerOff;
        if (fRestoreAllowed)
            pDialog->mCbDiscardCurState->setChecked(lastAction.size() > 1 &&
                                                   lastAction.at(1) == QLatin1String("discardCurState"));
    }
    else if (!fNoShutdown && fACPI)
        pChoice = pDialog->mRbShutdown;
    else if (!fNoPowerOff)
        pChoice = pDialog->mRbPowerOff;
    else if (!fNoSave)
        pChoice = pDialog->mRbSave;
    // Nothing can be offered, for example with save and power off restricted and a guest without
    // ACPI, so the request is dropped before the machine is paused.
    if (!pChoice)
    {
        delete pDialog;
        return;
    }
    pChoice->setChecked(true);
    pChoice->setFocus();

    // Remembers whether the pause belongs to the user or to this flow; only the latter is lifted
    // at the end.
    bool fWasPaused = isPausedState(enmState);
    if (!fWasPaused && !machineSession()->setPause(true))
    {
        delete pDialog;
        return;
    }

    /* Every way out below clears the flag again. */
    m_pMachineLogic->setPreventAutoClose(true);
    // After exec() this tells whether the object still exists; when it is null no member may be
    // touched.
    QPointer<QWidget> const pSelf = m_pMachineWindow;
    int const iResult = pDialog->exec();
    /* The window itself went while the dialog ran: the VM window is ending. */
    if (!pSelf)
        return;
    if (!pDialog)
    {
        /* The dialog went while it ran (its window closed): nothing was chosen. */
        m_pMachineLogic->setPreventAutoClose(false);
        return;
    }
    bool const fSave = pDialog->mRbSave->isChecked();
    bool const fShutdown = pDialog->mRbShutdown->isChecked();
    bool const fPowerOff = pDialog->mRbPowerOff->isChecked();
    // The dialog is hidden once exec() returns, so isVisible() would be false. isVisibleTo() tells
    // whether the box was offered within the dialog.
    bool const fRestore = pDialog->mCbDiscardCurState->isChecked() && pDialog->mCbDiscardCurState->isVisibleTo(pDialog);
    bool const fDiscardChecked = pDialog->mCbDiscardCurState->isChecked();
    delete pDialog;

    // fSuccess means the action went through, fCloseSession that the session has to end as well. A
    // shutdown sets only the first, as the guest still has to act on the button.
    bool fSuccess = false;
    bool fCloseSession = false;
    QString const strName = machine.GetName();
    if (iResult == QDialog::Accepted)
    {
        if (fSave)
        {
            CProgress progress = console.SaveState();
            if (!console.succeeded())
                reporter.cannotSaveMachineState(console);
            else
            {
                reporter.showModalProgressDialog(progress, strName, QStringLiteral(":/progress_state_save_90px.png"),
                                                 nullptr, true, 2000);
                // The call succeeding only means that the operation started; its outcome is known
                // after the progress has ended.
                if (progress.GetResultCode() != 0)
                    reporter.cannotSaveMachineState(progress);
                else
                    fSuccess = fCloseSession = true;
            }
        }
        else if (fShutdown)
        {
            // The guest has to run again to react to the power button.
            machineSession()->setPause(false);
            fWasPaused = true; /* resumed already */
            console.PowerButton();
            if (console.succeeded())
                fSuccess = true;
            else
                reporter.cannotSendACPIPowerButton(console);
        }
        else if (fPowerOff)
        {
            CProgress progress = console.PowerDown();
            if (!console.succeeded())
                reporter.cannotStopMachine(console);
            else
            {
                reporter.showModalProgressDialog(progress, strName, QStringLiteral(":/progress_poweroff_90px.png"),
                                                 nullptr, true, 2000);
                if (progress.GetResultCode() != 0)
                    reporter.cannotStopMachine(progress);
                else
                    fSuccess = fCloseSession = true;
            }
            // The restore starts only after a completed power-off. If it fails, the error is
            // reported and the session ends all the same.
            if (fSuccess && fRestore)
            {
                CSnapshot const current = machine.GetCurrentSnapshot();
                QString const strSnapshot = current.GetName();
                CProgress restore = console.RestoreSnapshot(current);
                if (!console.succeeded())
                    reporter.cannotRestoreSnapshot(console, strSnapshot);
                else
                {
                    reporter.showModalProgressDialog(restore, strName,
                                                     QStringLiteral(":/progress_snapshot_discard_90px.png"), nullptr,
                                                     true, 2000);
                    if (restore.GetResultCode() != 0)
                        reporter.cannotRestoreSnapshot(restore, strSnapshot);
                }
            }
        }
        if (fSuccess)
        {
            QString strAction;
            if (fSave)
                strAction = QStringLiteral("save");
            else if (fShutdown)
                strAction = QStringLiteral("shutdown");
            else
                /* A forced fallback keeps the stored preference. */
                strAction = strLast == QLatin1String("shutdown") && !fACPI ? QStringLiteral("shutdown")
                                                                            : QStringLiteral("powerOff");
            // Added to whichever action was stored, as in "powerOff,discardCurState"; on reading,
            // only the power-off branch looks at it.
            if (fDiscardChecked)
                strAction += QStringLiteral(",discardCurState");
            machine.SetExtraData(QuilDefs::GUI_LastCloseAction, strAction);
        }
    }
    /* A save that failed (refused at its start, or its files not written) leaves the machine
     * where the flow found it: the console is Paused again by then, and what the flow paused
     * runs on. */
    bool const fSaveFailed = iResult == QDialog::Accepted && fSave && !fSuccess;
    KMachineState const enmNow = fSaveFailed ? console.GetState() : machineSession()->machineState();
    // Cancelling from Running finds the machine Paused by this flow and resumes it; one that was
    // paused beforehand stays paused.
    if ((iResult != QDialog::Accepted || fSuccess || fSaveFailed) && !fCloseSession && !fWasPaused &&
        enmNow == KMachineState_Paused)
        machineSession()->setPause(false);

    m_pMachineLogic->setPreventAutoClose(false);
    // Queued, so that this handler has returned before the session starts to close.
    if (fCloseSession)
        QMetaObject::invokeMethod(machineSession(), "sltCloseVirtualSession", Qt::QueuedConnection);
}

void UIMachineWindow::moveDebuggerWindows()
{
    // Limited to the first screen, so that several windows do not each move the debugger.
    if (m_uScreenId == 0 && m_pMachineLogic)
        m_pMachineLogic->dbgAdjustRelativePos();
}
