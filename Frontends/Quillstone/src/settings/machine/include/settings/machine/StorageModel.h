// StorageModel: the one-column tree model behind the storage page's tree: an invisible root
// row, the controllers under it and their attachments under them. The page reads and edits it
// through the custom roles; the limits (controllers per chipset, devices per controller, free
// slots) come from the API's system properties each time they are asked.
#pragma once

#include <settings/UISettingsDefs.h>
#include <settings/machine/StorageModelItems.h>

#include <QAbstractItemModel>
#include <QMap>

#include <memory>

class StorageModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum ToolTipType
    {
        ToolTipItem = 0,
        ToolTipExpander = 1,
        ToolTipAddHardDisk = 2,
        ToolTipAddOptical = 3,
        ToolTipAddFloppy = 4
    };

    enum StorageRole
    {
        ItemIdRole = Qt::UserRole + 1,
        ItemIconRole,
        ItemIconRectRole,
        ItemTextRole,
        ItemTextPosRole,
        ItemTypeRole,
        IsControllerRole,
        IsAttachmentRole,
        ToolTipTypeRole,
        CanAddIdeControllerRole,
        CanAddSataControllerRole,
        CanAddScsiControllerRole,
        CanAddFloppyControllerRole,
        CanAddSasControllerRole,
        CanAddAttachmentRole,
        ControllerNameRole,
        ControllerTypeRole,
        ControllerTypesRole,
        ControllerDeviceTypesRole,
        ControllerBusRole,
        ControllerPortCountRole,
        ControllerHostIoCacheRole,
        AttachmentSlotRole,
        AttachmentFreeSlotsRole,
        AttachmentDeviceTypeRole,
        AttachmentMediumIdRole,
        AttachmentIsHostDriveRole = AttachmentMediumIdRole + 2,
        AttachmentPassthroughRole,
        AttachmentTempEjectRole,
        AttachmentNonRotationalRole,
        AttachmentSizeRole,
        AttachmentLogicalSizeRole,
        AttachmentLocationRole,
        AttachmentFormatRole,
        AttachmentDetailsRole,
        AttachmentUsageRole,
        MarginRole,
        SpacingRole,
        IconSizeRole,
        HardDiskIconRole,
        OpticalIconRole,
        FloppyIconRole,
        AddHardDiskIconRole,
        AddHardDiskDisabledIconRole,
        AddOpticalIconRole,
        AddOpticalDisabledIconRole,
        AddFloppyIconRole,
        AddFloppyDisabledIconRole,
        AddHardDiskRectRole,
        AddOpticalRectRole,
        AddFloppyRectRole
    };

    explicit StorageModel(QObject *pParent = nullptr);
    ~StorageModel() override;

    QModelIndex index(int iRow, int iColumn, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant data(const QModelIndex &index, int iRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int iRole) override;
    void sort(int iColumn = 0, Qt::SortOrder order = Qt::AscendingOrder) override;

    /** The root item's index, row 0 under the invalid index. */
    QModelIndex rootIndex() const { return index(0, 0); }
    /** The new controller's index, at the end of the root; invalid for a bus outside 1 to 5. */
    QModelIndex insertController(const QString &strName, KStorageBus enmBus, KStorageControllerType enmType);
    void removeController(const QUuid &controllerId);
    /**
     * The new attachment's index, at the end of the controller; invalid (and nothing added) when
     * no controller has the id or the controller has no free slot.
     */
    QModelIndex insertAttachment(const QUuid &controllerId, KDeviceType enmDeviceType, const QString &strMediumId);
    void removeAttachment(const QUuid &controllerId, const QUuid &attachmentId);
    void clearControllers();

    /** The number of controllers per bus 1 to 5. */
    QMap<KStorageBus, int> controllerCounts() const;
    /** The chipset's limit per bus 1 to 5. */
    QMap<KStorageBus, int> maxControllerCounts() const;

    void setDialogType(SettingsDialogType enmType) { m_enmDialogType = enmType; }
    KChipsetType chipsetType() const { return m_enmChipsetType; }
    void setChipsetType(KChipsetType enmType) { m_enmChipsetType = enmType; }

private:
    static AbstractItem *itemOf(const QModelIndex &index);
    bool canAddController(KStorageBus enmBus) const;
    QString controllerToolTip(const QModelIndex &index, ControllerItem *pController) const;

    std::unique_ptr<RootItem> m_pRoot;
    ToolTipType m_enmToolTipType = ToolTipItem;
    KChipsetType m_enmChipsetType = KChipsetType_PIIX3;
    SettingsDialogType m_enmDialogType = SettingsDialogType_Wrong;
};

Q_DECLARE_METATYPE(StorageModel::ToolTipType)
