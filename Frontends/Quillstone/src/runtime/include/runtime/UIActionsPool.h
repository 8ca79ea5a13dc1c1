// UIActionsPool: makes and owns every action of the VM window and hands them out by their
// fixed index. The keyboard handler asks it to run the action of a host-key combination.
#pragma once

#include <QObject>

#include <array>

class QKeySequence;
class UIAction;

enum UIActionIndex : int32_t
{
    UIActionIndex_MenuMachine = 0,
    UIActionIndex_ShowSettingsDialog = 1,
    UIActionIndex_PerformTakeSnapshot = 2,
    UIActionIndex_ShowInformationDialog = 3,
    UIActionIndex_MenuMouseIntegration = 4,
    UIActionIndex_ToggleMouseIntegration = 5,
    UIActionIndex_PerformTypeCAD = 6,
    UIActionIndex_TogglePause = 7,
    UIActionIndex_PerformReset = 8,
    UIActionIndex_PerformShutdown = 9,
    UIActionIndex_PerformClose = 10,
    UIActionIndex_MenuView = 11,
    UIActionIndex_ToggleFullscreenMode = 12,
    UIActionIndex_ToggleSeamlessMode = 13,
    UIActionIndex_ToggleScaleMode = 14,
    UIActionIndex_ToggleGuestAutoresize = 15,
    UIActionIndex_PerformWindowAdjust = 16,
    UIActionIndex_MenuDevices = 17,
    UIActionIndex_MenuOpticalDevices = 18,
    UIActionIndex_MenuFloppyDevices = 19,
    UIActionIndex_MenuUSBDevices = 20,
    UIActionIndex_MenuNetworkAdapters = 21,
    UIActionIndex_ShowNetworkAdaptersDialog = 22,
    UIActionIndex_MenuSharedFolders = 23,
    UIActionIndex_ShowSharedFoldersDialog = 24,
    UIActionIndex_ToggleQRDEServer = 25,
    UIActionIndex_PerformInstallGuestTools = 26,
    UIActionIndex_MenuDebug = 27,
    UIActionIndex_ShowStatistics = 28,
    UIActionIndex_ShowCommandLine = 29,
    UIActionIndex_ToggleLogging = 30,
    UIActionIndex_MenuHelp = 31,
    UIActionIndex_ShowHelp = 32,           ///< reserved: no action
    UIActionIndex_ShowWeb = 33,            ///< reserved: no action
    UIActionIndex_PerformResetWarnings = 34, ///< reserved: no action
    UIActionIndex_PerformUpdate = 35,      ///< reserved: no action
    UIActionIndex_ShowAbout = 36,
    UIActionIndex_End = 37,
};

class UIActionsPool : public QObject
{
    Q_OBJECT

public:
    /** Makes every action, each with the pool as its parent. */
    explicit UIActionsPool(QObject *pParent);
    ~UIActionsPool() override;

    /** The action of an index from 0 to 36 (not checked); null for the reserved 32 to 35. */
    UIAction *action(int iIndex) const { return m_actions[size_t(iIndex)]; }

    /**
     * Finds the first enabled, visible, non-menu action in index order whose menu text ends in
     * the host-key combination of the key and posts an ActivateActionEvent for it to the pool;
     * true when one was found.
     */
    bool processHotKey(const QKeySequence &key);

    /** Remakes the About and Close actions and every menu action. */
    void createMenus();

protected:
    /** Runs the action of an ActivateActionEvent. */
    bool event(QEvent *pEvent) override;

private:
    template <class Action>
    void replace(UIActionIndex enmIndex);

    std::array<UIAction *, UIActionIndex_End> m_actions{};
};
