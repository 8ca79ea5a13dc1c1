/*
 * Runs the framed machine window: menu bar, guest view and a status bar of indicators. The
 * constructor builds these in a fixed order, since later steps use the widgets of earlier ones.
 * After that the indicators are fed in three ways: session signals refresh single elements through
 * refreshAppearance, the input handlers set the mouse and host key states directly, and a timer
 * polls device activity. The unmaximized geometry lives in m_normalGeometry, read from the
 * machine's extra data at the start, followed through event() and written back by the destructor.
 */
#include <machinewindow/UIMachineWindowNormal.h>

#include <machinewindow/UIInputHandlers.h>
#include <machinewindow/UIMachineDialogs.h>
#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineViewNormal.h>

#include "window-geometry.h"

#include <globals/QuilGlobal.h>
#include <globals/UIHotKeyCombination.h>
#include <globals/extra-data-keys.h>
#include <messages/QuilProblemReporter.h>
#include <runtime/UIMachineMenuBar.h>
#include <runtime/UIMenuBar.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UIIndicatorsPool.h>
#include <vmwindow/UISession.h>
#include <widgets/QIStateIndicator.h>
#include <widgets/QIStatusBar.h>

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopWidget>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTimer>

UIMachineWindowNormal::UIMachineWindowNormal(UIMachineLogic *pLogic, ulong uScreenId)
    : QIWithRetranslateUI2<QMainWindow>(nullptr, Qt::Window), UIMachineWindow(pLogic, uScreenId)
{
    m_pMachineWindow = this;
    // Created early, because prepareStatusBar and the later refreshes take their indicators from
    // this pool.
    m_pIndicatorsPool = new UIIndicatorsPool(session(), this);
    if (uScreenId == 0)
        QuilGlobal::instance().setVMWindow(this);
    prepareWindowIcon();
    connectSessionSignals();

    UIMenuBar *pMenuBar = UIMachineMenuBar().createMenuBar(pLogic->actionsPool(), UIMainMenuType_All);
    pMenuBar->setParent(this);
    setMenuBar(pMenuBar);
    prepareStatusBar();
    connect(&QuilGlobal::instance().guiSettings(), &QuilGlobalSettings::propertyChanged, this,
            &UIMachineWindowNormal::sltProcessGlobalSettingChange);
    connect(pLogic, &UIMachineLogic::sigDownloaderAdditionsCreated, this,
            &UIMachineWindowNormal::sltDownloaderAdditionsEmbed);
    connect(&msgCenter(), &QuilProblemReporter::sigDownloaderUserManualCreated, this,
            &UIMachineWindowNormal::sltDownloaderUserManualEmbed);
    /* Downloads that live already show here too. */
    sltDownloaderAdditionsEmbed();
    sltDownloaderUserManualEmbed();

    retranslateUi();
    prepareViewContainer();
    prepareMachineView();
    prepareHandlers();
    // Runs once the view exists, which it fits to the guest, and before the indicators are
    // refreshed, as it may hide the USB one and refreshIndicators skips a hidden USB indicator.
    loadWindowSettings();
    // The qualified call leaves the indicators out; the next line refreshes them once.
    UIMachineWindow::refreshAppearance(UIWindowElement_All);
    refreshIndicators(UIWindowElement_All & ~UIWindowElement_WindowTitle);
    show();
}

UIMachineWindowNormal::~UIMachineWindowNormal()
{
    saveWindowSettings();
    cleanupHandlers();
    cleanupMachineView();
    if (m_pIndicatorsUpdateTimer)
    {
        // The timer is a child of this window and dies only in the QObject destructor, so it is
        // silenced here before the members it polls go away.
        m_pIndicatorsUpdateTimer->stop();
        disconnect(m_pIndicatorsUpdateTimer, &QTimer::timeout, this, &UIMachineWindowNormal::sltUpdateIndicators);
    }
}

QIStateIndicator *UIMachineWindowNormal::indicator(int iIndex) const
{
    return m_pIndicatorsPool->indicatorAt(iIndex);
}

// The hook may be unset or may return no widget; in both cases the status bar stays as it is. A
// widget that is added becomes the status bar's child and is owned by it.
void UIMachineWindowNormal::sltDownloaderAdditionsEmbed()
{
    const auto &progress = machineDialogs().additionsProgress;
    if (QWidget *pWidget = progress ? progress(this) : nullptr)
        statusBar()->addWidget(pWidget);
}

void UIMachineWindowNormal::sltDownloaderUserManualEmbed()
{
    const auto &progress = machineDialogs().userManualProgress;
    if (QWidget *pWidget = progress ? progress(this) : nullptr)
        statusBar()->addWidget(pWidget);
}

// Builds the strip from left to right: devices, a separator, the mouse indicator, then the host
// key with its label. Everything goes into one widget, which the status bar holds as permanent, so
// passing messages and download widgets do not cover it.
void UIMachineWindowNormal::prepareStatusBar()
{
    auto *pStatusBar = new QIStatusBar(this);
    setStatusBar(pStatusBar);
    auto *pStrip = new QWidget;
    auto *pStripLayout = new QHBoxLayout(pStrip);
    pStripLayout->setContentsMargins(0, 0, 0, 0);
    pStripLayout->setSpacing(5);
    /* The devices (those with a menu offer it on a right-click), then the virtualization features. */
    static const struct
    {
        int iSlot;
        bool fMenu;
    } s_aDevices[] = {{UIIndicatorSlot_HardDisks, false},      {UIIndicatorSlot_OpticalDisks, true},
                      {UIIndicatorSlot_FloppyDisks, true},     {UIIndicatorSlot_USBDevices, true},
                      {UIIndicatorSlot_NetworkAdapters, true}, {UIIndicatorSlot_SharedFolders, true},
                      {UIIndicatorSlot_Virtualization, false}};
    for (const auto &device : s_aDevices)
    {
        QIStateIndicator *pIndicator = indicator(device.iSlot);
        pStripLayout->addWidget(pIndicator);
        // The devices flagged here need an entry in sltShowIndicatorsContextMenu as well, or the
        // right-click does nothing.
        if (device.fMenu)
            connect(pIndicator, &QIStateIndicator::contextMenuRequested, this,
                    &UIMachineWindowNormal::sltShowIndicatorsContextMenu);
    }
    auto *pSeparator = new QFrame;
    pSeparator->setFrameShape(QFrame::VLine);
    pSeparator->setFrameShadow(QFrame::Sunken);
    pStripLayout->addWidget(pSeparator);
    QIStateIndicator *pMouse = indicator(UIIndicatorSlot_Mouse);
    pStripLayout->addWidget(pMouse);
    connect(pMouse, &QIStateIndicator::contextMenuRequested, this, &UIMachineWindowNormal::sltShowIndicatorsContextMenu);
    m_pHostkeyContainer = new QWidget;
    auto *pHostkeyLayout = new QHBoxLayout(m_pHostkeyContainer);
    pHostkeyLayout->setContentsMargins(0, 0, 0, 0);
    pHostkeyLayout->setSpacing(3);
    pHostkeyLayout->addWidget(indicator(UIIndicatorSlot_Hostkey));
    m_pHostkeyLabel = new QLabel(UIHotKeyCombination::toReadableString(QuilGlobal::instance().guiSettings().hostCombo()));
    m_pHostkeyLabel->setObjectName(QStringLiteral("hostkeyLabel"));
    pHostkeyLayout->addWidget(m_pHostkeyLabel);
    pStripLayout->addWidget(m_pHostkeyContainer);
    pStatusBar->addPermanentWidget(pStrip, 0);

    /* The devices' activity, polled while they have something to watch. */
    m_pIndicatorsUpdateTimer = new QTimer(this);
    connect(m_pIndicatorsUpdateTimer, &QTimer::timeout, this, &UIMachineWindowNormal::sltUpdateIndicators);
    // A period of 50 ms means about 20 polls a second, so work added to sltUpdateIndicators is
    // paid that often.
    m_pIndicatorsUpdateTimer->start(50);
}

// Creates the view, then ties the two capture indicators to the logic's handlers. A missing
// handler just leaves its indicator unconnected; without a view neither is touched.
void UIMachineWindowNormal::prepareMachineView()
{
    prepareCentralMachineView(this);
    if (m_pMachineView)
    {
        /* The capture indicators follow the handlers. */
        UIKeyboardHandler *pKeyboard = m_pMachineLogic->keyboardHandler();
        UIMouseHandler *pMouse = m_pMachineLogic->mouseHandler();
        QIStateIndicator *pHostkey = indicator(UIIndicatorSlot_Hostkey);
        QIStateIndicator *pMouseIndicator = indicator(UIIndicatorSlot_Mouse);
        if (pKeyboard)
        {
            connect(pKeyboard, &UIKeyboardHandler::keyboardStateChanged, pHostkey,
                    qOverload<int>(&QIStateIndicator::setState));
            // The signal tells of changes only; the current state has to be copied once.
            pHostkey->setState(pKeyboard->currentState());
        }
        if (pMouse)
        {
            connect(pMouse, &UIMouseHandler::mouseStateChanged, pMouseIndicator,
                    qOverload<int>(&QIStateIndicator::setState));
            pMouseIndicator->setState(pMouse->mouseState());
        }
    }
}

void UIMachineWindowNormal::connectSessionSignals()
{
    UIMachineWindow::connectSessionSignals();
    UISession *pSession = machineSession();
    connect(pSession, &UISession::sigMediumChange, this, &UIMachineWindowNormal::sltMediumChange);
    connect(pSession, &UISession::sigUSBControllerChange, this, &UIMachineWindowNormal::sltUSBControllerChange);
    connect(pSession, &UISession::sigUSBDeviceStateChange, this, &UIMachineWindowNormal::sltUSBDeviceStateChange);
    connect(pSession, &UISession::sigNetworkAdapterChange, this, &UIMachineWindowNormal::sltNetworkAdapterChange);
    connect(pSession, &UISession::sigSharedFolderChange, this, &UIMachineWindowNormal::sltSharedFolderChange);
    connect(pSession, &UISession::sigCPUExecutionCapChange, this, &UIMachineWindowNormal::sltCPUExecutionCapChange);
}

// The session slots below refresh through this method: the base runs first, and the same mask then
// selects the indicators.
void UIMachineWindowNormal::refreshAppearance(int iElement)
{
    UIMachineWindow::refreshAppearance(iElement);
    refreshIndicators(iElement);
}

// iElement is a bit mask, so one call can cover several indicators: HardDisks | USBDevices selects
// two rows of the table and passes over the other five. Bits without a row, such as the window
// title, have no effect here.
void UIMachineWindowNormal::refreshIndicators(int iElement)
{
    static const struct
    {
        int fElement;
        int iSlot;
    } s_aOrder[] = {{UIWindowElement_HardDisks, UIIndicatorSlot_HardDisks},
                    {UIWindowElement_OpticalDisks, UIIndicatorSlot_OpticalDisks},
                    {UIWindowElement_FloppyDisks, UIIndicatorSlot_FloppyDisks},
                    {UIWindowElement_USBDevices, UIIndicatorSlot_USBDevices},
                    {UIWindowElement_NetworkAdapters, UIIndicatorSlot_NetworkAdapters},
                    {UIWindowElement_SharedFolders, UIIndicatorSlot_SharedFolders},
                    {UIWindowElement_Virtualization, UIIndicatorSlot_Virtualization}};
    if (!m_pIndicatorsPool)
        return;
    for (const auto &entry : s_aOrder)
    {
        if (!(iElement & entry.fElement))
            continue;
        QIStateIndicator *pIndicator = indicator(entry.iSlot);
        /* A hidden USB indicator (no usable controller) is never brought up to date. */
        if (entry.iSlot == UIIndicatorSlot_USBDevices && pIndicator->isHidden())
            continue;
        pIndicator->updateAppearance();
    }
}

// Turns the attachment's device type into the matching element bit; other types change no
// indicator and are dropped.
void UIMachineWindowNormal::sltMediumChange(const CMediumAttachment &attachment)
{
    switch (attachment.GetType())
    {
        case KDeviceType_HardDisk: refreshAppearance(UIWindowElement_HardDisks); break;
        case KDeviceType_DVD: refreshAppearance(UIWindowElement_OpticalDisks); break;
        case KDeviceType_Floppy: refreshAppearance(UIWindowElement_FloppyDisks); break;
        default: break;
    }
}

void UIMachineWindowNormal::sltUSBControllerChange()
{
    refreshAppearance(UIWindowElement_USBDevices);
}

void UIMachineWindowNormal::sltUSBDeviceStateChange()
{
    refreshAppearance(UIWindowElement_USBDevices);
}

void UIMachineWindowNormal::sltNetworkAdapterChange()
{
    refreshAppearance(UIWindowElement_NetworkAdapters);
}

void UIMachineWindowNormal::sltSharedFolderChange()
{
    refreshAppearance(UIWindowElement_SharedFolders);
}

// The execution cap has no indicator of its own; the virtualization one is refreshed for it.
void UIMachineWindowNormal::sltCPUExecutionCapChange()
{
    refreshAppearance(UIWindowElement_Virtualization);
}

// Finds the clicked indicator by pointer in the table and opens the menu of its action at the
// cursor. The search ends at the match even if that action is missing, disabled or without a menu,
// and an indicator outside the table gets no menu.
void UIMachineWindowNormal::sltShowIndicatorsContextMenu(QIStateIndicator *pIndicator, QContextMenuEvent *pEvent)
{
    static const struct
    {
        int iSlot;
        int iAction;
    } s_aMenus[] = {{UIIndicatorSlot_OpticalDisks, UIActionIndex_MenuOpticalDevices},
                    {UIIndicatorSlot_FloppyDisks, UIActionIndex_MenuFloppyDevices},
                    {UIIndicatorSlot_USBDevices, UIActionIndex_MenuUSBDevices},
                    {UIIndicatorSlot_NetworkAdapters, UIActionIndex_MenuNetworkAdapters},
                    {UIIndicatorSlot_SharedFolders, UIActionIndex_MenuSharedFolders},
                    {UIIndicatorSlot_Mouse, UIActionIndex_MenuMouseIntegration}};
    for (const auto &entry : s_aMenus)
    {
        if (pIndicator != indicator(entry.iSlot))
            continue;
        QAction *pAction = m_pMachineLogic->actionsPool()->action(entry.iAction);
        if (pAction && pAction->isEnabled() && pAction->menu())
            pAction->menu()->exec(pEvent->globalPos());
        return;
    }
}

void UIMachineWindowNormal::retranslateUi()
{
    UIMachineWindow::retranslateUi();
    m_pHostkeyLabel->setToolTip(QCoreApplication::translate(
        "UIMachineWindowNormal",
        "Shows the currently assigned Host key.<br>This key, when pressed alone, toggles the keyboard and mouse "
        "capture state. It can also be used in combination with other keys to quickly perform actions from the "
        "main menu."));
    m_pHostkeyLabel->setText(UIHotKeyCombination::toReadableString(QuilGlobal::instance().guiSettings().hostCombo()));
}

// Ignores which property changed; the host combination is simply read again and shows the same
// text if it was not touched.
void UIMachineWindowNormal::sltProcessGlobalSettingChange(const char *, const char *)
{
    m_pHostkeyLabel->setText(UIHotKeyCombination::toReadableString(QuilGlobal::instance().guiSettings().hostCombo()));
}

void UIMachineWindowNormal::sltMachineStateChanged()
{
    UIMachineWindow::sltMachineStateChanged();
    // Base first, then the virtualization indicator, which is refreshed on each change of machine
    // state.
    refreshAppearance(UIWindowElement_Virtualization);
}

// Copies each device's current activity into its indicator. Only indicators already in a state
// other than 0 take part, so this poll never wakes one from 0; that must come from elsewhere, as
// loadWindowSettings does for USB with setState(1).
void UIMachineWindowNormal::sltUpdateIndicators()
{
    static const struct
    {
        int iSlot;
        KDeviceType enmType;
    } s_aDevices[] = {{UIIndicatorSlot_HardDisks, KDeviceType_HardDisk},
                      {UIIndicatorSlot_OpticalDisks, KDeviceType_DVD},
                      {UIIndicatorSlot_FloppyDisks, KDeviceType_Floppy},
                      {UIIndicatorSlot_USBDevices, KDeviceType_USB},
                      {UIIndicatorSlot_NetworkAdapters, KDeviceType_Network},
                      {UIIndicatorSlot_SharedFolders, KDeviceType_SharedFolder}};
    /* A session that its console has let go (the server has gone) has no devices to ask. */
    if (session().GetState() != KSessionState_Locked)
        return;
    CConsole const console = session().GetConsole();
    for (const auto &device : s_aDevices)
    {
        QIStateIndicator *pIndicator = indicator(device.iSlot);
        /* Nothing to watch (state 0): not asked. */
        if (pIndicator->state() == 0)
            continue;
        int const iActivity = console.GetDeviceActivity(device.enmType);
        // At this polling rate setState is kept for real changes: an indicator in state 1 with
        // activity 1 is left alone.
        if (iActivity != pIndicator->state())
            pIndicator->setState(iActivity);
    }
}

void UIMachineWindowNormal::sltTryClose()
{
    UIMachineWindow::sltTryClose();
}

void UIMachineWindowNormal::closeEvent(QCloseEvent *pEvent)
{
    UIMachineWindow::closeEvent(pEvent);
}

// Each event passes the tracker first, which is given m_normalGeometry; when it reports true, the
// debugger windows are moved along. QMainWindow still gets the event either way.
bool UIMachineWindowNormal::event(QEvent *pEvent)
{
    if (windowgeometry::trackNormalGeometry(this, pEvent, m_normalGeometry))
        moveDebuggerWindows();
    return QMainWindow::event(pEvent);
}

// The screen id goes into the key, so each guest screen keeps its own entry.
QString UIMachineWindowNormal::geometryKey() const
{
    return windowgeometry::key(QuilDefs::GUI_LastNormalWindowPosition, m_uScreenId);
}

// Three cases. A saved machine takes the stored rectangle whole. Any other state takes just the
// position: with 100,80 and 1024x768 stored and a window of 640x480, the result is 100,80 and
// 640x480, and the view then fits the window to the guest. Without a usable entry the window is
// fitted first and then centred.
void UIMachineWindowNormal::loadWindowSettings()
{
    CMachine const machine = session().GetMachine();
    QRect stored;
    bool fMaximized = false;
    bool const fOk = windowgeometry::parse(machine.GetExtraDataStringList(geometryKey(), QStringList()), stored,
                                           fMaximized);
    auto *pView = static_cast<UIMachineViewNormal *>(m_pMachineView);
    if (fOk)
    {
        if (machine.GetState() == KMachineState_Saved)
        {
            m_normalGeometry = stored;
            setGeometry(m_normalGeometry);
        }
        else
        {
            m_normalGeometry = QRect(stored.topLeft(), size());
            setGeometry(m_normalGeometry);
            if (pView)
                pView->fitWindowToGuest(false);
        }
        // Set after the geometry, so that leaving the maximized state has a normal rectangle to
        // return to.
        if (fMaximized)
            setWindowState(windowState() | Qt::WindowMaximized);
    }
    else
    {
        if (pView)
            pView->fitWindowToGuest(true);
        m_normalGeometry = windowgeometry::centredOnScreen(geometry());
        setGeometry(m_normalGeometry);
    }
    if (pView)
        pView->fitWindowToGuest(true);

    /* The USB indicator only for a usable controller (else hidden and never polled). */
    CUSBController const usb = machine.GetUSBController();
    // hasInterface() is tested first, since the && stops there and no further call goes to a
    // missing controller.
    if (usb.hasInterface() && usb.GetEnabled() && usb.GetProxyAvailable())
        indicator(UIIndicatorSlot_USBDevices)->setState(1);
    else
        indicator(UIIndicatorSlot_USBDevices)->hide();

    /* Customisations from the global settings; the words are compared with their case. */
    QuilGlobalSettings const settings = QuilGlobal::instance().guiSettings();
    if (settings.hasGuiFeature("noMenuBar"))
        menuBar()->hide();
    if (settings.hasGuiFeature("noStatusBar"))
        statusBar()->hide();
}

// Stores the normal rectangle with a maximized flag rather than the current geometry, which would
// be the maximized size for a maximized window.
void UIMachineWindowNormal::saveWindowSettings()
{
    session().GetMachine().SetExtraData(geometryKey(), windowgeometry::text(m_normalGeometry, isMaximized()));
}
