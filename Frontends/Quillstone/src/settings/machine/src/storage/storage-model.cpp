// The storage tree model: Qt's model operations over the item tree, the custom roles the page
// and the delegate read, and the limits taken from the API's system properties.
#include <settings/machine/StorageModel.h>

#include <globals/QuilGlobal.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QTreeView>

namespace {

constexpr int g_iStorageMargin = 4;
constexpr int g_iStorageSpacing = 4;
constexpr int g_iStorageIconSize = 16;
// The buses that controllerCounts() and maxControllerCounts() give an entry to. A bus left out
// here gets no maximum at all and shows up in the counts only once a controller of it exists.
constexpr KStorageBus g_aStorageBuses[] = {KStorageBus_IDE, KStorageBus_SATA, KStorageBus_SCSI, KStorageBus_Floppy,
                                           KStorageBus_SAS};

QString storageModelTr(const char *pszText)
{
    return QCoreApplication::translate("UIMachineSettingsStorage", pszText);
}

void registerStorageMetaTypes()
{
    static const bool s_fDone = [] {
        qRegisterMetaType<KDeviceType>("KDeviceType");
        qRegisterMetaType<KStorageBus>("KStorageBus");
        qRegisterMetaType<KStorageControllerType>("KStorageControllerType");
        qRegisterMetaType<AbstractItem::ItemType>("AbstractItem::ItemType");
        qRegisterMetaType<StorageModel::ToolTipType>("StorageModel::ToolTipType");
        qRegisterMetaType<StorageSlot>("StorageSlot");
        qRegisterMetaType<DeviceTypeList>("DeviceTypeList");
        qRegisterMetaType<SlotsList>("SlotsList");
        qRegisterMetaType<ControllerTypeList>("ControllerTypeList");
        return true;
    }();
    Q_UNUSED(s_fDone);
}

/** The value of a registered type; a variant of another type converted when Qt can, else 0. */
template <class T>
T storageValue(const QVariant &value)
{
    if (value.canConvert<T>())
        return value.value<T>();
    bool fOk = false;
    const int iValue = value.toInt(&fOk);
    return fOk ? T(iValue) : T(0);
}

// A slot is a bus, port and device together, not one number, so there is no detour through toInt()
// here: a variant that does not convert gives a default-made slot.
template <>
StorageSlot storageValue<StorageSlot>(const QVariant &value)
{
    return value.canConvert<StorageSlot>() ? value.value<StorageSlot>() : StorageSlot();
}

} // namespace

StorageModel::StorageModel(QObject *pParent)
    : QAbstractItemModel(pParent)
    , m_pRoot(std::make_unique<RootItem>())
{
    registerStorageMetaTypes();
}

StorageModel::~StorageModel() = default;

// Reads back the pointer that index() and parent() store in each index they create. The index does
// not keep the item alive, so one held across the delete of its item must not be passed in.
AbstractItem *StorageModel::itemOf(const QModelIndex &index)
{
    return index.isValid() ? static_cast<AbstractItem *>(index.internalPointer()) : nullptr;
}

// The tree has one top-level row, the root item, with the controllers below it and their
// attachments below them. hasIndex() checks row and column against rowCount() and columnCount()
// first, so with no parent just row 0 passes.
QModelIndex StorageModel::index(int iRow, int iColumn, const QModelIndex &parent) const
{
    if (!hasIndex(iRow, iColumn, parent))
        return QModelIndex();
    if (!parent.isValid())
        return createIndex(iRow, iColumn, m_pRoot.get());
    AbstractItem *pChild = itemOf(parent)->childAt(iRow);
    return pChild ? createIndex(iRow, iColumn, pChild) : QModelIndex();
}

QModelIndex StorageModel::parent(const QModelIndex &index) const
{
    AbstractItem *pItem = itemOf(index);
    AbstractItem *pParent = pItem ? pItem->parent() : nullptr;
    if (!pParent)
        return QModelIndex();
    // The index made here is the parent's, so its row is its place among the grandparent's
    // children. For an attachment that is the controller's row under the root; the root itself has
    // no parent and sits at row 0.
    const int iRow = pParent->parent() ? pParent->parent()->indexOfChild(pParent) : 0;
    return createIndex(iRow, 0, pParent);
}

int StorageModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? itemOf(parent)->childCount() : 1;
}

int StorageModel::columnCount(const QModelIndex &) const
{
    return 1;
}

Qt::ItemFlags StorageModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : QAbstractItemModel::flags(index);
}

// Tells whether one more controller of the bus fits under the API's limit for the current chipset.
// With a limit of 1 and one controller present, 1 is not below 1 and the answer is false. Outside
// the offline dialog it is false without asking the API.
bool StorageModel::canAddController(KStorageBus enmBus) const
{
    if (m_enmDialogType != SettingsDialogType_Offline)
        return false;
    const ULONG cMax = QuilGlobal::instance().quillstone().GetSystemProperties().GetMaxInstancesOfStorageBus(
        m_enmChipsetType, enmBus);
    return ULONG(controllerCounts().value(enmBus)) < cMax;
}

QString StorageModel::controllerToolTip(const QModelIndex &index, ControllerItem *pController) const
{
    switch (m_enmToolTipType)
    {
    case ToolTipExpander:
        // A controller with no attachments has nothing to expand, so the case leaves the switch
        // and the controller's own tool tip is used. The this-> is needed because the parameter
        // hides the method index().
        if (this->index(0, 0, index).isValid())
            return storageModelTr("<nobr>Expand/Collapse&nbsp;Item</nobr>");
        break;
    case ToolTipAddHardDisk: return storageModelTr("<nobr>Add&nbsp;Hard&nbsp;Disk</nobr>");
    case ToolTipAddOptical: return storageModelTr("<nobr>Add&nbsp;CD/DVD&nbsp;Device</nobr>");
    case ToolTipAddFloppy: return storageModelTr("<nobr>Add&nbsp;Floppy&nbsp;Device</nobr>");
    default: break;
    }
    return pController->toolTip();
}

// Answers the standard Qt roles the view asks for and the custom ones for page and delegate. Roles
// that belong to one kind of item return a neutral value on the other kinds, such as an empty
// string, false or a Null enum, so callers may ask without checking the type first.
QVariant StorageModel::data(const QModelIndex &index, int iRole) const
{
    if (!index.isValid())
        return QVariant();
    AbstractItem *pItem = itemOf(index);
    auto *pController = pItem && pItem->itemType() == AbstractItem::ItemTypeController
                            ? static_cast<ControllerItem *>(pItem) : nullptr;
    auto *pAttachment = pItem && pItem->itemType() == AbstractItem::ItemTypeAttachment
                            ? static_cast<AttachmentItem *>(pItem) : nullptr;
    const auto iconOf = [](PixmapPool::IconKind enmKind) { return QVariant(PixmapPool::instance()->icon(enmKind)); };
    const auto addRect = [this, &index](int iX) {
        const int iMargin = data(index, MarginRole).toInt();
        const int iIconSize = data(index, IconSizeRole).toInt();
        return QVariant(QRect(iX, iMargin, iIconSize, iIconSize));
    };

    switch (iRole)
    {
    case Qt::ToolTipRole:
        if (pController)
            return controllerToolTip(index, pController);
        return pItem ? pItem->toolTip() : QString("");
    case Qt::FontRole:
        return QApplication::font();
    case Qt::SizeHintRole:
    {
        const QFontMetrics metrics(data(index, Qt::FontRole).value<QFont>());
        // The row is as high as the taller of text and icon plus a margin above and below. A font
        // 14 pixels high gives max(14, 16) + 2 * 4 = 24, one of 20 gives 28. The width is a fixed
        // 1 and says nothing about the text.
        const int iHeight = qMax(metrics.height(), data(index, IconSizeRole).toInt());
        return QSize(1, iHeight + 2 * data(index, MarginRole).toInt());
    }
    case ItemIdRole:
        return pItem ? pItem->id().toString() : QUuid().toString();
    case ItemIconRole:
    {
        if (!pItem)
            return QPixmap();
        // State 0 is an item without children, 1 a collapsed and 2 an expanded one. Expansion is
        // known to the view alone, so the model asks its QObject parent; if that is no QTreeView,
        // the state stays 0. The QObject:: prefix is needed because parent(index) hides the other
        // parent().
        int iState = 0;
        if (pItem->childCount() > 0)
            if (auto *pView = qobject_cast<QTreeView *>(QObject::parent()))
                iState = pView->isExpanded(index) ? 2 : 1;
        return pItem->pixmap(iState);
    }
    case ItemIconRectRole:
    {
        const int iMargin = data(index, MarginRole).toInt();
        const int iIconSize = data(index, IconSizeRole).toInt();
        return QRect(iMargin, iMargin, iIconSize, iIconSize);
    }
    case ItemTextRole:
        return pItem ? pItem->text() : QString("");
    case ItemTextPosRole:
    {
        const int iX = data(index, MarginRole).toInt() + data(index, IconSizeRole).toInt() +
                       2 * data(index, SpacingRole).toInt();
        const QFontMetrics metrics(data(index, Qt::FontRole).value<QFont>());
        // A baseline for centred text: half the ascent below the middle of the row, less one
        // pixel. With an ascent of 12 and a row of 24 it is 6 + 12 - 1 = 17.
        const int iY = metrics.ascent() / 2 + data(index, Qt::SizeHintRole).toSize().height() / 2 - 1;
        return QPoint(iX, iY);
    }
    case ItemTypeRole:
        return QVariant::fromValue(pItem ? pItem->itemType() : AbstractItem::ItemTypeNone);
    case IsControllerRole:
        return pController != nullptr;
    case IsAttachmentRole:
        return pAttachment != nullptr;
    case ToolTipTypeRole:
        return QVariant::fromValue(m_enmToolTipType);
    // These answers do not depend on the item, but the index must be valid, so the page keeps a
    // current index even in an empty tree.
    case CanAddIdeControllerRole: return canAddController(KStorageBus_IDE);
    case CanAddSataControllerRole: return canAddController(KStorageBus_SATA);
    case CanAddScsiControllerRole: return canAddController(KStorageBus_SCSI);
    case CanAddFloppyControllerRole: return canAddController(KStorageBus_Floppy);
    case CanAddSasControllerRole: return canAddController(KStorageBus_SAS);
    case CanAddAttachmentRole:
    {
        if (!pController || m_enmDialogType != SettingsDialogType_Offline)
            return false;
        const CSystemProperties properties = QuilGlobal::instance().quillstone().GetSystemProperties();
        // The limit is devices per port times ports, taken from the API for the bus: 2 devices on
        // each of 2 ports allow 4 attachments. It uses the largest port count of the bus, not the
        // one set on the controller; insertAttachment() checks the free slots itself.
        const ULONG cMax = properties.GetMaxDevicesPerPortForStorageBus(pController->bus()) *
                           properties.GetMaxPortCountForStorageBus(pController->bus());
        return ULONG(rowCount(index)) < cMax;
    }
    case ControllerNameRole:
        return pController ? pController->name() : QString("");
    case ControllerTypeRole:
        return QVariant::fromValue(pController ? pController->controllerType() : KStorageControllerType_Null);
    case ControllerTypesRole:
        return QVariant::fromValue(pController ? pController->controllerTypes() : ControllerTypeList());
    case ControllerDeviceTypesRole:
        return QVariant::fromValue(pController ? pController->deviceTypes() : DeviceTypeList());
    case ControllerBusRole:
        return QVariant::fromValue(pController ? pController->bus() : KStorageBus_Null);
    case ControllerPortCountRole:
        return pController ? pController->portCount() : 0u;
    case ControllerHostIoCacheRole:
        return pController ? pController->useHostIoCache() : false;
    case AttachmentSlotRole:
        return QVariant::fromValue(pAttachment ? pAttachment->slot() : StorageSlot());
    case AttachmentFreeSlotsRole:
        return QVariant::fromValue(pAttachment ? pAttachment->freeSlots() : SlotsList());
    case AttachmentDeviceTypeRole:
        return QVariant::fromValue(pAttachment ? pAttachment->deviceType() : KDeviceType_Null);
    case AttachmentMediumIdRole: return pAttachment ? pAttachment->mediumId() : QString("");
    case AttachmentIsHostDriveRole: return pAttachment ? pAttachment->isHostDrive() : false;
    case AttachmentPassthroughRole: return pAttachment ? pAttachment->passthrough() : false;
    case AttachmentTempEjectRole: return pAttachment ? pAttachment->tempEject() : false;
    case AttachmentNonRotationalRole: return pAttachment ? pAttachment->nonRotational() : false;
    case AttachmentSizeRole: return pAttachment ? pAttachment->sizeText() : QString("");
    case AttachmentLogicalSizeRole: return pAttachment ? pAttachment->logicalSizeText() : QString("");
    case AttachmentLocationRole: return pAttachment ? pAttachment->locationText() : QString("");
    case AttachmentFormatRole: return pAttachment ? pAttachment->formatText() : QString("");
    case AttachmentDetailsRole: return pAttachment ? pAttachment->detailsText() : QString("");
    case AttachmentUsageRole: return pAttachment ? pAttachment->usageText() : QString("");
    case MarginRole: return g_iStorageMargin;
    case SpacingRole: return g_iStorageSpacing;
    case IconSizeRole: return g_iStorageIconSize;
    case HardDiskIconRole: return iconOf(PixmapPool::IconHardDisk);
    case OpticalIconRole: return iconOf(PixmapPool::IconOptical);
    case FloppyIconRole: return iconOf(PixmapPool::IconFloppy);
    case AddHardDiskIconRole: return iconOf(PixmapPool::IconHardDiskAdd);
    case AddHardDiskDisabledIconRole: return iconOf(PixmapPool::IconHardDiskAddDisabled);
    case AddOpticalIconRole: return iconOf(PixmapPool::IconOpticalAdd);
    case AddOpticalDisabledIconRole: return iconOf(PixmapPool::IconOpticalAddDisabled);
    case AddFloppyIconRole: return iconOf(PixmapPool::IconFloppyAdd);
    case AddFloppyDisabledIconRole: return iconOf(PixmapPool::IconFloppyAddDisabled);
    case AddHardDiskRectRole:
    case AddFloppyRectRole:
        // The x counts from the row's right edge. With margin 4 and icon 16 it is -20, so the
        // button ends one margin short of that edge. Hard disk and floppy use the same place.
        return addRect(-(data(index, MarginRole).toInt() + data(index, IconSizeRole).toInt()));
    case AddOpticalRectRole:
        // One place further left, at -(4 + 4 + 32) = -40: the square covers -40 to -25 and leaves
        // the spacing of 4 before the button at -20.
        return addRect(-(data(index, MarginRole).toInt() + data(index, SpacingRole).toInt() +
                         2 * data(index, IconSizeRole).toInt()));
    default:
        return QVariant();
    }
}

// Writes a role into the item and reports it with dataChanged(). A role that does not fit the kind
// of item, or cannot be written, gives false and no signal.
bool StorageModel::setData(const QModelIndex &index, const QVariant &value, int iRole)
{
    if (!index.isValid())
        return QAbstractItemModel::setData(index, value, iRole);
    AbstractItem *pItem = itemOf(index);
    auto *pController = pItem->itemType() == AbstractItem::ItemTypeController ? static_cast<ControllerItem *>(pItem)
                                                                               : nullptr;
    auto *pAttachment = pItem->itemType() == AbstractItem::ItemTypeAttachment ? static_cast<AttachmentItem *>(pItem)
                                                                               : nullptr;
    switch (iRole)
    {
    case ToolTipTypeRole:
        m_enmToolTipType = storageValue<ToolTipType>(value);
        break;
    case ControllerNameRole:
        if (!pController)
            return false;
        pController->setName(value.toString());
        break;
    case ControllerTypeRole:
        if (!pController)
            return false;
        pController->setControllerType(storageValue<KStorageControllerType>(value));
        break;
    case ControllerPortCountRole:
        if (!pController)
            return false;
        pController->setPortCount(value.toUInt());
        break;
    case ControllerHostIoCacheRole:
        if (!pController)
            return false;
        pController->setUseHostIoCache(value.toBool());
        break;
    case AttachmentSlotRole:
        if (!pAttachment)
            return false;
        pAttachment->setSlot(storageValue<StorageSlot>(value));
        // The signal goes out before sort(), while the index still names this attachment. sort()
        // takes the rows out and puts them back, after which the index may name another one; hence
        // the early return past the common dataChanged() below.
        emit dataChanged(index, index);
        sort();
        return true;
    case AttachmentDeviceTypeRole:
        if (!pAttachment)
            return false;
        pAttachment->setDeviceType(storageValue<KDeviceType>(value));
        break;
    case AttachmentMediumIdRole:
        if (!pAttachment)
            return false;
        pAttachment->setMediumId(value.toString());
        break;
    case AttachmentPassthroughRole:
        if (!pAttachment)
            return false;
        pAttachment->setPassthrough(value.toBool());
        break;
    case AttachmentTempEjectRole:
        if (!pAttachment)
            return false;
        pAttachment->setTempEject(value.toBool());
        break;
    case AttachmentNonRotationalRole:
        if (!pAttachment)
            return false;
        pAttachment->setNonRotational(value.toBool());
        break;
    default:
        return false;
    }
    emit dataChanged(index, index);
    return true;
}

// Orders the attachments of each controller by bus, port and device; the controllers keep their
// order. Indexes of attachments taken before the call must be looked up again after it.
void StorageModel::sort(int, Qt::SortOrder order)
{
    const auto greater = [](const StorageSlot &a, const StorageSlot &b) {
        return std::tie(a.bus, a.port, a.device) > std::tie(b.bus, b.port, b.device);
    };
    for (int iController = 0; iController < m_pRoot->childCount(); ++iController)
    {
        auto *pController = static_cast<ControllerItem *>(m_pRoot->childAt(iController));
        QList<AttachmentItem *> sorted;
        for (AttachmentItem *pItem : pController->attachments())
        {
            // Insertion into a sorted list: the item goes before the first entry that belongs
            // after it, or at the end. Ports 2, 0, 1 grow as 2, then 0 2, then 0 1 2. Equal slots
            // keep their order.
            int iPos = 0;
            for (; iPos < sorted.size(); ++iPos)
            {
                const StorageSlot other = sorted.at(iPos)->slot();
                if (order == Qt::AscendingOrder ? greater(other, pItem->slot()) : greater(pItem->slot(), other))
                    break;
            }
            sorted.insert(iPos, pItem);
        }
        // An empty controller is skipped, since its row range would be 0 to -1, which
        // beginRemoveRows() does not accept.
        if (sorted.isEmpty())
            continue;
        const QModelIndex controllerIndex = index(iController, 0, rootIndex());
        /* Views rebuild the controller's rows: all go, then come back in the new order. */
        beginRemoveRows(controllerIndex, 0, sorted.size() - 1);
        // The list in sorted holds the item pointers while the controller's list is empty, so
        // setAttachments() must not delete what it drops.
        pController->setAttachments({});
        endRemoveRows();
        beginInsertRows(controllerIndex, 0, sorted.size() - 1);
        pController->setAttachments(sorted);
        endInsertRows();
    }
}

// Appends a controller and returns its index, or an invalid index when no controller type can be
// made from bus and type. That test comes before beginInsertRows(), because once begun the insert
// has to produce the announced row.
QModelIndex StorageModel::insertController(const QString &strName, KStorageBus enmBus, KStorageControllerType enmType)
{
    if (!AbstractControllerType::create(enmBus, enmType))
        return QModelIndex();
    const QModelIndex root = rootIndex();
    beginInsertRows(root, m_pRoot->childCount(), m_pRoot->childCount());
    new ControllerItem(m_pRoot.get(), strName, enmBus, enmType);
    endInsertRows();
    return index(m_pRoot->childCount() - 1, 0, root);
}

void StorageModel::removeController(const QUuid &controllerId)
{
    AbstractItem *pItem = m_pRoot->childById(controllerId);
    if (!pItem)
        return;
    const int iRow = m_pRoot->indexOfChild(pItem);
    beginRemoveRows(rootIndex(), iRow, iRow);
    delete pItem;
    endRemoveRows();
}

// Appends the attachment as the controller's last row, whatever its slot; the page calls sort()
// afterwards to bring it into slot order, which makes the returned index stale.
QModelIndex StorageModel::insertAttachment(const QUuid &controllerId, KDeviceType enmDeviceType,
                                           const QString &strMediumId)
{
    auto *pController = static_cast<ControllerItem *>(m_pRoot->childById(controllerId));
    if (!pController)
        return QModelIndex();
    /* Without a free slot the attachment is not made: it would have no place on the controller. */
    SlotsList free = pController->allSlots();
    for (const StorageSlot &used : pController->usedSlots())
        free.removeAll(used);
    if (free.isEmpty())
        return QModelIndex();
    const QModelIndex controllerIndex = index(m_pRoot->indexOfChild(pController), 0, rootIndex());
    beginInsertRows(controllerIndex, pController->childCount(), pController->childCount());
    auto *pAttachment = new AttachmentItem(pController, enmDeviceType);
    pAttachment->setMediumId(strMediumId);
    endInsertRows();
    return index(pController->childCount() - 1, 0, controllerIndex);
}

void StorageModel::removeAttachment(const QUuid &controllerId, const QUuid &attachmentId)
{
    AbstractItem *pController = m_pRoot->childById(controllerId);
    AbstractItem *pAttachment = pController ? pController->childById(attachmentId) : nullptr;
    if (!pAttachment)
        return;
    const QModelIndex controllerIndex = index(m_pRoot->indexOfChild(pController), 0, rootIndex());
    const int iRow = pController->indexOfChild(pAttachment);
    beginRemoveRows(controllerIndex, iRow, iRow);
    delete pAttachment;
    endRemoveRows();
}

void StorageModel::clearControllers()
{
    // Row 0 is removed until none is left. The loop ends because deleting an item takes it out of
    // its parent's children.
    while (m_pRoot->childCount() > 0)
    {
        beginRemoveRows(rootIndex(), 0, 0);
        delete m_pRoot->childAt(0);
        endRemoveRows();
    }
}

// The listed buses start at 0, so a bus without controllers still has an entry and can be compared
// with maxControllerCounts().
QMap<KStorageBus, int> StorageModel::controllerCounts() const
{
    QMap<KStorageBus, int> counts;
    for (KStorageBus enmBus : g_aStorageBuses)
        counts[enmBus] = 0;
    for (int i = 0; i < m_pRoot->childCount(); ++i)
        ++counts[static_cast<ControllerItem *>(m_pRoot->childAt(i))->bus()];
    return counts;
}

QMap<KStorageBus, int> StorageModel::maxControllerCounts() const
{
    const CSystemProperties properties = QuilGlobal::instance().quillstone().GetSystemProperties();
    QMap<KStorageBus, int> counts;
    for (KStorageBus enmBus : g_aStorageBuses)
        counts[enmBus] = int(properties.GetMaxInstancesOfStorageBus(m_enmChipsetType, enmBus));
    return counts;
}
