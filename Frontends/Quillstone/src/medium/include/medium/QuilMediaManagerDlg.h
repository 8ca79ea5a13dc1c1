// QuilMediaManagerDlg: the virtual media manager, a modeless window that lists every registered
// hard disk, CD/DVD and floppy image with the selected one's details, and offers New, Add, Copy,
// Modify, Remove, Release and Refresh. It owns no medium data: it mirrors the global media list
// and changes its rows only through that list's signals. At most one window exists at a time.
#pragma once

#include "QuilGuiWrappers.h"

#include <globals/QuilDefs.h>
#include <widgets/QIMainDialog.h>
#include <widgets/QIWithRetranslateUI.h>

#include <QIcon>
#include <QPushButton> // QIMainDialog keeps a guarded pointer to its default button
#include <QList>
#include <QUrl>

class QAction;
class QFrame;
class QILabel;
class QIDialogButtonBox;
class QITabWidget;
class QITreeWidget;
class QLabel;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class QuilMediaList;
class QuilMedium;
class QuilProgressBar;
class UIToolBar;
class MediaItem;

class QuilMediaManagerDlg : public QIWithRetranslateUI2<QIMainDialog>
{
    Q_OBJECT

public:
    /** Opens the one window, or shows, restores and activates the open one. */
    static void showModeless(QWidget *pCenterWidget = nullptr, bool fRefresh = true);
    /** The open window; null when none is open. */
    static QuilMediaManagerDlg *modelessInstance() { return s_pInstance; }

    QuilMediaManagerDlg(QWidget *pParent = nullptr, Qt::WindowFlags flags = Qt::Dialog);
    ~QuilMediaManagerDlg() override;

public slots:
    void refreshAll();

    void mediumAdded(const QuilMedium &medium);
    void mediumUpdated(const QuilMedium &medium);
    void mediumRemoved(QuilDefs::MediumType enmType, const QString &strId);
    void mediumEnumStarted();
    void mediumEnumerated(const QuilMedium &medium);
    void mediumEnumFinished(const QuilMediaList &list);

    void doNewMedium();
    void doAddMedium();
    void doCopyMedium();
    void doModifyMedium();
    void doRemoveMedium();
    void doReleaseMedium();
    bool releaseMediumFrom(const QuilMedium &medium, const QString &strMachineId);
    /** Whether every machine using the medium now may have it detached: none saved, running or
        between two states. */
    bool machinesAllowRelease(const QuilMedium &medium);

    void processCurrentChanged(int iIndex = -1);
    void processCurrentChanged(QTreeWidgetItem *pItem, QTreeWidgetItem *pPrevItem = nullptr);
    void processDoubleClick(QTreeWidgetItem *pItem, int iColumn);
    void showContextMenu(const QPoint &pos);
    void machineStateChanged(const QString &strId, KMachineState enmState);
    void makeRequestForAdjustTable();
    void performTablesAdjustment();

protected:
    bool eventFilter(QObject *pObject, QEvent *pEvent) override;
    void closeEvent(QCloseEvent *pEvent) override;
    void retranslateUi() override;

private:
    enum class ItemChange { Added, Updated, Removed };

    void initialize(bool fRefresh);
    void clearListsForRefill(int cTotal);
    static void setSizeColumnsFollowContents(QTreeWidget *pList, bool fFollow);
    void clearDetailPanes();
    void finishRefill();
    static QString formatDetailText(const QString &strText, bool fCompact = true, const QString &strElipsis = "middle");
    void updateTabWarning(MediaItem *pItem, ItemChange enmChange);
    MediaItem *findItemById(QTreeWidget *pList, const QString &strId) const;
    void selectItem(QTreeWidget *pList, QTreeWidgetItem *pItem);
    MediaItem *makeHardDiskItem(const QuilMedium &medium);
    bool acceptsDroppedUrls(const QList<QUrl> &urls) const;
    void addDroppedUrls(const QList<QUrl> &urls);
    void openAndAddMedium(const QString &strLocation, QuilDefs::MediumType enmKind);
    QuilDefs::MediumType currentKind() const;
    QTreeWidget *currentList() const;
    QTreeWidget *listForKind(QuilDefs::MediumType enmKind) const;
    QString &pendingIdForKind(QuilDefs::MediumType enmKind);
    static MediaItem *toMediaItem(QTreeWidgetItem *pItem);

    static QuilMediaManagerDlg *s_pInstance;

    /* The form. Null until built: the base's event filter can run while the children are made. */
    QWidget *mCentralWidget = nullptr;
    QITabWidget *mTabWidget = nullptr;
    QITreeWidget *mTwHD = nullptr, *mTwCD = nullptr, *mTwFD = nullptr;
    QFrame *mHDContainer = nullptr, *mCDContainer = nullptr, *mFDContainer = nullptr;
    QLabel *m_pTypeLabel = nullptr, *m_pLocationLabel = nullptr, *m_pFormatLabel = nullptr, *m_pDetailsLabel = nullptr,
           *m_pUsageLabel = nullptr;
    QILabel *m_pTypePane = nullptr, *m_pLocationPane = nullptr, *m_pFormatPane = nullptr, *m_pDetailsPane = nullptr,
            *m_pUsagePane = nullptr;
    QLabel *mLbCD1 = nullptr, *mLbCD2 = nullptr, *mLbFD1 = nullptr, *mLbFD2 = nullptr;
    QILabel *mIpCD1 = nullptr, *mIpCD2 = nullptr, *mIpFD1 = nullptr, *mIpFD2 = nullptr;
    QIDialogButtonBox *mButtonBox = nullptr;

    QuilProgressBar *m_pProgressBar = nullptr;
    CQuillstone m_api;
    bool m_fSettingUp = false;
    QIcon m_hardDiskTabIcon, m_opticalTabIcon, m_floppyTabIcon;
    QMenu *m_pContextMenu = nullptr;
    QMenu *m_pActionsMenu = nullptr;
    UIToolBar *m_pToolBar = nullptr;
    QAction *m_pNewAction = nullptr, *m_pAddAction = nullptr, *m_pCopyAction = nullptr, *m_pModifyAction = nullptr,
            *m_pRemoveAction = nullptr, *m_pReleaseAction = nullptr, *m_pRefreshAction = nullptr;
    bool m_fHardDisksInaccessible = false, m_fOpticalInaccessible = false, m_fFloppiesInaccessible = false;
    QString m_strPendingHardDiskId, m_strPendingOpticalId, m_strPendingFloppyId;
    bool m_afFitPending[3] = {false, false, false}; ///< a column fit is queued for the list of the kind
};
