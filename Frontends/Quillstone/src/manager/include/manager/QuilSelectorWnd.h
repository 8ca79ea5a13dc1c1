// QuilSelectorWnd: the manager's main window. The machine list on the left, the selected
// machine's pane on the right, the File, Machine and Help menus, the tool bar and the machine
// commands; its geometry, splitter, selection and list order persist in the global extra data.
// The commands themselves live in selector-commands.cpp.
#pragma once

#include "QuilGuiWrappers.h"

#include <messages/QuilHelpActions.h>
#include <widgets/QIWithRetranslateUI.h>

#include <QList>
#include <QMainWindow>
#include <QRect>
#include <QUrl>

#include <chrono>

class QAction;
class QISplitter;
class QMenu;
class QuilMediaList;
class UIMainBar;
class UIToolBar;
class UIVMDesktop;
class UIVMItem;
class UIVMItemModel;
class UIVMListView;

class QuilSelectorWnd : public QIWithRetranslateUI2<QMainWindow>
{
    Q_OBJECT

signals:
    void closing();

public:
    /** Stores itself in *ppSelf before anything else runs and clears it again when it is deleted. */
    QuilSelectorWnd(QuilSelectorWnd **ppSelf, QWidget *pParent = nullptr, Qt::WindowFlags flags = Qt::Window);
    ~QuilSelectorWnd() override;

    /* For tests and the other windows: the parts of the window. */
    UIVMListView *listView() const { return m_pVMListView; }
    UIVMItemModel *model() const { return m_pVMModel; }
    UIVMDesktop *desktop() const { return m_pVMDesktop; }
    UIMainBar *mainBar() const { return m_pMainBar; }
    QISplitter *splitter() const { return m_pSplitter; }
    QMenu *contextMenu() const { return m_pVMContextMenu; }
    QAction *fileSettingsAction() const { return m_pFileSettingsAction; }
    QAction *vmOpenInFileManagerAction() const { return m_pVMOpenInFileManagerAction; }
    QAction *vmCreateShortcutAction() const { return m_pVMCreateShortcutAction; }
    /** The longest that vmNew and vmAdd wait for the new machine's item (30 s). */
    static std::chrono::milliseconds s_newItemWait;

public slots:
    void fileMediaMgr();
    void fileImportAppliance(const QString &strFile = QString());
    void fileExportAppliance();
    void fileSettings();
    void fileExit();
    void vmNew();
    void vmAdd(const QString &strFile = QString());
    void vmSettings(const QString &strCategory = QString(), const QString &strControl = QString(),
                    const QString &strMachineId = QString());
    void vmClone(const QString &strMachineId = QString());
    void vmDelete(const QString &strMachineId = QString());
    void vmStart(const QString &strMachineId = QString());
    void vmDiscard(const QString &strMachineId = QString());
    void vmPause(bool fPause, const QString &strMachineId = QString());
    void vmRefresh(const QString &strMachineId = QString());
    void vmShowLogs(const QString &strMachineId = QString());
    void vmOpenInFileManager(const QString &strMachineId = QString());
    void vmCreateShortcut(const QString &strMachineId = QString());

    void refreshVMList();
    void refreshVMItem(const QString &strId, bool fDetails, bool fSnapshots, bool fDescription);
    void showContextMenu(const QPoint &point);

    /** Opens the files; an empty list means those of the command line, which are taken (once). */
    void sltOpenUrls(QList<QUrl> list = QList<QUrl>());

    const QAction *vmNewAction() const { return m_pVMNewAction; }
    const QAction *vmAddAction() const { return m_pVMAddAction; }
    const QAction *vmConfigAction() const { return m_pVMConfigAction; }
    const QAction *vmCloneAction() const { return m_pVMCloneAction; }
    const QAction *vmDeleteAction() const { return m_pVMDeleteAction; }
    const QAction *vmStartAction() const { return m_pVMStartAction; }
    const QAction *vmDiscardAction() const { return m_pVMDiscardAction; }
    const QAction *vmPauseAction() const { return m_pVMPauseAction; }
    const QAction *vmRefreshAction() const { return m_pVMRefreshAction; }
    const QAction *vmShowLogsAction() const { return m_pVMShowLogsAction; }
    /** The help key's action: in no menu, it opens the user manual or says why there is none. */
    QAction *helpKeyAction() const { return m_pHelpKeyAction; }

protected:
    bool event(QEvent *pEvent) override;
    void closeEvent(QCloseEvent *pEvent) override;
    void retranslateUi() override;

private slots:
    void vmListViewCurrentChanged(bool fRefreshDetails = true, bool fRefreshSnapshots = true,
                                  bool fRefreshDescription = true);
    void mediumEnumStarted();
    void mediumEnumFinished(const QuilMediaList &list);
    void machineStateChanged(const QString &strId, KMachineState enmState);
    void machineDataChanged(const QString &strId);
    void machineRegistered(const QString &strId, bool fRegistered);
    void sessionStateChanged(const QString &strId, KSessionState enmState);
    void snapshotChanged(const QString &strId, const QString &strSnapshotId);
    void sltDownloaderUserManualEmbed();
    /** The connection goes: the machine items and the pane's machine are let go. */
    void sltQuillstoneReleasing();
    /** A new connection: the list is read again. */
    void sltQuillstoneSet();
    void showViewContextMenu(const QPoint &point);

private:
    void prepareActions();
    void prepareMenus();
    void restoreGeometry();
    /** The item a command acts on: the selection for a null id, else the item with the id. */
    UIVMItem *itemOf(const QString &strMachineId) const;
    /** Until the model lists the machine (or the wait ends); then makes it current. */
    void selectNewMachine(const QString &strId);
    static QString toolTipOf(const QAction *pAction);

    QuilSelectorWnd **m_ppSelf;

    QMenu *m_pFileMenu = nullptr;
    QMenu *m_pVMMenu = nullptr;
    QMenu *m_pHelpMenu = nullptr;
    QMenu *m_pVMContextMenu = nullptr;
    UIMainBar *m_pMainBar = nullptr;
    UIToolBar *m_pToolBar = nullptr;
    QISplitter *m_pSplitter = nullptr;
    UIVMListView *m_pVMListView = nullptr;
    UIVMItemModel *m_pVMModel = nullptr;
    UIVMDesktop *m_pVMDesktop = nullptr;

    QAction *m_pFileMediaMgrAction = nullptr;
    QAction *m_pFileImportApplianceAction = nullptr;
    QAction *m_pFileExportApplianceAction = nullptr;
    QAction *m_pFileSettingsAction = nullptr;
    QAction *m_pFileExitAction = nullptr;
    QAction *m_pVMNewAction = nullptr;
    QAction *m_pVMAddAction = nullptr;
    QAction *m_pVMConfigAction = nullptr;
    QAction *m_pVMCloneAction = nullptr;
    QAction *m_pVMDeleteAction = nullptr;
    QAction *m_pVMStartAction = nullptr;
    QAction *m_pVMDiscardAction = nullptr;
    QAction *m_pVMPauseAction = nullptr;
    QAction *m_pVMRefreshAction = nullptr;
    QAction *m_pVMShowLogsAction = nullptr;
    QAction *m_pVMOpenInFileManagerAction = nullptr;
    QAction *m_pVMCreateShortcutAction = nullptr;
    QAction *m_pHelpKeyAction = nullptr;
    QuilHelpActions m_helpActions;

    /** A new machine whose item did not come in time: selected when its registration arrives. */
    QString m_strPendingSelection;
    QStringList m_shownOrder; ///< the list's order when its server went, for the next server's list
    QRect m_normalGeometry;
    bool m_fMediaWarningDone = false;
};
