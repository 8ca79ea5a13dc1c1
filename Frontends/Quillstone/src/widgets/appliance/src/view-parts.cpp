// The sort and filter proxy of the appliance editor's tree and its item delegate.
#include "ApplianceViewParts.h"

#include <appliance/VirtualSystemModel.h>

namespace {

/** The order entry rows are shown in; types not listed come after them. */
const KVirtualSystemDescriptionType g_sortList[] = {
    KVirtualSystemDescriptionType_Name,
    KVirtualSystemDescriptionType_Product,
    KVirtualSystemDescriptionType_ProductUrl,
    KVirtualSystemDescriptionType_Vendor,
    KVirtualSystemDescriptionType_VendorUrl,
    KVirtualSystemDescriptionType_Version,
    KVirtualSystemDescriptionType_Description,
    KVirtualSystemDescriptionType_License,
    KVirtualSystemDescriptionType_OS,
    KVirtualSystemDescriptionType_CPU,
    KVirtualSystemDescriptionType_Memory,
    KVirtualSystemDescriptionType_Floppy,
    KVirtualSystemDescriptionType_CDROM,
    KVirtualSystemDescriptionType_USBController,
    KVirtualSystemDescriptionType_SoundCard,
    KVirtualSystemDescriptionType_NetworkAdapter,
    KVirtualSystemDescriptionType_HardDiskControllerIDE,
    KVirtualSystemDescriptionType_HardDiskControllerSATA,
    KVirtualSystemDescriptionType_HardDiskControllerSCSI,
    KVirtualSystemDescriptionType_HardDiskControllerSAS,
};

// The rank is the position in the list: Name gives 0, OS gives 8, and a type that is not listed
// gives 20, the list's length, which places it behind the rest.
int sortRank(KVirtualSystemDescriptionType enmType)
{
    const int cTypes = int(sizeof(g_sortList) / sizeof(g_sortList[0]));
    for (int i = 0; i < cTypes; ++i)
        if (g_sortList[i] == enmType)
            return i;
    return cTypes;
}

// Takes an index of the source model only, whose internal pointer is a ModelItem; a proxy index
// carries a pointer of the proxy's own. The type tag is checked before the downcast, and null is
// returned for an invalid index or a row that is not a hardware entry.
const HardwareItem *hardwareItemOf(const QModelIndex &idx)
{
    if (!idx.isValid())
        return nullptr;
    const auto *pItem = static_cast<const ModelItem *>(idx.internalPointer());
    return pItem->type() == HardwareType ? static_cast<const HardwareItem *>(pItem) : nullptr;
}

} // namespace

VirtualSystemSortProxyModel::VirtualSystemSortProxyModel(QObject *pParent)
    : QSortFilterProxyModel(pParent)
{
}

bool VirtualSystemSortProxyModel::filterAcceptsRow(int iSourceRow, const QModelIndex &srcParentIdx) const
{
    // Top-level rows are the virtual systems and are always kept, otherwise all their entries
    // would vanish with them.
    if (!srcParentIdx.isValid())
        return true;
    const HardwareItem *pItem = hardwareItemOf(sourceModel()->index(iSourceRow, 0, srcParentIdx));
    // The list names the types to hide, so a type missing from it is shown. Rejecting a controller
    // row also removes the disk images below it, since the proxy drops the children of a rejected
    // row.
    return !pItem || !m_filterList.contains(pItem->descriptionType());
}

bool VirtualSystemSortProxyModel::lessThan(const QModelIndex &leftIdx, const QModelIndex &rightIdx) const
{
    /* The tree sorts in descending order: a row comes first when its type stands earlier in the
       list. Rows of one type, and virtual systems, keep the appliance's order. */
    const HardwareItem *pLeft = hardwareItemOf(leftIdx);
    const HardwareItem *pRight = hardwareItemOf(rightIdx);
    // Answering false both ways makes the two rows equal, which leaves their order alone.
    if (!pLeft || !pRight)
        return false;
    // For CPU (9) on the left and Name (0) on the right, 9 > 0 makes CPU the lesser, and the
    // descending sort puts Name above it. Equal ranks give false in both directions, as a sort
    // comparison requires.
    return sortRank(pLeft->descriptionType()) > sortRank(pRight->descriptionType());
}

ExportSortProxyModel::ExportSortProxyModel(QObject *pParent)
    : VirtualSystemSortProxyModel(pParent)
{
    // Filled in the constructor, before populateWith() sets the source, so the filter needs no
    // invalidating. A new hardware type must be added here to stay out of the export tree.
    m_filterList << KVirtualSystemDescriptionType_OS << KVirtualSystemDescriptionType_CPU
                 << KVirtualSystemDescriptionType_Memory << KVirtualSystemDescriptionType_Floppy
                 << KVirtualSystemDescriptionType_CDROM << KVirtualSystemDescriptionType_USBController
                 << KVirtualSystemDescriptionType_SoundCard << KVirtualSystemDescriptionType_NetworkAdapter
                 << KVirtualSystemDescriptionType_HardDiskControllerIDE
                 << KVirtualSystemDescriptionType_HardDiskControllerSATA
                 << KVirtualSystemDescriptionType_HardDiskControllerSCSI
                 << KVirtualSystemDescriptionType_HardDiskControllerSAS;
}

ImportSortProxyModel::ImportSortProxyModel(QObject *pParent)
    : VirtualSystemSortProxyModel(pParent)
{
    m_filterList << KVirtualSystemDescriptionType_License;
}

VirtualSystemDelegate::VirtualSystemDelegate(QSortFilterProxyModel *pProxy, QObject *pParent)
    : QItemDelegate(pParent)
    , m_pProxy(pProxy)
{
}

ModelItem *VirtualSystemDelegate::itemOf(const QModelIndex &idx) const
{
    // The view hands out proxy indexes, whose internal pointer is not a ModelItem, so the index is
    // mapped to the source before the cast. Without a proxy the index is taken to be the source's
    // own.
    const QModelIndex srcIdx = m_pProxy ? m_pProxy->mapToSource(idx) : idx;
    return srcIdx.isValid() ? static_cast<ModelItem *>(srcIdx.internalPointer()) : nullptr;
}

QSize VirtualSystemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &idx) const
{
    QSize size = QItemDelegate::sizeHint(option, idx);
    // Keeps rows at least 24 pixels high: a hint of 17 becomes 24, one of 30 stays.
    size.setHeight(qMax(24, size.height()));
    return size;
}

// The item is asked first; when it returns null, Qt's standard editor for the value is used.
QWidget *VirtualSystemDelegate::createEditor(QWidget *pParent, const QStyleOptionViewItem &option,
                                             const QModelIndex &idx) const
{
    if (idx.isValid())
        if (ModelItem *pItem = itemOf(idx))
        {
            const QModelIndex srcIdx = m_pProxy ? m_pProxy->mapToSource(idx) : idx;
            if (QWidget *pEditor = pItem->createEditor(pParent, option, srcIdx))
                return pEditor;
        }
    return QItemDelegate::createEditor(pParent, option, idx);
}

void VirtualSystemDelegate::setEditorData(QWidget *pEditor, const QModelIndex &idx) const
{
    if (idx.isValid())
        if (ModelItem *pItem = itemOf(idx))
            if (pItem->setEditorData(pEditor, m_pProxy ? m_pProxy->mapToSource(idx) : idx))
                return;
    QItemDelegate::setEditorData(pEditor, idx);
}

void VirtualSystemDelegate::setModelData(QWidget *pEditor, QAbstractItemModel *pModel, const QModelIndex &idx) const
{
    if (idx.isValid())
        if (ModelItem *pItem = itemOf(idx))
            if (pItem->setModelData(pEditor, pModel, idx))
                return;
    QItemDelegate::setModelData(pEditor, pModel, idx);
}

void VirtualSystemDelegate::updateEditorGeometry(QWidget *pEditor, const QStyleOptionViewItem &option,
                                                 const QModelIndex &) const
{
    // The editor fills the whole cell, so none of the painted value shows around it.
    pEditor->setGeometry(option.rect);
}
