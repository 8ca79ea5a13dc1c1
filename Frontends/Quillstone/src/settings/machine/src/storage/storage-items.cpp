// The storage tree's items and the per-bus controller descriptions.
#include <settings/machine/StorageModelItems.h>

#include <globals/QuilGlobal.h>
#include <globals/QuilMedium.h>

#include <QCoreApplication>

namespace {

CSystemProperties storageItemsProperties()
{
    return QuilGlobal::instance().quillstone().GetSystemProperties();
}

QString storageItemsTr(const char *pszText)
{
    return QCoreApplication::translate("UIMachineSettingsStorage", pszText);
}

/** One bus's description: its sub-type range and its three icons. */
template <KStorageBus Bus, KStorageControllerType First, uint Count, PixmapPool::IconKind Plain,
          PixmapPool::IconKind Expand, PixmapPool::IconKind Collapse>
class BusControllerType : public AbstractControllerType
{
public:
    explicit BusControllerType(KStorageControllerType enmType)
        : AbstractControllerType(Bus, enmType, {Plain, Expand, Collapse})
    {
    }
    KStorageControllerType firstSubtype() const override { return First; }
    uint subtypeCount() const override { return Count; }
};

using IDEControllerType = BusControllerType<KStorageBus_IDE, KStorageControllerType_PIIX3, 3, PixmapPool::IconIde,
                                            PixmapPool::IconIdeExpand, PixmapPool::IconIdeCollapse>;
using SATAControllerType = BusControllerType<KStorageBus_SATA, KStorageControllerType_IntelAhci, 1, PixmapPool::IconSata,
                                             PixmapPool::IconSataExpand, PixmapPool::IconSataCollapse>;
using SCSIControllerType = BusControllerType<KStorageBus_SCSI, KStorageControllerType_LsiLogic, 2, PixmapPool::IconScsi,
                                             PixmapPool::IconScsiExpand, PixmapPool::IconScsiCollapse>;
using FloppyControllerType =
    BusControllerType<KStorageBus_Floppy, KStorageControllerType_I82078, 1, PixmapPool::IconFloppyCtl,
                      PixmapPool::IconFloppyCtlExpand, PixmapPool::IconFloppyCtlCollapse>;
/* SAS has no icons of its own and shows the SATA ones. */
using SASControllerType = BusControllerType<KStorageBus_SAS, KStorageControllerType_LsiLogicSas, 1, PixmapPool::IconSata,
                                            PixmapPool::IconSataExpand, PixmapPool::IconSataCollapse>;

} // namespace

/* AbstractItem */

AbstractItem::AbstractItem(AbstractItem *pParent)
    : m_pParent(pParent)
    , m_id(QUuid::createUuid())
{
    if (m_pParent)
        m_pParent->appendChild(this);
}

AbstractItem::~AbstractItem()
{
    if (m_pParent)
        m_pParent->removeChild(this);
}

/* AbstractControllerType */

AbstractControllerType::AbstractControllerType(KStorageBus enmBus, KStorageControllerType enmType,
                                               std::array<PixmapPool::IconKind, 3> iconKinds)
    : m_enmBus(enmBus)
    , m_enmType(enmType)
    , m_iconKinds(iconKinds)
{
}

ControllerTypeList AbstractControllerType::subtypes() const
{
    ControllerTypeList types;
    for (uint i = 0; i < subtypeCount(); ++i)
        types << KStorageControllerType(firstSubtype() + i);
    return types;
}

PixmapPool::IconKind AbstractControllerType::iconKind(int iState) const
{
    return m_iconKinds.at(iState >= 0 && iState < 3 ? iState : 0);
}

DeviceTypeList AbstractControllerType::deviceTypes() const
{
    const QVector<KDeviceType> types = storageItemsProperties().GetDeviceTypesForStorageBus(m_enmBus);
    return DeviceTypeList(types.cbegin(), types.cend());
}

std::unique_ptr<AbstractControllerType> AbstractControllerType::create(KStorageBus enmBus,
                                                                       KStorageControllerType enmType)
{
    switch (enmBus)
    {
    case KStorageBus_IDE: return std::make_unique<IDEControllerType>(enmType);
    case KStorageBus_SATA: return std::make_unique<SATAControllerType>(enmType);
    case KStorageBus_SCSI: return std::make_unique<SCSIControllerType>(enmType);
    case KStorageBus_Floppy: return std::make_unique<FloppyControllerType>(enmType);
    case KStorageBus_SAS: return std::make_unique<SASControllerType>(enmType);
    default: return nullptr;
    }
}

/* RootItem */

RootItem::RootItem()
    : AbstractItem(nullptr)
{
}

RootItem::~RootItem()
{
    while (!m_controllers.isEmpty())
        delete m_controllers.first();
}

AbstractItem *RootItem::childAt(int iPosition) const
{
    return m_controllers.value(iPosition);
}

AbstractItem *RootItem::childById(const QUuid &id) const
{
    for (AbstractItem *pItem : m_controllers)
        if (pItem->id() == id)
            return pItem;
    return nullptr;
}

int RootItem::indexOfChild(AbstractItem *pItem) const
{
    return m_controllers.indexOf(pItem);
}

QPixmap RootItem::pixmap(int)
{
    return QPixmap();
}

void RootItem::appendChild(AbstractItem *pItem)
{
    m_controllers << pItem;
}

void RootItem::removeChild(AbstractItem *pItem)
{
    m_controllers.removeAll(pItem);
}

/* ControllerItem */

ControllerItem::ControllerItem(AbstractItem *pParent, const QString &strName, KStorageBus enmBus,
                               KStorageControllerType enmType)
    : AbstractItem(pParent)
    , m_strName(strName)
    , m_pType(AbstractControllerType::create(enmBus, enmType))
    , m_fUseHostIoCache(storageItemsProperties().GetDefaultIoCacheSettingForStorageController(enmType) != 0)
{
    Q_ASSERT(m_pType);
}

ControllerItem::~ControllerItem()
{
    m_pType.reset();
    while (!m_attachments.isEmpty())
        delete m_attachments.first();
}

AbstractItem *ControllerItem::childAt(int iPosition) const
{
    return m_attachments.value(iPosition);
}

AbstractItem *ControllerItem::childById(const QUuid &id) const
{
    for (AbstractItem *pItem : m_attachments)
        if (pItem->id() == id)
            return pItem;
    return nullptr;
}

int ControllerItem::indexOfChild(AbstractItem *pItem) const
{
    return m_attachments.indexOf(pItem);
}

QString ControllerItem::toolTip() const
{
    const QuilGlobal &global = QuilGlobal::instance();
    return storageItemsTr("<nobr><b>%1</b></nobr><br><nobr>Bus:&nbsp;&nbsp;%2</nobr><br>"
                          "<nobr>Type:&nbsp;&nbsp;%3</nobr>")
        .arg(m_strName, global.toString(bus()), global.toString(controllerType()));
}

QPixmap ControllerItem::pixmap(int iState)
{
    return PixmapPool::instance()->icon(m_pType->iconKind(iState));
}

void ControllerItem::appendChild(AbstractItem *pItem)
{
    m_attachments << pItem;
}

void ControllerItem::removeChild(AbstractItem *pItem)
{
    m_attachments.removeAll(pItem);
}

QList<AttachmentItem *> ControllerItem::attachments() const
{
    QList<AttachmentItem *> list;
    for (AbstractItem *pItem : m_attachments)
        list << static_cast<AttachmentItem *>(pItem);
    return list;
}

void ControllerItem::setAttachments(const QList<AttachmentItem *> &attachments)
{
    m_attachments.clear();
    for (AttachmentItem *pItem : attachments)
        m_attachments << pItem;
}

uint ControllerItem::portCount()
{
    for (const AttachmentItem *pItem : attachments())
        if (m_uPortCount < uint(pItem->slot().port + 1))
            m_uPortCount = uint(pItem->slot().port + 1);
    return m_uPortCount;
}

void ControllerItem::setPortCount(uint uPortCount)
{
    m_uPortCount = qMin(uPortCount, uint(storageItemsProperties().GetMaxPortCountForStorageBus(bus())));
}

SlotsList ControllerItem::allSlots() const
{
    SlotsList list;
    const CSystemProperties properties = storageItemsProperties();
    for (ULONG uPort = 0; uPort < properties.GetMaxPortCountForStorageBus(bus()); ++uPort)
        for (ULONG uDevice = 0; uDevice < properties.GetMaxDevicesPerPortForStorageBus(bus()); ++uDevice)
            list << StorageSlot(bus(), int32_t(uPort), int32_t(uDevice));
    return list;
}

SlotsList ControllerItem::usedSlots() const
{
    SlotsList list;
    for (const AttachmentItem *pItem : attachments())
        list << pItem->slot();
    return list;
}

/* AttachmentItem */

AttachmentItem::AttachmentItem(AbstractItem *pParent, KDeviceType enmDeviceType)
    : AbstractItem(pParent)
    , m_enmDeviceType(enmDeviceType)
    , m_slot(KStorageBus_Null, 0, 0)
{
    const SlotsList free = freeSlots();
    if (!free.isEmpty())
        m_slot = free.first();
}

QPixmap AttachmentItem::pixmap(int)
{
    if (m_icon.isNull())
    {
        switch (m_enmDeviceType)
        {
        case KDeviceType_Floppy: m_icon = PixmapPool::instance()->icon(PixmapPool::IconFloppy); break;
        case KDeviceType_DVD: m_icon = PixmapPool::instance()->icon(PixmapPool::IconOptical); break;
        case KDeviceType_HardDisk: m_icon = PixmapPool::instance()->icon(PixmapPool::IconHardDisk); break;
        default: break;
        }
    }
    return m_icon;
}

SlotsList AttachmentItem::freeSlots() const
{
    auto *pController = static_cast<ControllerItem *>(parent());
    SlotsList list = pController->allSlots();
    for (const AttachmentItem *pOther : pController->attachments())
        if (pOther != this)
            list.removeAll(pOther->slot());
    return list;
}

void AttachmentItem::setMediumId(const QString &strId)
{
    m_strMediumId = QuilGlobal::instance().findMedium(strId).id();
    refreshTexts();
}

void AttachmentItem::refreshTexts()
{
    const QuilMedium medium = QuilGlobal::instance().findMedium(m_strMediumId);
    m_strName = medium.name(true);
    m_strToolTip = medium.toolTipForAttach(true, m_enmDeviceType != KDeviceType_HardDisk);
    m_icon = medium.iconForAttach(true);
    m_fHostDrive = medium.isHostDrive();
    m_strSize = medium.size(true);
    m_strLogicalSize = medium.logicalSize(true);
    m_strLocation = medium.location(true);
    if (!medium.isNull())
    {
        switch (m_enmDeviceType)
        {
        case KDeviceType_Floppy:
        case KDeviceType_DVD:
            m_strFormat = m_fHostDrive ? storageItemsTr("Host Drive") : storageItemsTr("Image");
            break;
        case KDeviceType_HardDisk:
            m_strFormat = QString("%1 (%2)").arg(medium.hardDiskType(true), medium.hardDiskFormat(true));
            m_strDetails = medium.storageDetails();
            break;
        default:
            break;
        }
    }
    else
        m_strFormat = QString("--");
    m_strUsage = medium.usage(true).isEmpty() ? QString("--") : medium.usage(true);
}
