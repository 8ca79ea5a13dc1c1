// UIMachineSettingsStorage: the Storage page of the machine settings. A tree of the machine's
// storage controllers and their attachments (StorageModel) with an information pane beside it;
// the user adds and removes controllers and devices, edits their attributes and chooses the
// media of the drives. Saving removes what went or changed slot first, then creates and updates.
#pragma once

#include <settings/UISettingsCache.h>
#include <settings/UISettingsPageMachine.h>

#include <globals/QuilDefs.h>
#include <globals/StorageSlot.h>

#include <QList>

#include <memory>

class QAction;
class QMenu;
class QModelIndex;
class QMouseEvent;
class QPainter;
class QPoint;
class QRect;
class QIWidgetValidator;
class QuilMedium;
class StorageModel;
class StorageMediaSnapshot;
class UIMediumIDHolder;

namespace Ui {
class UIMachineSettingsStorage;
}

/** The page as a whole holds no data: its changes are those of its controllers. */
struct UIDataSettingsMachineStorage
{
    bool operator==(const UIDataSettingsMachineStorage &) const = default;
};

struct UIDataSettingsMachineStorageController
{
    QString name;
    KStorageBus bus = KStorageBus_Null;
    KStorageControllerType controllerType = KStorageControllerType_Null;
    quint32 portCount = 0;
    bool useHostIoCache = false;

    bool operator==(const UIDataSettingsMachineStorageController &) const = default;
};

struct UIDataSettingsMachineStorageAttachment
{
    KDeviceType deviceType = KDeviceType_Null;
    int port = -1;
    int device = -1;
    QString mediumId;
    bool passthrough = false;
    bool tempEject = false;
    bool nonRotational = false;

    bool operator==(const UIDataSettingsMachineStorageAttachment &) const = default;
};

using UISettingsCacheMachineStorageAttachment = UISettingsCache<UIDataSettingsMachineStorageAttachment>;
using UISettingsCacheMachineStorageController =
    UISettingsCachePool<UIDataSettingsMachineStorageController, UISettingsCacheMachineStorageAttachment>;

/** Never removed or created itself, so it is changed exactly when a controller is. */
class UISettingsCacheMachineStorage
    : public UISettingsCachePool<UIDataSettingsMachineStorage, UISettingsCacheMachineStorageController>
{
public:
    bool isRemoved() const override { return false; }
    bool isCreated() const override { return false; }
};

class UIMachineSettingsStorage : public UISettingsPageMachine
{
    Q_OBJECT

public:
    UIMachineSettingsStorage();
    ~UIMachineSettingsStorage() override;

    void loadToCache(QVariant &data) override;
    void fetchFromCache() override;
    void storeToCache() override;
    void saveFromCache(QVariant &data) override;
    void attachValidator(QIWidgetValidator *pValidator) override;
    bool validatePage(QString &strWarning, QString &strTitle) override;
    void setDialogType(SettingsDialogType settingsDialogType) override;
    bool isChanged() override { return m_cache.isChanged(); }

    /** The chipset chosen on the System page; it sets the controller limits. */
    void setChipsetType(KChipsetType enmType);

    /** The tree's model, for the dialog's tests. */
    StorageModel *storageModel() const { return m_pModel; }

signals:
    /** Every change the user makes to the tree or the pane. */
    void storageChanged();

protected:
    void retranslateUi() override;
    void adjustToDialogType() override;
    void showEvent(QShowEvent *pEvent) override;

private slots:
    void mediumUpdated(const QuilMedium &medium);
    void mediumRemoved(QuilDefs::MediumType enmType, const QString &strMediumId);
    void addController();
    void addIDEController();
    void addSATAController();
    void addSCSIController();
    void addFloppyController();
    void addSASController();
    void delController();
    void addAttachment();
    void addHDAttachment();
    void addCDAttachment();
    void addFDAttachment();
    void delAttachment();
    void getInformation();
    void setInformation();
    void sltPrepareOpenMediumMenu();
    void sltCreateNewHardDisk();
    void sltUnmountDevice();
    void sltChooseExistingMedium();
    void sltChooseHostDrive();
    void sltChooseRecentMedium();
    void updateActionsState();
    void onRowInserted(const QModelIndex &parent, int iPosition);
    void onRowRemoved();
    void onCurrentItemChanged();
    void onContextMenuRequested(const QPoint &position);
    void onDrawItemBranches(QPainter *pPainter, const QRect &rect, const QModelIndex &index);
    void onMouseMoved(QMouseEvent *pEvent);
    void onMouseClicked(QMouseEvent *pEvent);

private:
    void addControllerOfBus(const char *pszBaseName, KStorageBus enmBus, KStorageControllerType enmType);
    QString makeUniqueControllerName(const QString &strBaseName) const;
    void updateInformationLabels(KDeviceType enmDevice);
    void addAttachmentOfType(KDeviceType enmDevice);
    int countAttachmentsOfType(KDeviceType enmDevice) const;
    /** Every attachment of the tree, controller by controller. */
    QList<QModelIndex> attachmentIndexes() const;
    QString runNewHardDiskWizard();
    QString chooseMediumFile(QuilDefs::MediumType enmType);
    void addOpenFileEntry(QMenu *pMenu, const QString &strText);
    void addHostDriveEntries(QMenu *pMenu);
    void addRecentMediaEntries(QMenu *pMenu, QuilDefs::MediumType enmType);
    QModelIndex attachmentIndexBySlot(const QModelIndex &controllerIndex, const StorageSlot &slot) const;
    static QString elideMarkup(const QString &strText);
    void revalidate();
    /** The add button of the current controller's row under the pointer, as its device kind. */
    KDeviceType addButtonAt(const QModelIndex &index, const QPoint &position) const;
    bool isOverExpander(const QModelIndex &index, const QPoint &position) const;
    void setToolTipType(int iType);

    /* Saving; every step stops when the machine wrapper failed before. */
    bool isMachineUsable() const;
    bool applyStorageChanges();
    bool applyControllerRemoval(const UISettingsCacheMachineStorageController &ctrl);
    bool applyAttachmentRemoval(const UISettingsCacheMachineStorageController &ctrl,
                                const UISettingsCacheMachineStorageAttachment &att);
    bool applyControllerCreation(const UISettingsCacheMachineStorageController &ctrl);
    bool applyControllerUpdate(const UISettingsCacheMachineStorageController &ctrl);
    bool applyAttachmentCreation(const UISettingsCacheMachineStorageController &ctrl,
                                 const UISettingsCacheMachineStorageAttachment &att);
    bool applyAttachmentUpdate(const UISettingsCacheMachineStorageController &ctrl,
                               const UISettingsCacheMachineStorageAttachment &att);
    void applyControllerAttributes(CStorageController &controller, const UIDataSettingsMachineStorageController &data);
    void reportAttachFailure(const UIDataSettingsMachineStorageController &ctrl,
                             const UIDataSettingsMachineStorageAttachment &att, const QString &strLocation);

    std::unique_ptr<Ui::UIMachineSettingsStorage> m_pUi;
    QIWidgetValidator *m_pValidator = nullptr;
    QString m_strSettingsFilePath;
    QString m_strOSTypeId;
    StorageModel *m_pModel = nullptr;
    QAction *m_pAddCtrAction = nullptr;
    QAction *m_pDelCtrAction = nullptr;
    QAction *m_pAddIDECtrAction = nullptr;
    QAction *m_pAddSATACtrAction = nullptr;
    QAction *m_pAddSCSICtrAction = nullptr;
    QAction *m_pAddSASCtrAction = nullptr;
    QAction *m_pAddFloppyCtrAction = nullptr;
    QAction *m_pAddAttAction = nullptr;
    QAction *m_pDelAttAction = nullptr;
    QAction *m_pAddHDAttAction = nullptr;
    QAction *m_pAddCDAttAction = nullptr;
    QAction *m_pAddFDAttAction = nullptr;
    UIMediumIDHolder *m_pMediumIdHolder = nullptr;
    QMenu *m_pOpenMediumMenu = nullptr;
    bool m_fLoadingInProgress = false;
    bool m_fPolished = false;
    bool m_fFillingTree = false; ///< fetchFromCache rebuilds the tree: row events leave the pane alone
    std::unique_ptr<StorageMediaSnapshot> m_pMedia;
    UISettingsCacheMachineStorage m_cache;
};
