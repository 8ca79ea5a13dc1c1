// The controller of one visual state: its machine windows, the keyboard and mouse handlers,
// the action groups that follow the machine state, and the wiring between the session model,
// the actions and the commands. The modes derive from it.
#pragma once

#include <machinewindow/UIVisualStateType.h>
#include <widgets/QIWithRetranslateUI.h>

#include "QuilGuiWrappers.h"

#include <QList>
#include <QObject>

class QAction;
class QActionGroup;
class QMenu;
class UIActionsPool;
struct DBGGUI;
struct DBGGUIVT;
class UIKeyboardHandler;
class UIMachineWindow;
class UIMouseHandler;
class UISession;

class UIMachineLogic : public QIWithRetranslateUI3<QObject>
{
    Q_OBJECT

signals:
    void sigDownloaderAdditionsCreated();

public:
    /** The logic of a presentation; none for a presentation without one. */
    static UIMachineLogic *create(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool,
                                  UIVisualStateType enmVisualStateType);

    UIMachineLogic(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool,
                   UIVisualStateType enmVisualStateType);
    ~UIMachineLogic() override;

    virtual bool checkAvailability() { return true; }
    virtual void initialize() = 0;
    /** The host screen that shows the guest screen in the modes that place their windows; -1 elsewhere. */
    virtual int hostScreenForGuest(ulong /*uGuestScreen*/) const { return -1; }

    UISession *uisession() const { return m_pSession; }
    UIActionsPool *actionsPool() const { return m_pActionsPool; }
    CSession &session() const;
    UIVisualStateType visualStateType() const { return m_enmVisualStateType; }
    UIKeyboardHandler *keyboardHandler() const { return m_pKeyboardHandler; }
    UIMouseHandler *mouseHandler() const { return m_pMouseHandler; }
    const QList<UIMachineWindow *> &machineWindows() const { return m_machineWindows; }
    UIMachineWindow *mainMachineWindow() const;
    UIMachineWindow *defaultMachineWindow() const;

    bool isMachineWindowsCreated() const { return m_fWindowsCreated; }
    void setMachineWindowsCreated(bool fCreated) { m_fWindowsCreated = fCreated; }
    bool isPreventAutoClose() const { return m_fPreventAutoClose; }
    /**
     * A command of the window runs its own dialogs over the machine it paused (taking a
     * snapshot): input that reaches the view meanwhile (the release of the key that accepted
     * a dialog) is no attempt to use the paused machine.
     */
    bool isModalCommandRunning() const { return m_cModalCommands > 0; }
    void setPreventAutoClose(bool fPrevent) { m_fPreventAutoClose = fPrevent; }

    /** Binds to the debugger GUI module when not yet bound; whether an instance exists now. */
    bool dbgCreated();
    /** Tells a bound debugger GUI the default window's frame geometry. */
    void dbgAdjustRelativePos();

protected slots:
    virtual void sltMachineStateChanged();
    virtual void sltAdditionsStateChanged();
    virtual void sltMouseCapabilityChanged();
    virtual void sltUSBDeviceStateChange(const CUSBDevice &device, bool fIsAttached, const CQuillstoneErrorInfo &error);
    virtual void sltRuntimeError(bool fIsFatal, const QString &strErrorId, const QString &strMessage);
    void sltCheckRequestedModes();

    /* The Machine and View menu commands (machine-logic-commands.cpp). */
    void sltToggleGuestAutoresize(bool fEnabled);
    void sltAdjustWindow();
    void sltToggleMouseIntegration(bool fDisabled);
    void sltTypeCAD();
    void sltTakeSnapshot();
    void sltShowInformationDialog();
    void sltReset();
    void sltPause(bool fOn);
    void sltACPIShutdown();
    void sltClose();
    void sltOpenVMSettingsDialog(const QString &strCategory);
    void sltOpenVMSettingsDialog();
    void sltOpenNetworkAdaptersDialog();
    void sltOpenSharedFoldersDialog();

    /* The Devices menu (machine-logic-devices.cpp, machine-logic-additions.cpp). */
    void sltPrepareStorageMenu();
    void sltMountStorageMedium();
    void sltMountRecentStorageMedium();
    void sltPrepareUSBMenu();
    void sltAttachUSBDevice();
    void sltSwitchQrde(bool fOn);
    void sltInstallGuestAdditions();

    /* The Debug menu (machine-logic-debugger.cpp). */
    void sltPrepareDebugMenu();
    void sltShowDebugStatistics();
    void sltShowDebugCommandLine();
    void sltLoggingToggled(bool fState);

protected:
    void retranslateUi() override {}
    void addMachineWindow(UIMachineWindow *pWindow) { m_machineWindows.append(pWindow); }
    virtual void prepareSessionConnections();
    virtual void prepareActionConnections();
    virtual void prepareActionGroups();
    virtual void prepareHandlers();
    virtual void prepareEarly() {}
    virtual void cleanupHandlers();
    /** The preparation steps in order, the windows, the power-up and the first state updates. */
    void runInitialization();
    /** One window of the logic's presentation per guest screen, screen 0 on top; once per logic. */
    virtual void prepareMachineWindows();
    void cleanupMachineWindows();
    /** The confirmation of a mode change, with "Host+" and the key of the mode's toggle. */
    static QString hostKeyText(QAction *pToggle);
    /** The debugger windows at start, as the options ask; resumes the machine unless it is to stay paused. */
    void prepareDebuggerAutoShow();
    /** Stores the machine's CD/DVD and floppy attachment counts in their menus' data; hides empty ones. */
    void updateStorageMenuCounts();
    /** Screenshots of every screen into the log folder, then the question. */
    void handleGuruMeditation();

private:
    UISession *m_pSession;
    UIActionsPool *m_pActionsPool;
    UIVisualStateType m_enmVisualStateType;
    UIKeyboardHandler *m_pKeyboardHandler = nullptr;
    UIMouseHandler *m_pMouseHandler = nullptr;
    QList<UIMachineWindow *> m_machineWindows;
    QActionGroup *m_pRunningActions = nullptr;
    QActionGroup *m_pRunningOrPausedActions = nullptr;
    bool m_fWindowsCreated = false;
    bool m_fPreventAutoClose = false;
    int m_cModalCommands = 0;
    DBGGUI *m_pDbgGui = nullptr;
    const DBGGUIVT *m_pDbgGuiVT = nullptr;
};

class UIMachineLogicNormal : public UIMachineLogic
{
    Q_OBJECT

public:
    UIMachineLogicNormal(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool);
    ~UIMachineLogicNormal() override;

    void initialize() override;

protected:
    void prepareActionConnections() override;

private slots:
    void sltPrepareNetworkAdaptersMenu();
    void sltPrepareSharedFoldersMenu();
    void sltPrepareMouseIntegrationMenu();

private:
    void fillMenu(int iActionIndex);
};
