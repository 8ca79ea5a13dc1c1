// The items of the storage tree: an invisible root, the storage controllers under it and the
// attachments (hard disks, CD/DVD and floppy drives) under their controller. Each item owns its
// children and registers with its parent on construction; the per-bus controller descriptions
// give the sub-types, device types and icons of a controller.
#pragma once

#include <settings/machine/PixmapPool.h>

#include <globals/StorageSlot.h>

#include "QuilGuiWrappers.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QUuid>
#include <QVector>

#include <array>
#include <memory>

using DeviceTypeList = QList<KDeviceType>;
using SlotsList = QList<StorageSlot>;
using ControllerTypeList = QList<KStorageControllerType>;

class AbstractItem
{
public:
    enum ItemType
    {
        ItemTypeNone = 0,
        ItemTypeRoot = 1,
        ItemTypeController = 2,
        ItemTypeAttachment = 3
    };

    explicit AbstractItem(AbstractItem *pParent = nullptr);
    virtual ~AbstractItem();
    AbstractItem(const AbstractItem &) = delete;
    AbstractItem &operator=(const AbstractItem &) = delete;

    AbstractItem *parent() const { return m_pParent; }
    QUuid id() const { return m_id; }

    virtual ItemType itemType() const = 0;
    virtual AbstractItem *childAt(int iPosition) const = 0;
    virtual AbstractItem *childById(const QUuid &id) const = 0;
    virtual int indexOfChild(AbstractItem *pItem) const = 0;
    virtual int childCount() const = 0;
    virtual QString text() const = 0;
    virtual QString toolTip() const = 0;
    /** 0: no children, 1: collapsed, 2: expanded. */
    virtual QPixmap pixmap(int iState = 0) = 0;
    virtual void appendChild(AbstractItem *pItem) = 0;
    virtual void removeChild(AbstractItem *pItem) = 0;

private:
    AbstractItem *m_pParent;
    QUuid m_id;
};

/** What a controller of one bus offers: sub-types, device types and icons. */
class AbstractControllerType
{
public:
    AbstractControllerType(KStorageBus enmBus, KStorageControllerType enmType,
                           std::array<PixmapPool::IconKind, 3> iconKinds);
    virtual ~AbstractControllerType() = default;

    virtual KStorageControllerType firstSubtype() const = 0;
    virtual uint subtypeCount() const = 0;

    KStorageBus bus() const { return m_enmBus; }
    KStorageControllerType controllerType() const { return m_enmType; }
    void setControllerType(KStorageControllerType enmType) { m_enmType = enmType; }
    ControllerTypeList subtypes() const;
    PixmapPool::IconKind iconKind(int iState) const;
    /** The device types the bus takes, in the API's order; asked anew on every call. */
    DeviceTypeList deviceTypes() const;

    /** The description of a bus (1 to 5); null for any other value. */
    static std::unique_ptr<AbstractControllerType> create(KStorageBus enmBus, KStorageControllerType enmType);

private:
    KStorageBus m_enmBus;
    KStorageControllerType m_enmType;
    std::array<PixmapPool::IconKind, 3> m_iconKinds;
};

class ControllerItem;

class RootItem : public AbstractItem
{
public:
    RootItem();
    ~RootItem() override;

    ItemType itemType() const override { return ItemTypeRoot; }
    AbstractItem *childAt(int iPosition) const override;
    AbstractItem *childById(const QUuid &id) const override;
    int indexOfChild(AbstractItem *pItem) const override;
    int childCount() const override { return m_controllers.size(); }
    QString text() const override { return QString(""); }
    QString toolTip() const override { return QString(""); }
    QPixmap pixmap(int iState = 0) override;
    void appendChild(AbstractItem *pItem) override;
    void removeChild(AbstractItem *pItem) override;

private:
    /* Kept as the base type: a child leaves the list from its base destructor. */
    QList<AbstractItem *> m_controllers;
};

class AttachmentItem;

class ControllerItem : public AbstractItem
{
public:
    /** The bus must have a description (1 to 5). */
    ControllerItem(AbstractItem *pParent, const QString &strName, KStorageBus enmBus, KStorageControllerType enmType);
    ~ControllerItem() override;

    ItemType itemType() const override { return ItemTypeController; }
    AbstractItem *childAt(int iPosition) const override;
    AbstractItem *childById(const QUuid &id) const override;
    int indexOfChild(AbstractItem *pItem) const override;
    int childCount() const override { return m_attachments.size(); }
    QString text() const override { return m_strName; }
    /** The controller's own tool tip (name, bus and sub-type). */
    QString toolTip() const override;
    QPixmap pixmap(int iState = 0) override;
    void appendChild(AbstractItem *pItem) override;
    void removeChild(AbstractItem *pItem) override;

    QString name() const { return m_strName; }
    void setName(const QString &strName) { m_strName = strName; }
    KStorageBus bus() const { return m_pType->bus(); }
    KStorageControllerType controllerType() const { return m_pType->controllerType(); }
    void setControllerType(KStorageControllerType enmType) { m_pType->setControllerType(enmType); }
    ControllerTypeList controllerTypes() const { return m_pType->subtypes(); }
    /** Never below the highest port an attachment uses plus one; a raised value stays stored. */
    uint portCount();
    /** Stores at most the bus's maximum port count. */
    void setPortCount(uint uPortCount);
    bool useHostIoCache() const { return m_fUseHostIoCache; }
    void setUseHostIoCache(bool fUse) { m_fUseHostIoCache = fUse; }
    SlotsList allSlots() const;
    SlotsList usedSlots() const;
    DeviceTypeList deviceTypes() const { return m_pType->deviceTypes(); }
    /** The attachments in display order; sort() replaces the order. */
    QList<AttachmentItem *> attachments() const;
    void setAttachments(const QList<AttachmentItem *> &attachments);

private:
    QString m_strName;
    std::unique_ptr<AbstractControllerType> m_pType;
    uint m_uPortCount = 0;
    bool m_fUseHostIoCache = false;
    /* Kept as the base type: a child leaves the list from its base destructor. */
    QList<AbstractItem *> m_attachments;
};

class AttachmentItem : public AbstractItem
{
public:
    /** Takes the first free slot of the controller; (0, 0, 0) when it offers none. */
    AttachmentItem(AbstractItem *pParent, KDeviceType enmDeviceType);

    ItemType itemType() const override { return ItemTypeAttachment; }
    AbstractItem *childAt(int) const override { return nullptr; }
    AbstractItem *childById(const QUuid &) const override { return nullptr; }
    int indexOfChild(AbstractItem *) const override { return 0; }
    int childCount() const override { return 0; }
    QString text() const override { return m_strName; }
    QString toolTip() const override { return m_strToolTip; }
    QPixmap pixmap(int iState = 0) override;
    void appendChild(AbstractItem *) override {}
    void removeChild(AbstractItem *) override {}

    KDeviceType deviceType() const { return m_enmDeviceType; }
    void setDeviceType(KDeviceType enmType) { m_enmDeviceType = enmType; }
    StorageSlot slot() const { return m_slot; }
    void setSlot(const StorageSlot &slot) { m_slot = slot; }
    /** The controller's slots not taken by another attachment, the own slot included. */
    SlotsList freeSlots() const;
    QString mediumId() const { return m_strMediumId; }
    /** Stores the media list's id for it (the null medium's when unknown) and refreshes the texts. */
    void setMediumId(const QString &strId);
    bool isHostDrive() const { return m_fHostDrive; }
    bool passthrough() const { return m_fPassthrough; }
    void setPassthrough(bool fOn) { m_fPassthrough = fOn; }
    bool tempEject() const { return m_fTempEject; }
    void setTempEject(bool fOn) { m_fTempEject = fOn; }
    bool nonRotational() const { return m_fNonRotational; }
    void setNonRotational(bool fOn) { m_fNonRotational = fOn; }
    QString sizeText() const { return m_strSize; }
    QString logicalSizeText() const { return m_strLogicalSize; }
    QString locationText() const { return m_strLocation; }
    QString formatText() const { return m_strFormat; }
    QString detailsText() const { return m_strDetails; }
    QString usageText() const { return m_strUsage; }
    /** Derives the presentation of the medium from the media list once. */
    void refreshTexts();

private:
    KDeviceType m_enmDeviceType;
    StorageSlot m_slot;
    QString m_strMediumId;
    bool m_fHostDrive = false;
    bool m_fPassthrough = false;
    bool m_fTempEject = false;
    bool m_fNonRotational = false;
    QString m_strName;
    QString m_strToolTip;
    QPixmap m_icon;
    QString m_strSize;
    QString m_strLogicalSize;
    QString m_strLocation;
    QString m_strFormat;
    QString m_strDetails;
    QString m_strUsage;
};

Q_DECLARE_METATYPE(AbstractItem::ItemType)
Q_DECLARE_METATYPE(DeviceTypeList)
Q_DECLARE_METATYPE(SlotsList)
Q_DECLARE_METATYPE(ControllerTypeList)
