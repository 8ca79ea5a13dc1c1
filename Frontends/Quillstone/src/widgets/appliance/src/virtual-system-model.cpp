// The item model of the virtual system descriptions: the items, the tree and the write-back.
#include <appliance/QuilApplianceEditorWgt.h>
#include <appliance/VirtualSystemModel.h>

#include <globals/QuilGlobal.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QRegularExpression>
#include <QSpinBox>

#include <widgets/QuilLineTextEdit.h>
#include <widgets/QuilOSTypeSelectorButton.h>

namespace {

// Strings of this file are looked up in the translation context of the editor widget, although the
// callers are free functions, items and the model. A text moved to another context would lose its
// translation.
QString editorTr(const char *pszText)
{
    return QApplication::translate("QuilApplianceEditorWgt", pszText);
}

// Shared by the RAM cell and the RAM spin box, so both show the same unit: a stored "512" reads as
// "512 MB" in either place.
QString megabyteSuffix()
{
    return QuilGlobal::tr("MB", "size suffix MBytes=1024 KBytes");
}

// The label is the untranslated source text, which data() translates when it is asked for. A null
// icon means that the row has no decoration.
struct TypeLook
{
    const char *pszText;
    const char *pszIcon;
};

// Unlisted types still get a label, so an entry of an unexpected type shows as a row with the
// default text instead of an empty cell.
TypeLook lookOf(KVirtualSystemDescriptionType enmType)
{
    switch (enmType)
    {
        case KVirtualSystemDescriptionType_OS: return {"Guest OS Type", ":/os_type_16px.png"};
        case KVirtualSystemDescriptionType_Name: return {"Name", ":/name_16px.png"};
        case KVirtualSystemDescriptionType_Product: return {"Product", ":/description_16px.png"};
        case KVirtualSystemDescriptionType_Vendor: return {"Vendor", ":/description_16px.png"};
        case KVirtualSystemDescriptionType_Version: return {"Version", ":/description_16px.png"};
        case KVirtualSystemDescriptionType_ProductUrl: return {"Product-URL", ":/description_16px.png"};
        case KVirtualSystemDescriptionType_VendorUrl: return {"Vendor-URL", ":/description_16px.png"};
        case KVirtualSystemDescriptionType_Description: return {"Description", ":/description_16px.png"};
        case KVirtualSystemDescriptionType_License: return {"License", ":/description_16px.png"};
        case KVirtualSystemDescriptionType_CPU: return {"CPU", ":/cpu_16px.png"};
        case KVirtualSystemDescriptionType_Memory: return {"RAM", ":/ram_16px.png"};
        case KVirtualSystemDescriptionType_HardDiskControllerIDE: return {"Hard Disk Controller (IDE)", ":/ide_16px.png"};
        case KVirtualSystemDescriptionType_HardDiskControllerSATA:
            return {"Hard Disk Controller (SATA)", ":/sata_16px.png"};
        case KVirtualSystemDescriptionType_HardDiskControllerSCSI:
            return {"Hard Disk Controller (SCSI)", ":/scsi_16px.png"};
        case KVirtualSystemDescriptionType_HardDiskControllerSAS: return {"Hard Disk Controller (SAS)", ":/scsi_16px.png"};
        case KVirtualSystemDescriptionType_HardDiskImage: return {"Virtual Disk Image", ":/hd_16px.png"};
        case KVirtualSystemDescriptionType_Floppy: return {"Floppy", ":/fd_16px.png"};
        case KVirtualSystemDescriptionType_CDROM: return {"DVD", ":/cd_16px.png"};
        case KVirtualSystemDescriptionType_NetworkAdapter: return {"Network Adapter", ":/nw_16px.png"};
        case KVirtualSystemDescriptionType_USBController: return {"USB Controller", ":/usb_16px.png"};
        case KVirtualSystemDescriptionType_SoundCard: return {"Sound Card", ":/sound_16px.png"};
        default: return {"Unknown Hardware Item", nullptr};
    }
}

// Decides which entries the model's constructor registers as possible parents of disk rows. A
// controller type missing here would leave its disks without a row.
bool isController(KVirtualSystemDescriptionType enmType)
{
    return enmType == KVirtualSystemDescriptionType_HardDiskControllerIDE ||
           enmType == KVirtualSystemDescriptionType_HardDiskControllerSATA ||
           enmType == KVirtualSystemDescriptionType_HardDiskControllerSCSI ||
           enmType == KVirtualSystemDescriptionType_HardDiskControllerSAS;
}

/** The combo box item whose data equals the value becomes current; none: left as it is. */
void selectComboData(QComboBox *pBox, const QVariant &value)
{
    // The exact match compares variants, so the caller hands over the kind of data the box was
    // filled with: a string for the IDE controller, an int for network and sound.
    const int i = pBox->findData(value, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i != -1)
        pBox->setCurrentIndex(i);
}

/** The editor a type's value is changed with; the types without one cannot be edited. */
enum class EditorKind
{
    None,
    OSType,
    Line,
    Text,
    Spin,
    StringCombo,
    NumberCombo
};

// isEditable(), createEditor(), setEditorData() and setModelData() depend on this mapping, so the
// four agree on which widget belongs to a type. A type added as Spin, StringCombo or NumberCombo
// also needs its own branch in createEditor(), or the cell counts as editable but gets no widget.
EditorKind editorKindOf(KVirtualSystemDescriptionType enmType)
{
    switch (enmType)
    {
        case KVirtualSystemDescriptionType_OS: return EditorKind::OSType;
        case KVirtualSystemDescriptionType_Name:
        case KVirtualSystemDescriptionType_Product:
        case KVirtualSystemDescriptionType_Vendor:
        case KVirtualSystemDescriptionType_Version:
        case KVirtualSystemDescriptionType_ProductUrl:
        case KVirtualSystemDescriptionType_VendorUrl:
        case KVirtualSystemDescriptionType_HardDiskImage: return EditorKind::Line;
        case KVirtualSystemDescriptionType_Description:
        case KVirtualSystemDescriptionType_License: return EditorKind::Text;
        case KVirtualSystemDescriptionType_CPU:
        case KVirtualSystemDescriptionType_Memory: return EditorKind::Spin;
        case KVirtualSystemDescriptionType_HardDiskControllerIDE: return EditorKind::StringCombo;
        case KVirtualSystemDescriptionType_NetworkAdapter:
        case KVirtualSystemDescriptionType_SoundCard: return EditorKind::NumberCombo;
        default: return EditorKind::None;
    }
}

} // namespace

// Replaces the old system name in a disk path, part by part. With "web" renamed to "db",
// "/d/web/web-disk1.qdi" becomes "/d/db/db-disk1.qdi": the folder matches as a whole and the file
// name by its prefix. "web2.qdi" stays, because a digit follows the prefix, and so does a folder
// "web-old", because prefixes count in the last part alone.
QString diskPathAfterRename(const QString &strPath, const QString &strOldName, const QString &strNewName)
{
    // An empty name would equal the empty part before the leading slash, and "/d/a.qdi" would turn
    // into "db/d/a.qdi".
    if (strOldName.isEmpty())
        return strPath;
    QStringList parts = strPath.split('/');
    for (int i = 0; i < parts.size(); ++i)
    {
        QString &strPart = parts[i];
        // A whole part may match anywhere in the path. The prefix test below first checks that the
        // part is longer than the old name, which keeps the at() after it within the string.
        if (strPart == strOldName)
            strPart = strNewName;
        else if (i == parts.size() - 1 && strPart.size() > strOldName.size() && strPart.startsWith(strOldName) &&
                 !strPart.at(strOldName.size()).isLetterOrNumber())
            strPart = strNewName + strPart.mid(strOldName.size());
    }
    return parts.join('/');
}

/* The base item. */

ModelItem::ModelItem(int iNumber, ModelItemType enmType, ModelItem *pParent)
    : m_iNumber(iNumber)
    , m_enmType(enmType)
    , m_pParent(pParent)
{
}

// An item owns its children, so deleting one frees its whole subtree. The parent's list is not
// touched here, so an item deleted on its own would leave a dangling pointer there.
ModelItem::~ModelItem()
{
    qDeleteAll(m_children);
}

// Found by a linear search in the parent's list, so the row follows the order in which children
// were appended. It is unrelated to number(), the position in the appliance's data. The root has
// no parent and answers 0. The cast merely matches the list's element type; nothing is changed.
int ModelItem::row() const
{
    return m_pParent ? m_pParent->m_children.indexOf(const_cast<ModelItem *>(this)) : 0;
}

// No flags of its own: the model's flags() adds enabled and selectable to whatever an item
// returns.
Qt::ItemFlags ModelItem::itemFlags(int) const
{
    return Qt::ItemFlags();
}

bool ModelItem::setData(int, const QVariant &, int)
{
    return false;
}

QVariant ModelItem::data(int, int) const
{
    return QVariant();
}

QWidget *ModelItem::createEditor(QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const
{
    return nullptr;
}

bool ModelItem::setEditorData(QWidget *, const QModelIndex &) const
{
    return false;
}

bool ModelItem::setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &)
{
    return false;
}

// The three vectors are handed down by reference and filled in place by the rows that stand for an
// entry. An item without a value of its own just passes them on.
void ModelItem::putBack(QVector<BOOL> &enabled, QVector<QString> &values, QVector<QString> &extraValues)
{
    for (ModelItem *pChild : m_children)
        pChild->putBack(enabled, values, extraValues);
}

/* A virtual system. */

VirtualSystemItem::VirtualSystemItem(int iNumber, const CVirtualSystemDescription &desc, ModelItem *pParent)
    : ModelItem(iNumber, VirtualSystemType, pParent)
    , m_desc(desc)
{
}

QVariant VirtualSystemItem::data(int iColumn, int iRole) const
{
    // Numbers start at 0 and the label at 1, so the first system reads "Virtual System 1".
    if (iColumn == DescriptionSection && iRole == Qt::DisplayRole)
        return editorTr("Virtual System %1").arg(number() + 1);
    return QVariant();
}

// Collects the final state of one system and hands it over in a single call. The order matters:
// first the proposed values for each position, then the rows on top of them, and SetFinalValues()
// last.
void VirtualSystemItem::putBack(QVector<BOOL> &enabled, QVector<QString> &values, QVector<QString> &extraValues)
{
    const int cEntries = int(m_desc.GetCount());
    /* An entry without a row (a disk whose controller is not found) keeps what the appliance
       proposed, enabled; the rows overwrite their own positions. */
    QVector<KVirtualSystemDescriptionType> types;
    QVector<QString> refs, origValues, configValues, extraConfigValues;
    m_desc.GetDescription(types, refs, origValues, configValues, extraConfigValues);
    // fill() with a size also resizes. The same vectors travel from one system to the next, so
    // this drops what the previous system left and gives the length that HardwareItem::putBack()
    // checks its number against.
    enabled.fill(TRUE, cEntries);
    values.fill(QString(), cEntries);
    extraValues.fill(QString(), cEntries);
    for (int i = 0; i < cEntries; ++i)
    {
        // value() yields an empty string past the end, so an array shorter than the entry count
        // does no harm here.
        values[i] = configValues.value(i);
        extraValues[i] = extraConfigValues.value(i);
    }
    ModelItem::putBack(enabled, values, extraValues);
    m_desc.SetFinalValues(enabled, values, extraValues);
}

/* A description entry. */

HardwareItem::HardwareItem(int iNumber, KVirtualSystemDescriptionType enmType, const QString &strRef,
                           const QString &strOrigValue, const QString &strConfigValue,
                           const QString &strExtraConfigValue, ModelItem *pParent)
    : ModelItem(iNumber, HardwareType, pParent)
    , m_enmType(enmType)
    , m_strRef(strRef)
    , m_strOrigValue(strOrigValue)
    , m_strConfigValue(strConfigValue)
    , m_strConfigDefaultValue(strConfigValue)
    , m_strExtraConfigValue(strExtraConfigValue)
{
}

// These are the entries a user can leave out. An unchecked one is still written back, with its
// enabled flag set to FALSE. For the other types setData() refuses a check state.
bool HardwareItem::isCheckable() const
{
    switch (m_enmType)
    {
        case KVirtualSystemDescriptionType_Floppy:
        case KVirtualSystemDescriptionType_CDROM:
        case KVirtualSystemDescriptionType_USBController:
        case KVirtualSystemDescriptionType_SoundCard:
        case KVirtualSystemDescriptionType_NetworkAdapter: return true;
        default: return false;
    }
}

bool HardwareItem::isEditable() const
{
    return editorKindOf(m_enmType) != EditorKind::None;
}

// Only the value column carries flags of its own; the other columns get theirs from the model.
Qt::ItemFlags HardwareItem::itemFlags(int iColumn) const
{
    Qt::ItemFlags flags;
    if (iColumn != ConfigValueSection)
        return flags;
    if (isCheckable())
        flags |= Qt::ItemIsUserCheckable;
    // Unchecking an entry also locks its value: a sound card that is switched off cannot be edited
    // until it is checked again.
    if (isEditable() && m_checkState == Qt::Checked)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool HardwareItem::setData(int iColumn, const QVariant &value, int iRole)
{
    // The check box lives in the value column, the same column for which itemFlags() offers it and
    // data() reports its state.
    if (iRole == Qt::CheckStateRole && iColumn == ConfigValueSection && isCheckable())
    {
        m_checkState = Qt::CheckState(value.toInt());
        return true;
    }
    // A value written this way does not set m_fModified, unlike one that comes from an editor
    // through setModelData(). So a disk path adjusted by a rename still counts as unedited and
    // follows the next rename too.
    if (iRole == Qt::EditRole && iColumn == OriginalValueSection)
        m_strOrigValue = value.toString();
    else if (iRole == Qt::EditRole && iColumn == ConfigValueSection)
        m_strConfigValue = value.toString();
    return false;
}

// The stored value is a plain string for all types. The display role turns it into readable text,
// while the edit role returns it untouched.
QVariant HardwareItem::data(int iColumn, int iRole) const
{
    switch (iRole)
    {
        case Qt::DisplayRole:
        {
            if (iColumn == DescriptionSection)
                return editorTr(lookOf(m_enmType).pszText);
            if (iColumn == OriginalValueSection)
                return m_strOrigValue;
            if (iColumn != ConfigValueSection)
                return QVariant();
            const QuilGlobal &global = QuilGlobal::instance();
            switch (m_enmType)
            {
                // The stored value is the type's id, which is translated into a description for
                // display.
                case KVirtualSystemDescriptionType_OS: return global.vmGuestOSTypeDescription(m_strConfigValue);
                case KVirtualSystemDescriptionType_Description:
                case KVirtualSystemDescriptionType_License:
                {
                    // Cells show the first line of a long text: "Terms\nPart 1" reads "Terms...".
                    // A text without a line break is shown in full, without dots.
                    const int iBreak = m_strConfigValue.indexOf('\n');
                    return iBreak == -1 ? m_strConfigValue : m_strConfigValue.left(iBreak) + "...";
                }
                case KVirtualSystemDescriptionType_Memory: return m_strConfigValue + " " + megabyteSuffix();
                // Network and sound values are enum numbers kept as decimal text, so they are
                // converted back to the enum before a name can be shown.
                case KVirtualSystemDescriptionType_NetworkAdapter:
                    return global.toString(KNetworkAdapterType(m_strConfigValue.toInt()));
                case KVirtualSystemDescriptionType_SoundCard:
                    return global.toString(KAudioControllerType(m_strConfigValue.toInt()));
                default: return m_strConfigValue;
            }
        }
        case Qt::DecorationRole:
            // Without the null check, a type without an icon would construct a QIcon from a null
            // pointer. Such a row falls through to the empty variant below.
            if (iColumn == DescriptionSection && lookOf(m_enmType).pszIcon)
                return QIcon(lookOf(m_enmType).pszIcon);
            if (iColumn == ConfigValueSection && m_enmType == KVirtualSystemDescriptionType_OS)
                return QuilGlobal::instance()
                    .vmGuestOSTypeIcon(m_strConfigValue)
                    .scaledToHeight(16, Qt::SmoothTransformation);
            return QVariant();
        // Returns raw values, not the display text. The rename in setModelData() depends on this,
        // since it needs the complete path.
        case Qt::EditRole:
            if (iColumn == OriginalValueSection)
                return m_strOrigValue;
            if (iColumn == ConfigValueSection)
                return m_strConfigValue;
            return QVariant();
        case Qt::ToolTipRole:
            // The tooltip appears only when the appliance brought an original value; entries
            // without one stay without a tooltip.
            if (iColumn == ConfigValueSection && !m_strOrigValue.isEmpty())
                return editorTr("<b>Original Value:</b> %1").arg(m_strOrigValue);
            return QVariant();
        // Together with the foreground role below, this makes an unchecked entry look disabled, in
        // italics and greyed, although the cell stays enabled so that it can be checked again.
        case Qt::FontRole:
            if (iColumn == ConfigValueSection && m_checkState == Qt::Unchecked)
            {
                QFont font = QApplication::font();
                font.setItalic(true);
                return font;
            }
            return QVariant();
        case Qt::ForegroundRole:
            if (iColumn == ConfigValueSection && m_checkState == Qt::Unchecked)
                return QApplication::palette().brush(QPalette::Disabled, QPalette::WindowText);
            return QVariant();
        case Qt::CheckStateRole:
            if (iColumn == ConfigValueSection && isCheckable())
                return int(m_checkState);
            return QVariant();
        // Answered for any column, so match() can search for a type in the description column.
        case TypeRole: return int(m_enmType);
        // Answered in the value column alone; whoever asks for it has to build an index of that
        // column first.
        case ModifiedRole:
            if (iColumn == ConfigValueSection)
                return m_fModified;
            return QVariant();
        default: return QVariant();
    }
}

// Works in two steps: the first switch serves the kinds for which the kind alone fixes the widget.
// Spin boxes and combo boxes go on to the second one, which picks range or entries by type. The
// widget is created empty; setEditorData() fills it.
QWidget *HardwareItem::createEditor(QWidget *pParent, const QStyleOptionViewItem &, const QModelIndex &idx) const
{
    if (idx.column() != ConfigValueSection)
        return nullptr;
    // The kind is not enough for what passes this switch: CPU and RAM share the spin box but not
    // the range, network and sound share the number combo but not the entries.
    switch (editorKindOf(m_enmType))
    {
        case EditorKind::None: return nullptr;
        case EditorKind::Line: return new QLineEdit(pParent);
        case EditorKind::Text: return new QuilLineTextEdit(pParent);
        case EditorKind::OSType:
        {
            auto *pButton = new QuilOSTypeSelectorButton(pParent);
            pButton->setAutoFillBackground(true);
            pButton->setBackgroundRole(QPalette::Highlight);
            return pButton;
        }
        default: break;
    }
    const QuilGlobal &global = QuilGlobal::instance();
    switch (m_enmType)
    {
        case KVirtualSystemDescriptionType_CPU:
        {
            auto *pSpin = new QSpinBox(pParent);
            // The limits come from the editor widget, and the spin box keeps the value within
            // them, so a number typed here cannot leave the range.
            pSpin->setRange(QuilApplianceEditorWgt::minGuestCPUCount, QuilApplianceEditorWgt::maxGuestCPUCount);
            return pSpin;
        }
        case KVirtualSystemDescriptionType_Memory:
        {
            auto *pSpin = new QSpinBox(pParent);
            pSpin->setRange(QuilApplianceEditorWgt::minGuestRAM, QuilApplianceEditorWgt::maxGuestRAM);
            pSpin->setSuffix(" " + megabyteSuffix());
            return pSpin;
        }
        case KVirtualSystemDescriptionType_HardDiskControllerIDE:
        {
            // The visible text comes from toString(), but the data behind an entry is the literal
            // name, such as "PIIX4". That name is what gets stored and later found again, so it
            // must stay as the appliance spells it.
            auto *pBox = new QComboBox(pParent);
            pBox->addItem(QIcon(), global.toString(KStorageControllerType_PIIX3), "PIIX3");
            pBox->addItem(QIcon(), global.toString(KStorageControllerType_PIIX4), "PIIX4");
            pBox->addItem(QIcon(), global.toString(KStorageControllerType_ICH6), "ICH6");
            return pBox;
        }
        case KVirtualSystemDescriptionType_NetworkAdapter:
        {
            // The enum number is the entry's data. setModelData() stores it as decimal text, and
            // setEditorData() turns that text back into an int to find the entry.
            auto *pBox = new QComboBox(pParent);
            for (KNetworkAdapterType enmAdapter :
                 {KNetworkAdapterType_Am79C970A, KNetworkAdapterType_Am79C973, KNetworkAdapterType_I82540EM,
                  KNetworkAdapterType_I82543GC, KNetworkAdapterType_I82545EM, KNetworkAdapterType_Virtio})
                pBox->addItem(QIcon(), global.toString(enmAdapter), int(enmAdapter));
            return pBox;
        }
        case KVirtualSystemDescriptionType_SoundCard:
        {
            auto *pBox = new QComboBox(pParent);
            for (KAudioControllerType enmAudio :
                 {KAudioControllerType_AC97, KAudioControllerType_SB16, KAudioControllerType_HDA})
                pBox->addItem(global.toString(enmAudio), int(enmAudio));
            return pBox;
        }
        default: return nullptr;
    }
}

// Returns false when the widget is not of the class this type's editor has, and leaves that widget
// alone.
bool HardwareItem::setEditorData(QWidget *pEditor, const QModelIndex &) const
{
    switch (editorKindOf(m_enmType))
    {
        case EditorKind::OSType:
            if (auto *pButton = qobject_cast<QuilOSTypeSelectorButton *>(pEditor))
                pButton->setOSTypeId(m_strConfigValue);
            else
                return false;
            return true;
        case EditorKind::Line:
            if (auto *pLine = qobject_cast<QLineEdit *>(pEditor))
                pLine->setText(m_strConfigValue);
            else
                return false;
            return true;
        case EditorKind::Text:
            if (auto *pText = qobject_cast<QuilLineTextEdit *>(pEditor))
                pText->setText(m_strConfigValue);
            else
                return false;
            return true;
        case EditorKind::Spin:
            // Text that is not a number converts to 0, and the spin box moves a value outside its
            // range to the nearest limit.
            if (auto *pSpin = qobject_cast<QSpinBox *>(pEditor))
                pSpin->setValue(m_strConfigValue.toInt());
            else
                return false;
            return true;
        case EditorKind::StringCombo:
        case EditorKind::NumberCombo:
            // Number combos hold ints as data, so the stored text is converted before the search;
            // the IDE combo holds strings and takes the text as it is.
            if (auto *pBox = qobject_cast<QComboBox *>(pEditor))
                selectComboData(pBox, editorKindOf(m_enmType) == EditorKind::StringCombo
                                          ? QVariant(m_strConfigValue)
                                          : QVariant(m_strConfigValue.toInt()));
            else
                return false;
            return true;
        case EditorKind::None: break;
    }
    return false;
}

// Reads the widget first, then adjusts the disk paths, and stores the value last. A widget of the
// wrong class returns early, before anything has changed.
bool HardwareItem::setModelData(QWidget *pEditor, QAbstractItemModel *pModel, const QModelIndex &idx)
{
    QString strValue;
    switch (editorKindOf(m_enmType))
    {
        case EditorKind::OSType:
            if (auto *pButton = qobject_cast<QuilOSTypeSelectorButton *>(pEditor))
                strValue = pButton->osTypeId();
            else
                return false;
            break;
        case EditorKind::Line:
            if (auto *pLine = qobject_cast<QLineEdit *>(pEditor))
                strValue = pLine->text();
            else
                return false;
            break;
        case EditorKind::Text:
            if (auto *pText = qobject_cast<QuilLineTextEdit *>(pEditor))
                strValue = pText->text();
            else
                return false;
            break;
        case EditorKind::Spin:
            if (auto *pSpin = qobject_cast<QSpinBox *>(pEditor))
                strValue = QString::number(pSpin->value());
            else
                return false;
            break;
        case EditorKind::StringCombo:
        case EditorKind::NumberCombo:
            // The data is stored and not the visible text: choosing a network adapter whose enum
            // number is 3 stores "3".
            if (auto *pBox = qobject_cast<QComboBox *>(pEditor))
                strValue = pBox->itemData(pBox->currentIndex(), Qt::UserRole).toString();
            else
                return false;
            break;
        case EditorKind::None: return false;
    }
    // The search starts at the name's own row. Wrapping reaches the rows above it, recursion
    // reaches the disks below their controllers, and -1 lifts the limit on hits. It stays below
    // the name's parent, so other virtual systems are not touched.
    if (m_enmType == KVirtualSystemDescriptionType_Name)
    {
        /* Unedited disk paths of this virtual system follow the new name. */
        const QModelIndexList hits =
            pModel->match(pModel->index(idx.row(), DescriptionSection, idx.parent()), TypeRole,
                          int(KVirtualSystemDescriptionType_HardDiskImage), -1,
                          Qt::MatchExactly | Qt::MatchWrap | Qt::MatchRecursive);
        for (const QModelIndex &hit : hits)
        {
            // The hits lie in the description column, while the modified flag and the path are
            // answered in the value column of the same row.
            const QModelIndex valueIdx = pModel->index(hit.row(), ConfigValueSection, hit.parent());
            // A path the user typed in an editor is kept, even if it contains the old name.
            if (valueIdx.data(ModifiedRole).toBool())
                continue;
            const QString strPath = valueIdx.data(Qt::EditRole).toString();
            // m_strConfigValue still holds the old name at this point. Storing the new one before
            // the loop would leave nothing to replace.
            pModel->setData(valueIdx, diskPathAfterRename(strPath, m_strConfigValue, strValue), Qt::EditRole);
        }
    }
    m_strConfigValue = strValue;
    m_fModified = true;
    return true;
}

// Returns to the value the entry was built with, not to the original value, and checks the entry
// again. No signal is sent here; the model does that for a whole range of rows.
void HardwareItem::restoreDefaults()
{
    m_strConfigValue = m_strConfigDefaultValue;
    m_checkState = Qt::Checked;
}

void HardwareItem::putBack(QVector<BOOL> &enabled, QVector<QString> &values, QVector<QString> &extraValues)
{
    // number() is the entry's position in the appliance's arrays, not its row. The check keeps an
    // item whose number lies outside them from writing past the end.
    if (number() >= 0 && number() < enabled.size())
    {
        enabled[number()] = m_checkState == Qt::Checked ? TRUE : FALSE;
        values[number()] = m_strConfigValue;
        extraValues[number()] = m_strExtraConfigValue;
    }
    // Disk rows are children of their controller, so without this call their edited paths would
    // not reach the arrays.
    ModelItem::putBack(enabled, values, extraValues);
}

/* The model. */

VirtualSystemModel::VirtualSystemModel(const QVector<CVirtualSystemDescription> &descriptions, QObject *pParent)
    : QAbstractItemModel(pParent)
    , m_pRootItem(new ModelItem(0, RootType, nullptr))
{
    // Takes the controller's number out of the extra value: "controller=1;channel=0" gives 1.
    static const QRegularExpression s_controllerRx("controller=(\\d+);?");
    for (int i = 0; i < descriptions.size(); ++i)
    {
        const CVirtualSystemDescription &desc = descriptions.at(i);
        auto *pSystem = new VirtualSystemItem(i, desc, m_pRootItem);
        m_pRootItem->appendChild(pSystem);

        QVector<KVirtualSystemDescriptionType> types;
        QVector<QString> refs, origValues, configValues, extraConfigValues;
        desc.GetDescription(types, refs, origValues, configValues, extraConfigValues);
        // The entry's index becomes the item's number, which putBack() later uses to find its
        // place. The types array must cover the index, because at() requires it; the string arrays
        // may be shorter and then give empty strings.
        const auto makeItem = [&](int iEntry, ModelItem *pParent) {
            return new HardwareItem(iEntry, types.at(iEntry), refs.value(iEntry), origValues.value(iEntry),
                                    configValues.value(iEntry), extraConfigValues.value(iEntry), pParent);
        };
        // Disks are set aside in a first pass, because a disk may be listed before its controller.
        // With the disk as entry 0 and its controller as entry 1, a single pass would not find the
        // parent.
        QList<int> diskEntries;
        QMap<int, ModelItem *> controllers;
        for (int iEntry = 0; iEntry < types.size(); ++iEntry)
        {
            if (types.at(iEntry) == KVirtualSystemDescriptionType_HardDiskImage)
            {
                diskEntries << iEntry;
                continue;
            }
            HardwareItem *pItem = makeItem(iEntry, pSystem);
            pSystem->appendChild(pItem);
            // The key is the entry's index within this system, the same number that "controller="
            // names. The map is new for each system, so a disk cannot end up below another
            // system's controller.
            if (isController(types.at(iEntry)))
                controllers[iEntry] = pItem;
        }
        for (int iEntry : diskEntries)
        {
            const QRegularExpressionMatch match = s_controllerRx.match(extraConfigValues.value(iEntry));
            // A disk that names no controller gets no row. Its proposed value still goes back,
            // since VirtualSystemItem::putBack() starts from all entries.
            if (!match.hasMatch())
                continue;
            bool fOk = false;
            // A number too large for an int clears fOk, and an unknown one is not in the map. Both
            // give a null controller, and the disk is left without a row.
            const int iController = match.captured(1).toInt(&fOk, 10);
            ModelItem *pController = fOk ? controllers.value(iController) : nullptr;
            if (pController)
                pController->appendChild(makeItem(iEntry, pController));
        }
    }
}

VirtualSystemModel::~VirtualSystemModel()
{
    // Frees the whole tree, as items delete their children. Indexes hold raw item pointers, so
    // none may be used after this.
    delete m_pRootItem;
}

// An invalid index stands for the hidden root, which lets the other methods treat the top level
// like any other. The pointer is the one index() and parent() stored with createIndex().
ModelItem *VirtualSystemModel::itemOf(const QModelIndex &idx) const
{
    return idx.isValid() ? static_cast<ModelItem *>(idx.internalPointer()) : m_pRootItem;
}

QModelIndex VirtualSystemModel::index(int iRow, int iColumn, const QModelIndex &parentIdx) const
{
    // Checks row and column against rowCount() and columnCount(), so child() below is asked for
    // existing rows only.
    if (!hasIndex(iRow, iColumn, parentIdx))
        return QModelIndex();
    ModelItem *pChild = itemOf(parentIdx)->child(iRow);
    return pChild ? createIndex(iRow, iColumn, pChild) : QModelIndex();
}

// The root is not shown, so a virtual system reports an invalid parent. Other parents are given in
// column 0, the column whose indexes have children according to rowCount().
QModelIndex VirtualSystemModel::parent(const QModelIndex &idx) const
{
    if (!idx.isValid())
        return QModelIndex();
    ModelItem *pParent = itemOf(idx)->parent();
    if (!pParent || pParent == m_pRootItem)
        return QModelIndex();
    return createIndex(pParent->row(), 0, pParent);
}

int VirtualSystemModel::rowCount(const QModelIndex &parentIdx) const
{
    // Only column 0 has children, by the usual convention of tree models. Otherwise a subtree
    // would be reported once for each column.
    if (parentIdx.column() > 0)
        return 0;
    return itemOf(parentIdx)->childCount();
}

int VirtualSystemModel::columnCount(const QModelIndex &) const
{
    return 3;
}

QVariant VirtualSystemModel::data(const QModelIndex &idx, int iRole) const
{
    return idx.isValid() ? itemOf(idx)->data(idx.column(), iRole) : QVariant();
}

bool VirtualSystemModel::setData(const QModelIndex &idx, const QVariant &value, int iRole)
{
    return idx.isValid() && itemOf(idx)->setData(idx.column(), value, iRole);
}

Qt::ItemFlags VirtualSystemModel::flags(const QModelIndex &idx) const
{
    if (!idx.isValid())
        return Qt::ItemFlags();
    // Items add what is special to them, such as the check box or editing; the common flags are
    // added here, even for items that return none.
    return itemOf(idx)->itemFlags(idx.column()) | Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant VirtualSystemModel::headerData(int iSection, Qt::Orientation enmOrientation, int iRole) const
{
    if (iRole != Qt::DisplayRole || enmOrientation != Qt::Horizontal)
        return QVariant();
    switch (iSection)
    {
        case DescriptionSection: return editorTr("Description");
        case ConfigValueSection: return editorTr("Configuration");
        default: return QString("");
    }
}

// Views ask for the buddy before they open an editor, so an edit started on the description lands
// in the value cell next to it.
QModelIndex VirtualSystemModel::buddy(const QModelIndex &idx) const
{
    if (!idx.isValid() || idx.column() == ConfigValueSection)
        return idx;
    return index(idx.row(), ConfigValueSection, idx.parent());
}

// Resets the items below the given parent and then goes down into each of them. An invalid index
// therefore resets the whole tree.
void VirtualSystemModel::restoreDefaults(const QModelIndex &parentIdx)
{
    ModelItem *pParent = itemOf(parentIdx);
    for (int i = 0; i < pParent->childCount(); ++i)
    {
        pParent->child(i)->restoreDefaults();
        restoreDefaults(index(i, 0, parentIdx));
    }
    // A dataChanged signal covers rows of a single parent, so each level sends its own. Without
    // children there is no last row to name, and nothing is sent.
    if (pParent->childCount() > 0)
        /* Up to the value column, where the values and check boxes show. */
        emit dataChanged(index(0, 0, parentIdx), index(pParent->childCount() - 1, ConfigValueSection, parentIdx));
}

// The vectors are mere working space: each virtual system refills them and passes them to its own
// description before the next one starts.
void VirtualSystemModel::putBack()
{
    QVector<BOOL> enabled;
    QVector<QString> values, extraValues;
    m_pRootItem->putBack(enabled, values, extraValues);
}
