// What every machine window shares, whatever its mode: the logic and screen it belongs to, its
// view in a centring grid, the title, and the close flow (close dialog, save, shutdown or
// power-off). Not a QObject: each mode window is also a Qt window that forwards to it.
#pragma once

#include <machinewindow/UIVisualStateType.h>

#include "QuilGuiWrappers.h"

#include <QString>

class QCloseEvent;
class QGridLayout;
class QMainWindow;
class QRegion;
class QSpacerItem;
class QWidget;
class UIMachineLogic;
class UIMachineView;
class UISession;

enum UIWindowElement
{
    UIWindowElement_WindowTitle = 0x1,
    UIWindowElement_HardDisks = 0x8,
    UIWindowElement_OpticalDisks = 0x10,
    UIWindowElement_FloppyDisks = 0x20,
    UIWindowElement_NetworkAdapters = 0x40,
    UIWindowElement_USBDevices = 0x80,
    UIWindowElement_SharedFolders = 0x200,
    UIWindowElement_Virtualization = 0x400,
    UIWindowElement_All = 0xFFFF,
};

class UIMachineWindow
{
public:
    /** The window of a presentation; none for a presentation without one. */
    static UIMachineWindow *create(UIMachineLogic *pLogic, UIVisualStateType enmType, ulong uScreenId);
    static void destroy(UIMachineWindow *pWindow);

    UIMachineWindow(UIMachineLogic *pLogic, ulong uScreenId);

    virtual void sltTryClose();
    virtual UIMachineLogic *machineLogic() const { return m_pMachineLogic; }
    virtual QWidget *machineWindow() const { return m_pMachineWindow; }
    virtual UIMachineView *machineView() const { return m_pMachineView; }
    virtual void setMask(const QRegion &region);
    virtual ~UIMachineWindow();

    ulong screenId() const { return m_uScreenId; }
    UISession *machineSession() const;
    CSession &session() const;

protected:
    virtual void retranslateUi();
    virtual void prepareWindowIcon();
    virtual void connectSessionSignals();
    virtual void prepareViewContainer();
    virtual void prepareHandlers();
    virtual void cleanupHandlers();
    virtual void refreshAppearance(int iElement);
    /** The first window tells the debugger GUI where it is whenever it moves or is resized. */
    virtual void moveDebuggerWindows();
    virtual void sltMachineStateChanged();
    /**
     * A central widget of pWindow (this window) holding the view container, and the guest
     * screen's view for the logic's presentation in the container's middle cell; the view is
     * none for a presentation without one. The central widget is returned.
     */
    QWidget *prepareCentralMachineView(QMainWindow *pWindow, Qt::Alignment alignment = {});
    /** Destroys the view that prepareCentralMachineView made. */
    void cleanupMachineView();

    void closeEvent(QCloseEvent *pEvent);

    UIMachineLogic *m_pMachineLogic;
    QWidget *m_pMachineWindow = nullptr;
    ulong m_uScreenId;
    QGridLayout *m_pMachineViewContainer = nullptr;
    QSpacerItem *m_pTopSpacer = nullptr;
    QSpacerItem *m_pBottomSpacer = nullptr;
    QSpacerItem *m_pLeftSpacer = nullptr;
    QSpacerItem *m_pRightSpacer = nullptr;
    UIMachineView *m_pMachineView = nullptr;
    QString m_strWindowTitlePrefix;
    /** The machine's part of the title as last read ("Name (Snapshot)"), kept once the server is gone. */
    QString m_strTitleMachine;
};
