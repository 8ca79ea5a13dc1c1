// UISettingsDialogMachine: the settings dialog of one virtual machine. What may be edited
// follows the machine's state (offline, saved or runtime); a session is held only while the
// pages load and while they save. While the dialog is open it follows the machine's state and
// data changes made elsewhere, passes values between dependent pages before validation,
// applies the cross-page corrections on save and removes the first-run mark when the storage
// changed after the media enumeration had finished.
#pragma once

#include <settings/UISettingsDialog.h>

#include "QuilGuiWrappers.h"

#include <QString>

class UISettingsSaveFailure;

/** What a dialog opened on a machine in that state may change. */
SettingsDialogType settingsDialogTypeForState(KMachineState enmState);

/** The pages of the machine dialog; the ids are also their order. */
enum MachineSettingsPageId : int
{
    MachineSettingsPageId_General = 0,
    MachineSettingsPageId_System = 1,
    MachineSettingsPageId_Display = 2,
    MachineSettingsPageId_Storage = 3,
    MachineSettingsPageId_Audio = 4,
    MachineSettingsPageId_Network = 5,
    MachineSettingsPageId_Ports = 6,
    MachineSettingsPageId_Serial = 7,
    MachineSettingsPageId_Parallel = 8,
    MachineSettingsPageId_USB = 9,
    MachineSettingsPageId_SF = 10,
};

class UISettingsDialogMachine : public UISettingsDialog
{
    Q_OBJECT

public:
    /** A null category opens the first page; the control is the object name of a widget to focus there. */
    UISettingsDialogMachine(QWidget *pParent, const QString &strMachineId, const QString &strCategory,
                            const QString &strControl);
    ~UISettingsDialogMachine() override;

    /** Opens the dialog for the machine, runs it and deletes it: the manager's settings entry. */
    static void run(QWidget *pParent, const QString &strMachineId, const QString &strCategory,
                    const QString &strControl);

    bool pageAvailable(int iId) const;

protected slots:
    void sltMarkLoaded() override;
    void sltMarkSaved() override;
    void sltMachineStateChanged(QString strMachineId, KMachineState machineState);
    void sltMachineDataChanged(QString strMachineId);
    void sltCategoryChanged(int cId) override;
    void sltAllowResetFirstRunFlag();
    void sltSetFirstRunFlag();
    void sltResetFirstRunFlag();

protected:
    void retranslateUi() override;
    void loadPages() override;
    void savePages() override;
    QString dialogTitle() const override;
    void correlatePage(UISettingsPage *pPage) override;

private:
    /** Opens the session of a load or save and takes its machine and console; false without one. */
    bool openEditSession(bool fExisting);
    /** Unlocks the session of a load or save, if one is held, and drops the three wrappers. */
    void closeEditSession();
    /** Shows the page's tab that holds the control and gives the control the focus. */
    void focusControl(const QString &strControl);
    /** The machine's state and data changes, followed while the dialog is shown. */
    void listenToMachineEvents();
    /** A save that did not go through: the dialog is shown again with its edits. */
    void refuseSave();
    /** The corrections other pages announce, then the first-run mark and SaveSettings. */
    void finishSave(UISettingsSaveFailure &failure);

    QString m_strTargetMachineId;
    KMachineState m_lastMachineState;
    CSession m_editSession;
    CMachine m_editMachine;
    CConsole m_editConsole;
    bool m_fFirstRunResetAllowed = false;
    bool m_fFirstRunResetPending = false;
};
