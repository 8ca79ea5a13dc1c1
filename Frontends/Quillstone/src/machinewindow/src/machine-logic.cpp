#include <machinewindow/UIMachineLogic.h>

#include <dbgstub/DBGGui.h>
#include <machinewindow/UIInputHandlers.h>
#include <machinewindow/UIMachineDialogs.h>
#include <machinewindow/UIMachineMenuTargets.h>
#include <machinewindow/UIMachine.h>
#include <machinewindow/UIMachineLogicFullscreen.h>
#include <machinewindow/UIMachineLogicScale.h>
#include <machinewindow/UIMachineLogicSeamless.h>
#include <machinewindow/UIMachineWindow.h>

#include <globals/QuilGlobal.h>
#include <messages/QuilProblemReporter.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UISession.h>

#include <QActionGroup>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTimer>
#include <QWidget>

UIMachineLogic *UIMachineLogic::create(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool,
                                       UIVisualStateType enmVisualStateType)
{
    switch (enmVisualStateType)
    {
        case UIVisualStateType_Normal: return new UIMachineLogicNormal(pParent, pSession, pActionsPool);
        case UIVisualStateType_Fullscreen: return new UIMachineLogicFullscreen(pParent, pSession, pActionsPool);
        case UIVisualStateType_Seamless: return new UIMachineLogicSeamless(pParent, pSession, pActionsPool);
        case UIVisualStateType_Scale: return new UIMachineLogicScale(pParent, pSession, pActionsPool);
    }
    return nullptr;
}

UIMachineLogic::UIMachineLogic(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool,
                               UIVisualStateType enmVisualStateType)
    : QIWithRetranslateUI3<QObject>(pParent), m_pSession(pSession), m_pActionsPool(pActionsPool),
      m_enmVisualStateType(enmVisualStateType)
{
}

UIMachineLogic::~UIMachineLogic()
{
    if (m_pDbgGui && m_pDbgGuiVT)
        m_pDbgGuiVT->pfnDestroy(m_pDbgGui);
    m_pDbgGui = nullptr;
    m_pDbgGuiVT = nullptr;
}

CSession &UIMachineLogic::session() const
{
    return m_pSession->session();
}

UIMachineWindow *UIMachineLogic::mainMachineWindow() const
{
    return m_fWindowsCreated && !m_machineWindows.isEmpty() ? m_machineWindows.first() : nullptr;
}

UIMachineWindow *UIMachineLogic::defaultMachineWindow() const
{
    if (!m_fWindowsCreated)
        return nullptr;
    for (UIMachineWindow *pWindow : m_machineWindows)
        if (pWindow->machineWindow() && pWindow->machineWindow()->isActiveWindow())
            return pWindow;
    return mainMachineWindow();
}

void UIMachineLogic::prepareSessionConnections()
{
    connect(m_pSession, &UISession::sigMachineStarted, this, &UIMachineLogic::sltCheckRequestedModes);
    connect(m_pSession, &UISession::sigMachineStateChange, this, &UIMachineLogic::sltMachineStateChanged);
    connect(m_pSession, &UISession::sigAdditionsStateChange, this, &UIMachineLogic::sltAdditionsStateChanged);
    connect(m_pSession, &UISession::sigMouseCapabilityChange, this, &UIMachineLogic::sltMouseCapabilityChanged);
    connect(m_pSession, &UISession::sigUSBDeviceStateChange, this, &UIMachineLogic::sltUSBDeviceStateChange);
    connect(m_pSession, &UISession::sigRuntimeError, this, &UIMachineLogic::sltRuntimeError);
}

void UIMachineLogic::prepareActionConnections()
{
    registerMenuTargetTypes();
    UIActionsPool *pPool = m_pActionsPool;
    auto onTriggered = [this, pPool](int iIndex, void (UIMachineLogic::*pfnSlot)()) {
        connect(pPool->action(iIndex), &QAction::triggered, this, pfnSlot);
    };
    auto onToggled = [this, pPool](int iIndex, void (UIMachineLogic::*pfnSlot)(bool)) {
        connect(pPool->action(iIndex), &QAction::toggled, this, pfnSlot);
    };
    auto onAboutToShow = [this, pPool](int iIndex, void (UIMachineLogic::*pfnSlot)()) {
        connect(pPool->action(iIndex)->menu(), &QMenu::aboutToShow, this, pfnSlot);
    };
    /* Machine and View. */
    onTriggered(UIActionIndex_ShowSettingsDialog, QOverload<>::of(&UIMachineLogic::sltOpenVMSettingsDialog));
    onTriggered(UIActionIndex_PerformTakeSnapshot, &UIMachineLogic::sltTakeSnapshot);
    onTriggered(UIActionIndex_ShowInformationDialog, &UIMachineLogic::sltShowInformationDialog);
    onToggled(UIActionIndex_ToggleMouseIntegration, &UIMachineLogic::sltToggleMouseIntegration);
    onTriggered(UIActionIndex_PerformTypeCAD, &UIMachineLogic::sltTypeCAD);
    onToggled(UIActionIndex_TogglePause, &UIMachineLogic::sltPause);
    onTriggered(UIActionIndex_PerformReset, &UIMachineLogic::sltReset);
    onTriggered(UIActionIndex_PerformShutdown, &UIMachineLogic::sltACPIShutdown);
    onTriggered(UIActionIndex_PerformClose, &UIMachineLogic::sltClose);
    onToggled(UIActionIndex_ToggleGuestAutoresize, &UIMachineLogic::sltToggleGuestAutoresize);
    onTriggered(UIActionIndex_PerformWindowAdjust, &UIMachineLogic::sltAdjustWindow);
    /* Devices. */
    onAboutToShow(UIActionIndex_MenuOpticalDevices, &UIMachineLogic::sltPrepareStorageMenu);
    onAboutToShow(UIActionIndex_MenuFloppyDevices, &UIMachineLogic::sltPrepareStorageMenu);
    onAboutToShow(UIActionIndex_MenuUSBDevices, &UIMachineLogic::sltPrepareUSBMenu);
    onTriggered(UIActionIndex_ShowNetworkAdaptersDialog, &UIMachineLogic::sltOpenNetworkAdaptersDialog);
    onTriggered(UIActionIndex_ShowSharedFoldersDialog, &UIMachineLogic::sltOpenSharedFoldersDialog);
    onToggled(UIActionIndex_ToggleQRDEServer, &UIMachineLogic::sltSwitchQrde);
    onTriggered(UIActionIndex_PerformInstallGuestTools, &UIMachineLogic::sltInstallGuestAdditions);
    /* Debug. */
    onAboutToShow(UIActionIndex_MenuDebug, &UIMachineLogic::sltPrepareDebugMenu);
    onTriggered(UIActionIndex_ShowStatistics, &UIMachineLogic::sltShowDebugStatistics);
    onTriggered(UIActionIndex_ShowCommandLine, &UIMachineLogic::sltShowDebugCommandLine);
    onToggled(UIActionIndex_ToggleLogging, &UIMachineLogic::sltLoggingToggled);
}

void UIMachineLogic::prepareActionGroups()
{
    m_pRunningActions = new QActionGroup(this);
    m_pRunningActions->setExclusive(false);
    m_pRunningOrPausedActions = new QActionGroup(this);
    m_pRunningOrPausedActions->setExclusive(false);
    for (int i : {UIActionIndex_PerformTypeCAD, UIActionIndex_PerformReset, UIActionIndex_PerformShutdown,
                  UIActionIndex_ToggleFullscreenMode, UIActionIndex_ToggleSeamlessMode, UIActionIndex_ToggleScaleMode,
                  UIActionIndex_ToggleGuestAutoresize, UIActionIndex_PerformWindowAdjust})
        m_pRunningActions->addAction(m_pActionsPool->action(i));
    for (int i : {UIActionIndex_ShowSettingsDialog, UIActionIndex_PerformTakeSnapshot,
                  UIActionIndex_ShowInformationDialog, UIActionIndex_MenuMouseIntegration,
                  UIActionIndex_ToggleMouseIntegration, UIActionIndex_TogglePause})
        m_pRunningOrPausedActions->addAction(m_pActionsPool->action(i));
    for (int i = UIActionIndex_MenuOpticalDevices; i <= UIActionIndex_PerformInstallGuestTools; ++i)
        m_pRunningOrPausedActions->addAction(m_pActionsPool->action(i));
}

void UIMachineLogic::prepareHandlers()
{
    m_pKeyboardHandler = UIKeyboardHandler::createHandler(this, m_enmVisualStateType);
    m_pMouseHandler = UIMouseHandler::createFor(this, m_enmVisualStateType);
}

void UIMachineLogic::cleanupHandlers()
{
    UIMouseHandler::destroy(m_pMouseHandler);
    m_pMouseHandler = nullptr;
    UIKeyboardHandler::destroyHandler(m_pKeyboardHandler);
    m_pKeyboardHandler = nullptr;
}

void UIMachineLogic::sltMachineStateChanged()
{
    KMachineState const enmState = m_pSession->machineState();
    bool const fRunning = enmState == KMachineState_Running || enmState == KMachineState_Teleporting ||
                          enmState == KMachineState_LiveSnapshotting;
    bool const fPaused = enmState == KMachineState_Paused || enmState == KMachineState_TeleportingPausedVM;
    if (m_pRunningActions)
        m_pRunningActions->setEnabled(fRunning);
    if (m_pRunningOrPausedActions)
        m_pRunningOrPausedActions->setEnabled(fRunning || fPaused);

    QAction *pPause = m_pActionsPool->action(UIActionIndex_TogglePause);
    auto setPauseChecked = [pPause](bool fChecked) {
        if (pPause->isChecked() == fChecked)
            return;
        pPause->blockSignals(true);
        pPause->setChecked(fChecked);
        pPause->blockSignals(false);
    };
    switch (enmState)
    {
        case KMachineState_PoweredOff:
        case KMachineState_Saved:
        case KMachineState_Teleported:
        case KMachineState_Aborted:
            if (!m_fPreventAutoClose)
                QMetaObject::invokeMethod(m_pSession, "sltCloseVirtualSession", Qt::QueuedConnection);
            break;
        case KMachineState_Running:
        case KMachineState_Teleporting:
        case KMachineState_LiveSnapshotting:
            setPauseChecked(false);
            break;
        case KMachineState_Paused:
        case KMachineState_TeleportingPausedVM:
            setPauseChecked(true);
            break;
        case KMachineState_Stuck:
            handleGuruMeditation();
            break;
        default:
            break;
    }
}

void UIMachineLogic::handleGuruMeditation()
{
    /* The views take no further resizes from a stuck guest. */
    m_pSession->setGuestResizeIgnored(true);
    CConsole console = session().GetConsole();
    QString const strLogFolder = console.GetMachine().GetLogFolder();
    CDisplay display = console.GetDisplay();
    ULONG const cMonitors = session().GetMachine().GetMonitorCount();
    for (ULONG i = 0; i < cMonitors; ++i)
    {
        QString const strFile = i == 0 ? strLogFolder + QStringLiteral("/Quil.png")
                                       : QStringLiteral("%1/Quil.%2.png").arg(strLogFolder).arg(i);
        ULONG cx = 0, cy = 0, cBits = 0;
        display.GetScreenResolution(i, cx, cy, cBits);
        if (!display.succeeded() || !cx || !cy)
            continue;
        QImage shot(int(cx), int(cy), QImage::Format_RGB32);
        display.TakeScreenShot(i, shot.bits(), cx, cy);
        /* A failed screenshot writes nothing rather than a black picture. */
        if (display.succeeded())
            shot.save(QFile::decodeName(QFile::encodeName(strFile)), "PNG");
    }
    QuilProblemReporter &reporter = QuilProblemReporter::instance();
    if (reporter.remindAboutGuruMeditation(console, QDir::toNativeSeparators(strLogFolder)))
    {
        console.PowerDown();
        if (!console.succeeded())
            reporter.cannotStopMachine(console);
    }
}

void UIMachineLogic::sltAdditionsStateChanged()
{
    m_pActionsPool->action(UIActionIndex_ToggleGuestAutoresize)->setEnabled(m_pSession->isGuestSupportsGraphics());
    m_pActionsPool->action(UIActionIndex_ToggleSeamlessMode)->setEnabled(m_pSession->isGuestSupportsSeamless());
    sltCheckRequestedModes();
}

void UIMachineLogic::sltCheckRequestedModes()
{
    switch (m_pSession->machineState())
    {
        case KMachineState_Running:
        case KMachineState_Paused:
        case KMachineState_Teleporting:
        case KMachineState_LiveSnapshotting:
        case KMachineState_TeleportingPausedVM:
            break;
        default:
            return;
    }
    /* The root keeps the request, so that it outlives this logic. */
    auto *pRoot = qobject_cast<UIMachine *>(parent() ? parent()->parent() : nullptr);
    if (!pRoot)
        return;
    bool const fRequested = pRoot->isSeamlessModeRequested();
    bool const fSupported = m_pSession->isGuestSupportsSeamless();
    bool const fSeamless = m_enmVisualStateType == UIVisualStateType_Seamless;
    if ((fRequested && fSupported && !fSeamless) || (!fRequested && !fSupported && fSeamless))
    {
        pRoot->setSeamlessModeRequested(!fRequested);
        QAction *pToggle = m_pActionsPool->action(UIActionIndex_ToggleSeamlessMode);
        QTimer::singleShot(0, pToggle, &QAction::trigger);
    }
}

void UIMachineLogic::sltMouseCapabilityChanged()
{
    QAction *pIntegration = m_pActionsPool->action(UIActionIndex_ToggleMouseIntegration);
    pIntegration->setEnabled(m_pSession->isMouseSupportsAbsolute() && m_pSession->isMouseSupportsRelative() &&
                             !m_pSession->isHostCursorNeeded());
    if (m_pSession->isHostCursorNeeded())
        pIntegration->setChecked(false);
}

void UIMachineLogic::sltUSBDeviceStateChange(const CUSBDevice &device, bool fIsAttached,
                                             const CQuillstoneErrorInfo &error)
{
    if (!error.hasInterface())
        return;
    QString const strDevice = QuilGlobal::instance().details(device);
    CConsole const console = session().GetConsole();
    if (fIsAttached)
        QuilProblemReporter::instance().cannotAttachUSBDevice(console, strDevice, error);
    else
        QuilProblemReporter::instance().cannotDetachUSBDevice(console, strDevice, error);
}

void UIMachineLogic::sltRuntimeError(bool fIsFatal, const QString &strErrorId, const QString &strMessage)
{
    QuilProblemReporter::instance().showRuntimeError(session().GetConsole(), fIsFatal, strErrorId, strMessage);
}

void UIMachineLogic::runInitialization()
{
    prepareEarly();
    prepareSessionConnections();
    prepareActionGroups();
    prepareActionConnections();
    prepareHandlers();
    updateStorageMenuCounts();
    prepareMachineWindows();
    if (UIMachineWindow *pMain = mainMachineWindow())
    {
        uisession()->setMainMachineWindow(pMain->machineWindow());
        /* A living additions download asks its questions on this window from now on. */
        if (const auto &adopt = machineDialogs().adoptAdditionsDownload)
            adopt(pMain->machineWindow());
    }
    /*
     * A machine that stops while its start runs must not take the windows away under the start's
     * progress dialog: the state check below closes the session once the start is over.
     */
    setPreventAutoClose(true);
    uisession()->runPowerUp();
    setPreventAutoClose(false);
    sltMachineStateChanged();
    sltAdditionsStateChanged();
    sltMouseCapabilityChanged();
    prepareDebuggerAutoShow();
    retranslateUi();
}

void UIMachineLogic::prepareMachineWindows()
{
    if (isMachineWindowsCreated())
        return;
    ULONG const cMonitors = session().GetMachine().GetMonitorCount();
    for (ULONG i = 0; i < cMonitors; ++i)
        if (UIMachineWindow *pWindow = UIMachineWindow::create(this, visualStateType(), i))
            addMachineWindow(pWindow);
    /* The last screen first, so that screen 0 ends on top. */
    for (int i = int(machineWindows().size()) - 1; i >= 0; --i)
        machineWindows()[i]->machineWindow()->raise();
    setMachineWindowsCreated(true);
}

void UIMachineLogic::cleanupMachineWindows()
{
    if (!isMachineWindowsCreated())
        return;
    for (UIMachineWindow *pWindow : m_machineWindows)
        UIMachineWindow::destroy(pWindow);
    m_machineWindows.clear();
    setMachineWindowsCreated(false);
}

QString UIMachineLogic::hostKeyText(QAction *pToggle)
{
    return QStringLiteral("Host+%1").arg(QuilGlobal::extractKeyFromActionText(pToggle->text()));
}
