// The machine settings' Storage page: widgets, actions and the user's work on the tree. Its
// cache, load, save and validation are in storage-data.cpp.
#include <settings/machine/UIMachineSettingsStorage.h>

#include <settings/machine/PixmapPool.h>
#include <settings/machine/StorageDelegate.h>
#include <settings/machine/StorageModel.h>
#include <settings/machine/UIMediumIDHolder.h>

#include "storage-form.h"
#include "storage-media.h"

#include <messages/QuilProblemReporter.h>

#include <globals/QuilGlobal.h>
#include <globals/QuilMediaList.h>
#include <globals/QuilMedium.h>
#include <globals/UIIconPool.h>
#include <globals/extra-data-keys.h>

#include <widgets/QIMessageBox.h>
#include <widgets/QIWidgetValidator.h>

#include <wizards/UINewHDWizard.h>

#include <QAction>
#include <QCommonStyle>
#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>

namespace {

QIcon storagePageIcon(PixmapPool::IconKind enmNormal, PixmapPool::IconKind enmDisabled)
{
    return UIIconPool::iconSet(PixmapPool::instance()->icon(enmNormal), PixmapPool::instance()->icon(enmDisabled));
}

template <class T>
T storagePageValue(const QModelIndex &index, int iRole)
{
    return index.data(iRole).value<T>();
}

} // namespace

// Builds the page in an order that later steps rely on: the media copy first, then the pixmap
// pool, the actions, the model and the tree. The widgets and the model are connected to the page's
// slots last, so that setting them up here does not yet call setInformation() or the row slots.
UIMachineSettingsStorage::UIMachineSettingsStorage()
    : m_pUi(std::make_unique<Ui::UIMachineSettingsStorage>())
    , m_pMediumIdHolder(new UIMediumIDHolder(this))
    , m_pMedia(std::make_unique<StorageMediaSnapshot>())
{
    m_pUi->setupUi(this);

    QuilGlobal &global = QuilGlobal::instance();
    /* The copy the serializer thread reads follows the list from the start. */
    connect(&global, &QuilGlobal::mediumEnumStarted, this, [this] { m_pMedia->take(); });
    connect(&global, &QuilGlobal::mediumAdded, this, [this](const QuilMedium &medium) { m_pMedia->update(medium); });
    // Both connections above stand before this call, so a start signal sent from within it is not
    // missed. The take() after it fills the copy from the list as it is now, without relying on
    // that signal.
    global.startEnumeratingMedia();
    m_pMedia->take();
    PixmapPool::instance(this);

    const auto makeAction = [this](PixmapPool::IconKind enmNormal, PixmapPool::IconKind enmDisabled) {
        auto *pAction = new QAction(this);
        pAction->setIcon(storagePageIcon(enmNormal, enmDisabled));
        return pAction;
    };
    m_pAddCtrAction = makeAction(PixmapPool::IconControllerAdd, PixmapPool::IconControllerAddDisabled);
    m_pDelCtrAction = makeAction(PixmapPool::IconControllerRemove, PixmapPool::IconControllerRemoveDisabled);
    m_pAddIDECtrAction = makeAction(PixmapPool::IconIdeAdd, PixmapPool::IconIdeAddDisabled);
    m_pAddSATACtrAction = makeAction(PixmapPool::IconSataAdd, PixmapPool::IconSataAddDisabled);
    m_pAddSCSICtrAction = makeAction(PixmapPool::IconScsiAdd, PixmapPool::IconScsiAddDisabled);
    m_pAddSASCtrAction = makeAction(PixmapPool::IconSataAdd, PixmapPool::IconSataAddDisabled);
    m_pAddFloppyCtrAction = makeAction(PixmapPool::IconFloppyCtlAdd, PixmapPool::IconFloppyCtlAddDisabled);
    m_pAddAttAction = makeAction(PixmapPool::IconAttachmentAdd, PixmapPool::IconAttachmentAddDisabled);
    m_pDelAttAction = makeAction(PixmapPool::IconAttachmentRemove, PixmapPool::IconAttachmentRemoveDisabled);
    m_pAddHDAttAction = makeAction(PixmapPool::IconHardDiskAdd, PixmapPool::IconHardDiskAddDisabled);
    m_pAddCDAttAction = makeAction(PixmapPool::IconOpticalAdd, PixmapPool::IconOpticalAddDisabled);
    m_pAddFDAttAction = makeAction(PixmapPool::IconFloppyAdd, PixmapPool::IconFloppyAddDisabled);

    QITreeView *pTree = m_pUi->mTwStorageTree;
    // The tree is the model's QObject parent, which data() counts on: it asks that parent whether
    // an item is expanded when it picks the icon.
    m_pModel = new StorageModel(pTree);
    auto *pDelegate = new StorageDelegate(pTree);
    pTree->setMouseTracking(true);
    pTree->setContextMenuPolicy(Qt::CustomContextMenu);
    pTree->setModel(m_pModel);
    pTree->setItemDelegate(pDelegate);
    // The root item becomes the view's root, so it is not drawn itself and the controllers show as
    // top-level rows. It is also made current, since the roles read by updateActionsState() need a
    // valid index.
    pTree->setRootIndex(m_pModel->rootIndex());
    pTree->setCurrentIndex(m_pModel->rootIndex());

    m_pUi->mTbStorageBar->setIconSize(QSize(16, 16));
    m_pUi->mTbStorageBar->addAction(m_pAddAttAction);
    m_pUi->mTbStorageBar->addAction(m_pDelAttAction);
    m_pUi->mTbStorageBar->addAction(m_pAddCtrAction);
    m_pUi->mTbStorageBar->addAction(m_pDelCtrAction);
    m_pOpenMediumMenu = new QMenu(this);
    m_pUi->mTbOpen->setMenu(m_pOpenMediumMenu);
    m_pUi->mSbPortCount->setValue(0);

    connect(&global, &QuilGlobal::mediumEnumerated, this, &UIMachineSettingsStorage::mediumUpdated);
    connect(&global, &QuilGlobal::mediumUpdated, this, &UIMachineSettingsStorage::mediumUpdated);
    connect(&global, &QuilGlobal::mediumRemoved, this, &UIMachineSettingsStorage::mediumRemoved);
    connect(m_pAddCtrAction, &QAction::triggered, this, &UIMachineSettingsStorage::addController);
    connect(m_pAddIDECtrAction, &QAction::triggered, this, &UIMachineSettingsStorage::addIDEController);
    connect(m_pAddSATACtrAction, &QAction::triggered, this, &UIMachineSettingsStorage::addSATAController);
    connect(m_pAddSCSICtrAction, &QAction::triggered, this, &UIMachineSettingsStorage::addSCSIController);
    connect(m_pAddFloppyCtrAction, &QAction::triggered, this, &UIMachineSettingsStorage::addFloppyController);
    connect(m_pAddSASCtrAction, &QAction::triggered, this, &UIMachineSettingsStorage::addSASController);
    connect(m_pDelCtrAction, &QAction::triggered, this, &UIMachineSettingsStorage::delController);
    connect(m_pAddAttAction, &QAction::triggered, this, &UIMachineSettingsStorage::addAttachment);
    connect(m_pDelAttAction, &QAction::triggered, this, &UIMachineSettingsStorage::delAttachment);
    connect(m_pAddHDAttAction, &QAction::triggered, this, &UIMachineSettingsStorage::addHDAttachment);
    connect(m_pAddCDAttAction, &QAction::triggered, this, &UIMachineSettingsStorage::addCDAttachment);
    connect(m_pAddFDAttAction, &QAction::triggered, this, &UIMachineSettingsStorage::addFDAttachment);
    // The view connected itself to the model in setModel() above, and Qt calls slots in the order
    // of connection, so the tree has already taken in a new row when onRowInserted() expands or
    // selects it.
    connect(m_pModel, &StorageModel::rowsInserted, this, &UIMachineSettingsStorage::onRowInserted);
    connect(m_pModel, &StorageModel::rowsRemoved, this, &UIMachineSettingsStorage::onRowRemoved);
    connect(pTree, &QITreeView::currentItemChanged, this, &UIMachineSettingsStorage::onCurrentItemChanged);
    connect(pTree, &QITreeView::customContextMenuRequested, this, &UIMachineSettingsStorage::onContextMenuRequested);
    connect(pTree, &QITreeView::drawItemBranches, this, &UIMachineSettingsStorage::onDrawItemBranches);
    connect(pTree, &QITreeView::mouseMoved, this, &UIMachineSettingsStorage::onMouseMoved);
    // Press and double click share a slot, because Qt sends a double click in place of the second
    // press; this way two quick clicks on an expander toggle it twice.
    connect(pTree, &QITreeView::mousePressed, this, &UIMachineSettingsStorage::onMouseClicked);
    connect(pTree, &QITreeView::mouseDoubleClicked, this, &UIMachineSettingsStorage::onMouseClicked);
    // textEdited is not sent for setText(), nor activated for setCurrentIndex(). The spin box and
    // check box signals below do follow changes made in code, so getInformation() has to hold them
    // off with m_fLoadingInProgress.
    connect(m_pUi->mLeName, &QLineEdit::textEdited, this, &UIMachineSettingsStorage::setInformation);
    connect(m_pUi->mCbType, QOverload<int>::of(&QComboBox::activated), this, &UIMachineSettingsStorage::setInformation);
    connect(m_pUi->mCbSlot, QOverload<int>::of(&QComboBox::activated), this, &UIMachineSettingsStorage::setInformation);
    connect(m_pUi->mSbPortCount, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &UIMachineSettingsStorage::setInformation);
    connect(m_pUi->mCbIoCache, &QCheckBox::stateChanged, this, &UIMachineSettingsStorage::setInformation);
    connect(m_pMediumIdHolder, &UIMediumIDHolder::sigChanged, this, &UIMachineSettingsStorage::setInformation);
    connect(m_pUi->mCbPassthrough, &QCheckBox::stateChanged, this, &UIMachineSettingsStorage::setInformation);
    connect(m_pUi->mCbTempEject, &QCheckBox::stateChanged, this, &UIMachineSettingsStorage::setInformation);
    connect(m_pUi->mCbNonRotational, &QCheckBox::stateChanged, this, &UIMachineSettingsStorage::setInformation);
    connect(m_pUi->mTbOpen, &QToolButton::clicked, m_pUi->mTbOpen, &QToolButton::showMenu);
    connect(m_pOpenMediumMenu, &QMenu::aboutToShow, this, &UIMachineSettingsStorage::sltPrepareOpenMediumMenu);

    retranslateUi();
    setMinimumWidth(500);
    m_pUi->mSplitter->setSizes({int(0.45 * minimumWidth()), int(0.55 * minimumWidth())});
}

UIMachineSettingsStorage::~UIMachineSettingsStorage() = default;

void UIMachineSettingsStorage::attachValidator(QIWidgetValidator *pValidator)
{
    m_pValidator = pValidator;
}

void UIMachineSettingsStorage::revalidate()
{
    // The validator comes from outside through attachValidator() and may not be there yet, while
    // the slots already call this; without it nothing is checked.
    if (m_pValidator)
        m_pValidator->revalidate();
}

void UIMachineSettingsStorage::setChipsetType(KChipsetType enmType)
{
    m_pModel->setChipsetType(enmType);
    updateActionsState();
}

void UIMachineSettingsStorage::setDialogType(SettingsDialogType settingsDialogType)
{
    // The model and the base class both keep the type and must have it before adjustToDialogType()
    // runs: that reads dialogType() for the widgets, and the action states come from roles that
    // look at the model's copy.
    m_pModel->setDialogType(settingsDialogType);
    UISettingsPageMachine::setDialogType(settingsDialogType);
    adjustToDialogType();
}

void UIMachineSettingsStorage::retranslateUi()
{
    m_pUi->retranslateUi(this);
    m_pAddCtrAction->setShortcut(QKeySequence("Ins"));
    m_pDelCtrAction->setShortcut(QKeySequence("Del"));
    m_pAddAttAction->setShortcut(QKeySequence("+"));
    m_pDelAttAction->setShortcut(QKeySequence("-"));
    m_pAddCtrAction->setText(tr("Add Controller"));
    m_pAddIDECtrAction->setText(tr("Add IDE Controller"));
    m_pAddSATACtrAction->setText(tr("Add SATA Controller"));
    m_pAddSCSICtrAction->setText(tr("Add SCSI Controller"));
    m_pAddSASCtrAction->setText(tr("Add SAS Controller"));
    m_pAddFloppyCtrAction->setText(tr("Add Floppy Controller"));
    m_pDelCtrAction->setText(tr("Remove Controller"));
    m_pAddAttAction->setText(tr("Add Attachment"));
    m_pAddHDAttAction->setText(tr("Add Hard Disk"));
    m_pAddCDAttAction->setText(tr("Add CD/DVD Device"));
    m_pAddFDAttAction->setText(tr("Add Floppy Device"));
    m_pDelAttAction->setText(tr("Remove Attachment"));
    m_pAddCtrAction->setWhatsThis(tr("Adds a new controller to the end of the Storage Tree."));
    m_pDelCtrAction->setWhatsThis(tr("Removes the controller highlighted in the Storage Tree."));
    m_pAddAttAction->setWhatsThis(tr("Adds a new attachment to the Storage Tree using currently selected controller "
                                     "as parent."));
    m_pDelAttAction->setWhatsThis(tr("Removes the attachment highlighted in the Storage Tree."));
    // Runs after texts and shortcuts are set, as the tool tip is made of both, such as Add
    // Controller with (Ins) behind it. An ampersand marking a mnemonic is taken out, because a
    // tool tip would show it.
    for (QAction *pAction : {m_pAddCtrAction, m_pDelCtrAction, m_pAddAttAction, m_pDelAttAction})
        pAction->setToolTip(QString("<nobr>%1&nbsp;(%2)")
                                .arg(QString(pAction->text()).remove('&'),
                                     pAction->shortcut().toString(QKeySequence::PortableText)));
}

void UIMachineSettingsStorage::showEvent(QShowEvent *pEvent)
{
    if (!m_fPolished)
    {
        m_fPolished = true;
        m_pUi->mLtEmpty->setColumnMinimumWidth(0, 10);
        m_pUi->mLtController->setColumnMinimumWidth(0, 10);
        m_pUi->mLtAttachment->setColumnMinimumWidth(0, 10);
    }
    UISettingsPageMachine::showEvent(pEvent);
}

void UIMachineSettingsStorage::adjustToDialogType()
{
    const SettingsDialogType type = dialogType();
    const bool fValid = isDialogTypeValid();
    const bool fOffline = type == SettingsDialogType_Offline;
    const KDeviceType enmDevice = storagePageValue<KDeviceType>(m_pUi->mTwStorageTree->currentIndex(),
                                                                StorageModel::AttachmentDeviceTypeRole);
    Ui::UIMachineSettingsStorage &ui = *m_pUi;
    machineform::setAllEnabled({ui.mLsLeftPane, ui.mTwStorageTree, ui.mLsEmpty, ui.mLbInfo, ui.mLsParameters,
                                ui.mLsAttributes, ui.mCbTempEject, ui.mLsInformation, ui.mLbHDFormat,
                                ui.mLbHDFormatValue, ui.mLbCDFDType, ui.mLbCDFDTypeValue, ui.mLbHDVirtualSize,
                                ui.mLbHDVirtualSizeValue, ui.mLbHDActualSize, ui.mLbHDActualSizeValue, ui.mLbSize,
                                ui.mLbSizeValue, ui.mLbHDDetails, ui.mLbHDDetailsValue, ui.mLbLocation,
                                ui.mLbLocationValue, ui.mLbUsage, ui.mLbUsageValue},
                               fValid);
    machineform::setAllEnabled({ui.mLbName, ui.mLeName, ui.mLbType, ui.mCbType, ui.mLbPortCount, ui.mSbPortCount,
                                ui.mCbIoCache, ui.mCbSlot, ui.mCbPassthrough, ui.mCbNonRotational},
                               fOffline);
    // Offline the medium can be changed whatever the device; at run time a DVD or floppy gives
    // true and a hard disk false. getInformation() applies the same test when the selection
    // changes, so the two must stay alike.
    const bool fMedium = fOffline || (type == SettingsDialogType_Runtime && enmDevice != KDeviceType_HardDisk);
    machineform::setAllEnabled({ui.mLbMedium, ui.mTbOpen}, fMedium);
    updateActionsState();
}

// Derives the action states from the model's roles at the current item. With an invalid current
// index the roles return empty variants, which read as false, and the add actions would go grey;
// this is why an empty tree keeps its root index current.
void UIMachineSettingsStorage::updateActionsState()
{
    const QModelIndex index = m_pUi->mTwStorageTree->currentIndex();
    const bool fIDE = index.data(StorageModel::CanAddIdeControllerRole).toBool();
    const bool fSATA = index.data(StorageModel::CanAddSataControllerRole).toBool();
    const bool fSCSI = index.data(StorageModel::CanAddScsiControllerRole).toBool();
    const bool fFloppy = index.data(StorageModel::CanAddFloppyControllerRole).toBool();
    const bool fSAS = index.data(StorageModel::CanAddSasControllerRole).toBool();
    const bool fController = index.data(StorageModel::IsControllerRole).toBool();
    const bool fAttachment = index.data(StorageModel::IsAttachmentRole).toBool();
    const bool fCanAddAttachment = index.data(StorageModel::CanAddAttachmentRole).toBool();
    const bool fOffline = dialogType() == SettingsDialogType_Offline;

    m_pAddCtrAction->setEnabled(fIDE || fSATA || fSCSI || fFloppy || fSAS);
    m_pAddIDECtrAction->setEnabled(fIDE);
    m_pAddSATACtrAction->setEnabled(fSATA);
    m_pAddSCSICtrAction->setEnabled(fSCSI);
    m_pAddFloppyCtrAction->setEnabled(fFloppy);
    m_pAddSASCtrAction->setEnabled(fSAS);
    // Adding needs a controller as the current item with room left; the toolbar button and the
    // three per-device actions share this one answer.
    const bool fAdd = fController && fCanAddAttachment;
    for (QAction *pAction : {m_pAddAttAction, m_pAddHDAttAction, m_pAddCDAttAction, m_pAddFDAttAction})
        pAction->setEnabled(fAdd);
    m_pDelCtrAction->setEnabled(fOffline && fController);
    m_pDelAttAction->setEnabled(fOffline && fAttachment);
}

QString UIMachineSettingsStorage::elideMarkup(const QString &strText)
{
    return QString("<nobr><compact elipsis=\"end\">%1</compact></nobr>").arg(strText);
}

// Fills the right pane from the current item: page 1 for a controller, page 2 for an attachment,
// page 0 for the root or nothing. The data goes one way here, from model to widgets;
// setInformation() is the way back and calls this at its end.
void UIMachineSettingsStorage::getInformation()
{
    // While this is set, setInformation() returns at once. Without it, setting the widgets below
    // would write half-loaded values back into the model and start a new round of loading.
    m_fLoadingInProgress = true;
    Ui::UIMachineSettingsStorage &ui = *m_pUi;
    const QModelIndex index = ui.mTwStorageTree->currentIndex();
    const int iType = index.isValid() && index != m_pModel->rootIndex()
                          ? int(storagePageValue<AbstractItem::ItemType>(index, StorageModel::ItemTypeRole))
                          : int(AbstractItem::ItemTypeNone);
    const QuilGlobal &global = QuilGlobal::instance();
    if (iType == AbstractItem::ItemTypeController)
    {
        ui.mLeName->setText(index.data(StorageModel::ControllerNameRole).toString());
        ui.mCbType->clear();
        for (KStorageControllerType enmType :
             storagePageValue<ControllerTypeList>(index, StorageModel::ControllerTypesRole))
            ui.mCbType->addItem(global.toString(enmType));
        // The combo box holds display texts, so the current type is found by its text, and the
        // first entry is taken when none matches.
        const int iCurrent = ui.mCbType->findText(
            global.toString(storagePageValue<KStorageControllerType>(index, StorageModel::ControllerTypeRole)),
            Qt::MatchExactly | Qt::MatchCaseSensitive);
        ui.mCbType->setCurrentIndex(iCurrent == -1 ? 0 : iCurrent);
        // The port count can be edited for SATA alone; for the other buses the spin box is still
        // loaded but stays hidden.
        const bool fSATA = storagePageValue<KStorageBus>(index, StorageModel::ControllerBusRole) == KStorageBus_SATA;
        ui.mLbPortCount->setVisible(fSATA);
        ui.mSbPortCount->setVisible(fSATA);
        ui.mSbPortCount->setValue(int(index.data(StorageModel::ControllerPortCountRole).toUInt()));
        ui.mCbIoCache->setChecked(index.data(StorageModel::ControllerHostIoCacheRole).toBool());
        ui.mSwRightPane->setCurrentIndex(1);
    }
    else if (iType == AbstractItem::ItemTypeAttachment)
    {
        // Filled anew on each load, because the free slots may change with the other attachments
        // of the controller. The slot texts serve as keys: setInformation() turns the chosen text
        // back into a StorageSlot.
        ui.mCbSlot->clear();
        for (const StorageSlot &slot : storagePageValue<SlotsList>(index, StorageModel::AttachmentFreeSlotsRole))
            ui.mCbSlot->addItem(global.toString(slot));
        const int iSlot = ui.mCbSlot->findText(
            global.toString(storagePageValue<StorageSlot>(index, StorageModel::AttachmentSlotRole)),
            Qt::MatchExactly | Qt::MatchCaseSensitive);
        ui.mCbSlot->setCurrentIndex(iSlot == -1 ? 0 : iSlot);
        ui.mCbSlot->setToolTip(ui.mCbSlot->currentText());

        const KDeviceType enmDevice = storagePageValue<KDeviceType>(index, StorageModel::AttachmentDeviceTypeRole);
        switch (enmDevice)
        {
        case KDeviceType_Floppy:
            ui.mLbMedium->setText(tr("Floppy &Drive:"));
            ui.mTbOpen->setIcon(UIIconPool::iconSet(":/fd_16px.png"));
            ui.mTbOpen->setWhatsThis(tr("Choose a virtual floppy disk or a physical drive to use with the virtual "
                                        "drive. The virtual machine will see a disk inserted into the drive with the "
                                        "data in the file or on the disk in the physical drive as its contents."));
            ui.mTbOpen->setToolTip(tr("Set up the virtual floppy drive"));
            break;
        case KDeviceType_DVD:
            ui.mLbMedium->setText(tr("CD/DVD &Drive:"));
            ui.mTbOpen->setIcon(UIIconPool::iconSet(":/cd_16px.png"));
            ui.mTbOpen->setWhatsThis(tr("Choose a virtual CD/DVD disk or a physical drive to use with the virtual "
                                        "drive. The virtual machine will see a disk inserted into the drive with the "
                                        "data in the file or on the disk in the physical drive as its contents."));
            ui.mTbOpen->setToolTip(tr("Set up the virtual CD/DVD drive"));
            break;
        case KDeviceType_HardDisk:
            ui.mLbMedium->setText(tr("Hard &Disk:"));
            ui.mTbOpen->setIcon(UIIconPool::iconSet(":/hd_16px.png"));
            ui.mTbOpen->setWhatsThis(tr("Choose or create a virtual hard disk file. The virtual machine will see the "
                                        "data in the file as the contents of the virtual hard disk."));
            ui.mTbOpen->setToolTip(tr("Set up the virtual hard disk"));
            break;
        default:
            break;
        }
        // The holder must know the type as well as the id: sltPrepareOpenMediumMenu() builds its
        // menu from the holder's type, and sltChooseExistingMedium() opens its file dialog with
        // it.
        m_pMediumIdHolder->setMediumType(QuilGlobal::toMediumType(enmDevice));
        m_pMediumIdHolder->setMediumId(index.data(StorageModel::AttachmentMediumIdRole).toString());
        // Repeated here because the device may differ from the one that was current when
        // adjustToDialogType() last ran.
        const bool fMedium = dialogType() == SettingsDialogType_Offline ||
                             (dialogType() == SettingsDialogType_Runtime && enmDevice != KDeviceType_HardDisk);
        ui.mLbMedium->setEnabled(fMedium);
        ui.mTbOpen->setEnabled(fMedium);

        const bool fHost = index.data(StorageModel::AttachmentIsHostDriveRole).toBool();
        // Passthrough applies to a DVD device on a host drive, temporary eject to a DVD device
        // without one, so at most one of the two boxes shows. The box that does not apply is also
        // unchecked, whatever the model holds.
        ui.mCbPassthrough->setVisible(enmDevice == KDeviceType_DVD && fHost);
        ui.mCbPassthrough->setChecked(fHost && index.data(StorageModel::AttachmentPassthroughRole).toBool());
        ui.mCbTempEject->setVisible(enmDevice == KDeviceType_DVD && !fHost);
        ui.mCbTempEject->setChecked(!fHost && index.data(StorageModel::AttachmentTempEjectRole).toBool());
        ui.mCbNonRotational->setVisible(enmDevice == KDeviceType_HardDisk);
        ui.mCbNonRotational->setChecked(index.data(StorageModel::AttachmentNonRotationalRole).toBool());

        updateInformationLabels(enmDevice);
        const QString strFormat = elideMarkup(index.data(StorageModel::AttachmentFormatRole).toString());
        const QString strSize = elideMarkup(index.data(StorageModel::AttachmentSizeRole).toString());
        ui.mLbHDFormatValue->setText(strFormat);
        ui.mLbCDFDTypeValue->setText(strFormat);
        ui.mLbHDVirtualSizeValue->setText(elideMarkup(index.data(StorageModel::AttachmentLogicalSizeRole).toString()));
        ui.mLbHDActualSizeValue->setText(strSize);
        ui.mLbSizeValue->setText(strSize);
        ui.mLbHDDetailsValue->setText(elideMarkup(index.data(StorageModel::AttachmentDetailsRole).toString()));
        ui.mLbLocationValue->setText(elideMarkup(index.data(StorageModel::AttachmentLocationRole).toString()));
        ui.mLbUsageValue->setText(elideMarkup(index.data(StorageModel::AttachmentUsageRole).toString()));
        ui.mSwRightPane->setCurrentIndex(2);
    }
    else
        ui.mSwRightPane->setCurrentIndex(0);

    revalidate();
    m_fLoadingInProgress = false;
}

void UIMachineSettingsStorage::updateInformationLabels(KDeviceType enmDevice)
{
    Ui::UIMachineSettingsStorage &ui = *m_pUi;
    const bool fHD = enmDevice == KDeviceType_HardDisk;
    for (QWidget *pWidget : std::initializer_list<QWidget *>{ui.mLbHDFormat, ui.mLbHDFormatValue, ui.mLbHDVirtualSize,
                                                             ui.mLbHDVirtualSizeValue, ui.mLbHDActualSize,
                                                             ui.mLbHDActualSizeValue, ui.mLbHDDetails,
                                                             ui.mLbHDDetailsValue})
        pWidget->setVisible(fHD);
    for (QWidget *pWidget : std::initializer_list<QWidget *>{ui.mLbCDFDType, ui.mLbCDFDTypeValue, ui.mLbSize,
                                                             ui.mLbSizeValue})
        pWidget->setVisible(!fHD);
    for (QWidget *pWidget : std::initializer_list<QWidget *>{ui.mLbLocation, ui.mLbLocationValue, ui.mLbUsage,
                                                             ui.mLbUsageValue})
        pWidget->setVisible(true);
}

// Writes the one widget that changed into the model, telling it by sender(), so it has to be
// reached through a signal of that widget. The root item and an invalid index have no settings and
// are left alone.
void UIMachineSettingsStorage::setInformation()
{
    QITreeView *pTree = m_pUi->mTwStorageTree;
    const QModelIndex index = pTree->currentIndex();
    if (m_fLoadingInProgress || !index.isValid() || index == m_pModel->rootIndex())
        return;
    QObject *pSender = sender();
    Ui::UIMachineSettingsStorage &ui = *m_pUi;
    const int iType = int(storagePageValue<AbstractItem::ItemType>(index, StorageModel::ItemTypeRole));
    if (iType == AbstractItem::ItemTypeController)
    {
        if (pSender == ui.mLeName)
            m_pModel->setData(index, ui.mLeName->text(), StorageModel::ControllerNameRole);
        else if (pSender == ui.mCbType)
            m_pModel->setData(index,
                              QVariant::fromValue(QuilGlobal::instance().controllerTypeFromText(ui.mCbType->currentText())),
                              StorageModel::ControllerTypeRole);
        else if (pSender == ui.mSbPortCount)
            m_pModel->setData(index, uint(ui.mSbPortCount->value()), StorageModel::ControllerPortCountRole);
        else if (pSender == ui.mCbIoCache)
            m_pModel->setData(index, ui.mCbIoCache->isChecked(), StorageModel::ControllerHostIoCacheRole);
    }
    else if (iType == AbstractItem::ItemTypeAttachment)
    {
        if (pSender == ui.mCbSlot)
        {
            // The controller's index and the slot are taken before setData(), which sorts the
            // attachments: rows are removed and inserted, this index goes stale, and the row slots
            // reload the combo box. The controller itself does not move, so its index still holds
            // and the attachment is found again by its slot.
            const QModelIndex controllerIndex = index.parent();
            const StorageSlot slot = QuilGlobal::instance().toStorageSlot(ui.mCbSlot->currentText());
            m_pModel->setData(index, QVariant::fromValue(slot), StorageModel::AttachmentSlotRole);
            pTree->setCurrentIndex(attachmentIndexBySlot(controllerIndex, slot));
        }
        else if (pSender == m_pMediumIdHolder)
            m_pModel->setData(index, m_pMediumIdHolder->mediumId(), StorageModel::AttachmentMediumIdRole);
        else if (pSender == ui.mCbPassthrough)
        {
            if (index.data(StorageModel::AttachmentIsHostDriveRole).toBool())
                m_pModel->setData(index, ui.mCbPassthrough->isChecked(), StorageModel::AttachmentPassthroughRole);
        }
        else if (pSender == ui.mCbTempEject)
        {
            if (!index.data(StorageModel::AttachmentIsHostDriveRole).toBool())
                m_pModel->setData(index, ui.mCbTempEject->isChecked(), StorageModel::AttachmentTempEjectRole);
        }
        else if (pSender == ui.mCbNonRotational)
            m_pModel->setData(index, ui.mCbNonRotational->isChecked(), StorageModel::AttachmentNonRotationalRole);
    }
    emit storageChanged();
    // One change can alter other values, for example a new medium brings a new size and location,
    // so the pane is loaded again from the tree's current item.
    getInformation();
}

// Finds an attachment again after sorting by the one thing that stays with it, its slot. No match
// gives an invalid index.
QModelIndex UIMachineSettingsStorage::attachmentIndexBySlot(const QModelIndex &controllerIndex,
                                                            const StorageSlot &slot) const
{
    for (int i = 0; i < m_pModel->rowCount(controllerIndex); ++i)
    {
        const QModelIndex child = m_pModel->index(i, 0, controllerIndex);
        if (storagePageValue<StorageSlot>(child, StorageModel::AttachmentSlotRole) == slot)
            return child;
    }
    return QModelIndex();
}

// Takes the first two arguments of rowsInserted(). One call can stand for several rows, as when
// sort() puts a controller's attachments back, but the parent is the same for them, which is
// enough for expanding it.
void UIMachineSettingsStorage::onRowInserted(const QModelIndex &parent, int iPosition)
{
    QITreeView *pTree = m_pUi->mTwStorageTree;
    const QModelIndex index = m_pModel->index(iPosition, 0, parent);
    const int iType = int(storagePageValue<AbstractItem::ItemType>(index, StorageModel::ItemTypeRole));
    if (iType == AbstractItem::ItemTypeAttachment && !pTree->isExpanded(parent))
        pTree->setExpanded(parent, true);
    /* While the tree is rebuilt from the cache the pane follows once, at the end. */
    if (m_fFillingTree)
        return;
    // A new controller becomes current, so attachments can be added to it right away. A new
    // attachment does not take the selection, which leaves the controller ready for the next one.
    if (iType == AbstractItem::ItemTypeController)
        pTree->setCurrentIndex(index);
    updateActionsState();
    getInformation();
}

void UIMachineSettingsStorage::onRowRemoved()
{
    if (m_fFillingTree)
        return;
    // With the last controller gone the current index would be invalid and the add actions would
    // read false from it, leaving no way to add a controller. The root index keeps the roles
    // answering.
    if (m_pModel->rowCount(m_pModel->rootIndex()) == 0)
        m_pUi->mTwStorageTree->setCurrentIndex(m_pModel->rootIndex());
    updateActionsState();
    getInformation();
}

void UIMachineSettingsStorage::onCurrentItemChanged()
{
    updateActionsState();
    getInformation();
}

// Lists the attachments in tree order as plain, not persistent, indexes. They hold while a medium
// is changed, but sorting, adding or removing rows makes them stale, so the list is for immediate
// use.
QList<QModelIndex> UIMachineSettingsStorage::attachmentIndexes() const
{
    QList<QModelIndex> list;
    const QModelIndex root = m_pModel->rootIndex();
    for (int i = 0; i < m_pModel->rowCount(root); ++i)
    {
        const QModelIndex controllerIndex = m_pModel->index(i, 0, root);
        for (int j = 0; j < m_pModel->rowCount(controllerIndex); ++j)
            list << m_pModel->index(j, 0, controllerIndex);
    }
    return list;
}

void UIMachineSettingsStorage::mediumUpdated(const QuilMedium &medium)
{
    m_pMedia->update(medium);
    for (const QModelIndex &index : attachmentIndexes())
        if (index.data(StorageModel::AttachmentMediumIdRole).toString() == medium.id())
        {
            // The id does not change, yet writing it again makes setData() send dataChanged(), so
            // the views ask for the item's values anew. Several attachments may use the same
            // medium, so the loop does not stop at the first.
            m_pModel->setData(index, medium.id(), StorageModel::AttachmentMediumIdRole);
            revalidate();
        }
}

void UIMachineSettingsStorage::mediumRemoved(QuilDefs::MediumType, const QString &strMediumId)
{
    m_pMedia->remove(strMediumId);
    for (const QModelIndex &index : attachmentIndexes())
        if (index.data(StorageModel::AttachmentMediumIdRole).toString() == strMediumId)
        {
            m_pModel->setData(index, m_pMedia->nullId(), StorageModel::AttachmentMediumIdRole);
            revalidate();
        }
}

// Opens a menu at the mouse pointer with one entry per bus. The menu is local, while the actions
// belong to the page and outlive it; an entry is grey when updateActionsState() found no room for
// that bus.
void UIMachineSettingsStorage::addController()
{
    QMenu menu;
    menu.addAction(m_pAddIDECtrAction);
    menu.addAction(m_pAddSATACtrAction);
    menu.addAction(m_pAddSCSICtrAction);
    menu.addAction(m_pAddSASCtrAction);
    menu.addAction(m_pAddFloppyCtrAction);
    menu.exec(QCursor::pos());
}

// The base name is passed untranslated and translated here. The callers wrap the literal in
// QT_TR_NOOP, since the string extraction tool does not see a text behind a variable in tr().
void UIMachineSettingsStorage::addControllerOfBus(const char *pszBaseName, KStorageBus enmBus,
                                                  KStorageControllerType enmType)
{
    m_pModel->insertController(makeUniqueControllerName(tr(pszBaseName)), enmBus, enmType);
    emit storageChanged();
}

void UIMachineSettingsStorage::addIDEController()
{
    addControllerOfBus(QT_TR_NOOP("IDE Controller"), KStorageBus_IDE, KStorageControllerType_PIIX4);
}

void UIMachineSettingsStorage::addSATAController()
{
    addControllerOfBus(QT_TR_NOOP("SATA Controller"), KStorageBus_SATA, KStorageControllerType_IntelAhci);
}

void UIMachineSettingsStorage::addSCSIController()
{
    addControllerOfBus(QT_TR_NOOP("SCSI Controller"), KStorageBus_SCSI, KStorageControllerType_LsiLogic);
}

void UIMachineSettingsStorage::addFloppyController()
{
    addControllerOfBus(QT_TR_NOOP("Floppy Controller"), KStorageBus_Floppy, KStorageControllerType_I82078);
}

void UIMachineSettingsStorage::addSASController()
{
    addControllerOfBus(QT_TR_NOOP("SAS Controller"), KStorageBus_SAS, KStorageControllerType_LsiLogicSas);
}

// Returns the base name if no controller starts with it, else the base name with one more than the
// highest number in use. Present names SATA Controller and SATA Controller 4 count as 1 and 4, so
// the new one is SATA Controller 5. Gaps between the numbers are not filled.
QString UIMachineSettingsStorage::makeUniqueControllerName(const QString &strBaseName) const
{
    int iMaximum = 0;
    bool fFound = false;
    const QModelIndex root = m_pModel->rootIndex();
    for (int i = 0; i < m_pModel->rowCount(root); ++i)
    {
        const QString strName = m_pModel->index(i, 0, root).data(StorageModel::ControllerNameRole).toString();
        if (!strName.startsWith(strBaseName, Qt::CaseSensitive))
            continue;
        fFound = true;
        bool fOk = false;
        // A rest that is not a number counts as 1, also the empty rest of the plain base name, so
        // the second controller gets the number 2.
        const int iNumber = strName.mid(strBaseName.size()).trimmed().toInt(&fOk);
        iMaximum = qMax(iMaximum, fOk ? iNumber : 1);
    }
    return fFound ? QString("%1 %2").arg(strBaseName).arg(iMaximum + 1) : strBaseName;
}

void UIMachineSettingsStorage::delController()
{
    const QModelIndex index = m_pUi->mTwStorageTree->currentIndex();
    if (!index.data(StorageModel::IsControllerRole).toBool())
        return;
    m_pModel->removeController(QUuid(index.data(StorageModel::ItemIdRole).toString()));
    emit storageChanged();
    revalidate();
}

// Asks for the device kind just when the controller offers a choice. With one kind its action is
// triggered directly, with several a menu opens, and with none, as for an item that is not a
// controller, nothing happens.
void UIMachineSettingsStorage::addAttachment()
{
    const QModelIndex index = m_pUi->mTwStorageTree->currentIndex();
    const DeviceTypeList types = storagePageValue<DeviceTypeList>(index, StorageModel::ControllerDeviceTypesRole);
    const auto actionOf = [this](KDeviceType enmType) -> QAction * {
        switch (enmType)
        {
        case KDeviceType_Floppy: return m_pAddFDAttAction;
        case KDeviceType_DVD: return m_pAddCDAttAction;
        case KDeviceType_HardDisk: return m_pAddHDAttAction;
        default: return nullptr;
        }
    };
    if (types.size() == 1)
    {
        if (QAction *pAction = actionOf(types.first()))
            pAction->trigger();
        return;
    }
    if (types.isEmpty())
        return;
    QMenu menu;
    for (KDeviceType enmType : types)
        if (QAction *pAction = actionOf(enmType))
            menu.addAction(pAction);
    menu.exec(QCursor::pos());
}

void UIMachineSettingsStorage::addHDAttachment()
{
    addAttachmentOfType(KDeviceType_HardDisk);
}

void UIMachineSettingsStorage::addCDAttachment()
{
    addAttachmentOfType(KDeviceType_DVD);
}

void UIMachineSettingsStorage::addFDAttachment()
{
    addAttachmentOfType(KDeviceType_Floppy);
}

QString UIMachineSettingsStorage::chooseMediumFile(QuilDefs::MediumType enmType)
{
    return QuilGlobal::instance().openMediumWithFileOpenDialog(enmType, this,
                                                               QFileInfo(m_strSettingsFilePath).absolutePath());
}

// Asks for a medium, then adds an attachment with it to the current controller. For a hard disk
// Yes runs the wizard for a new one and No picks a file; for a DVD or floppy Yes picks a file and
// No leaves the drive empty. Another answer or a cancelled dialog adds nothing.
void UIMachineSettingsStorage::addAttachmentOfType(KDeviceType enmDevice)
{
    const QModelIndex index = m_pUi->mTwStorageTree->currentIndex();
    // Callers see to it that a controller is current: the actions are enabled for one alone, and
    // addButtonAt() names a device just over one.
    Q_ASSERT(index.data(StorageModel::IsControllerRole).toBool());
    // Id and name are copied before a dialog opens. Dialogs run their own event loop, in which the
    // tree may change, and the id still finds the controller afterwards, or finds nothing and
    // insertAttachment() adds nothing.
    const QUuid controllerId(index.data(StorageModel::ItemIdRole).toString());
    const QString strControllerName = index.data(StorageModel::ControllerNameRole).toString();
    QString strMediumId;
    switch (enmDevice)
    {
    case KDeviceType_HardDisk:
    {
        const int iAnswer = msgCenter().confirmAddingHardDisk(this, strControllerName);
        if (iAnswer == QIMessageBox::Yes)
            strMediumId = runNewHardDiskWizard();
        else if (iAnswer == QIMessageBox::No)
            strMediumId = chooseMediumFile(QuilDefs::MediumType_HardDisk);
        break;
    }
    case KDeviceType_DVD:
    case KDeviceType_Floppy:
    {
        const int iAnswer = enmDevice == KDeviceType_DVD ? msgCenter().confirmAddingDVD(this, strControllerName)
                                                         : msgCenter().confirmAddingFloppy(this, strControllerName);
        if (iAnswer == QIMessageBox::Yes)
            strMediumId = chooseMediumFile(QuilGlobal::toMediumType(enmDevice));
        else if (iAnswer == QIMessageBox::No)
            strMediumId = m_pMedia->nullId();
        break;
    }
    default:
        break;
    }
    // Empty means no choice was made. An empty drive is a different case with the null medium's
    // id, so that id has to be a non-empty string for the drive to be added.
    if (strMediumId.isEmpty())
        return;
    m_pModel->insertAttachment(controllerId, enmDevice, strMediumId);
    m_pModel->sort();
    emit storageChanged();
    revalidate();
}

// Runs the wizard for a new hard disk and returns the new disk's id, or an empty string if it was
// cancelled. The folder of the machine's settings file and the size recommended for the guest OS
// type are passed in.
QString UIMachineSettingsStorage::runNewHardDiskWizard()
{
    const CGuestOSType type = QuilGlobal::instance().quillstone().GetGuestOSType(m_strOSTypeId);
    QPointer<UINewHDWizard> pWizard = new UINewHDWizard(this, QString(), QFileInfo(m_strSettingsFilePath).absolutePath(),
                                                        qulonglong(type.GetRecommendedHDD()));
    QString strId;
    // exec() runs an event loop in which the wizard can be destroyed along with its parent page.
    // The QPointer then turns null, so it is tested after exec() and before hardDisk(), and the
    // delete below does nothing on null.
    if (pWizard->exec() == QDialog::Accepted && pWizard)
        strId = pWizard->hardDisk().GetId();
    delete pWizard;
    return strId;
}

int UIMachineSettingsStorage::countAttachmentsOfType(KDeviceType enmDevice) const
{
    int cAttachments = 0;
    for (const QModelIndex &index : attachmentIndexes())
        if (storagePageValue<KDeviceType>(index, StorageModel::AttachmentDeviceTypeRole) == enmDevice)
            ++cAttachments;
    return cAttachments;
}

void UIMachineSettingsStorage::delAttachment()
{
    const QModelIndex index = m_pUi->mTwStorageTree->currentIndex();
    const KDeviceType enmDevice = storagePageValue<KDeviceType>(index, StorageModel::AttachmentDeviceTypeRole);
    // Removing the machine's last DVD device needs a confirmation. The count is tested before the
    // question, so with two or more DVD devices no question comes up, and a current item that is
    // no attachment has the Null device type and passes by.
    if (enmDevice == KDeviceType_DVD && countAttachmentsOfType(KDeviceType_DVD) == 1 &&
        !msgCenter().confirmRemovingOfLastDVDDevice())
        return;
    const QModelIndex parent = index.parent();
    if (!index.data(StorageModel::IsAttachmentRole).toBool() || !parent.isValid())
        return;
    m_pModel->removeAttachment(QUuid(parent.data(StorageModel::ItemIdRole).toString()),
                               QUuid(index.data(StorageModel::ItemIdRole).toString()));
    emit storageChanged();
    revalidate();
}

void UIMachineSettingsStorage::addOpenFileEntry(QMenu *pMenu, const QString &strText)
{
    QAction *pAction = pMenu->addAction(
        storagePageIcon(PixmapPool::IconSelectFile, PixmapPool::IconSelectFileDisabled), strText);
    connect(pAction, &QAction::triggered, this, &UIMachineSettingsStorage::sltChooseExistingMedium);
}

void UIMachineSettingsStorage::addHostDriveEntries(QMenu *pMenu)
{
    for (const QuilMedium &medium : QuilGlobal::instance().currentMediaList())
    {
        if (!medium.isHostDrive() || medium.type() != m_pMediumIdHolder->mediumType())
            continue;
        QAction *pAction = pMenu->addAction(medium.name());
        // The slot is shared by the entries, so the id travels in the action's data and
        // sltChooseHostDrive() reads it back from sender().
        pAction->setData(medium.id());
        connect(pAction, &QAction::triggered, this, &UIMachineSettingsStorage::sltChooseHostDrive);
    }
}

void UIMachineSettingsStorage::addRecentMediaEntries(QMenu *pMenu, QuilDefs::MediumType enmType)
{
    const char *pszKey = enmType == QuilDefs::MediumType_HardDisk ? QuilDefs::GUI_RecentListHD
                         : enmType == QuilDefs::MediumType_DVD    ? QuilDefs::GUI_RecentListCD
                                                                  : QuilDefs::GUI_RecentListFD;
    const QString strList = QuilGlobal::instance().quillstone().GetExtraData(QString(pszKey));
    // The list is one string with paths set apart by semicolons. Empty parts are skipped, so an
    // empty value adds no entries.
    for (const QString &strPath : strList.split(';', Qt::SkipEmptyParts))
    {
        // Files that have since gone away are left out of the menu, but stay in the stored list.
        if (!QFileInfo::exists(strPath))
            continue;
        QAction *pAction = pMenu->addAction(QFileInfo(strPath).fileName());
        // Type and path travel together as number, comma, path. The number comes first, because
        // sltChooseRecentMedium() cuts at the first comma and a path may hold commas of its own.
        pAction->setData(QString("%1,%2").arg(int(enmType)).arg(strPath));
        connect(pAction, &QAction::triggered, this, &UIMachineSettingsStorage::sltChooseRecentMedium);
    }
}

// Builds the menu anew whenever it is about to show, since the entries depend on the current
// device type, the host drives, the recent list and whether a medium is mounted.
void UIMachineSettingsStorage::sltPrepareOpenMediumMenu()
{
    QMenu *pMenu = m_pOpenMediumMenu;
    // clear() also deletes the entries made last time, as the menu owns them and they sit in no
    // other widget.
    pMenu->clear();
    const QuilDefs::MediumType enmType = m_pMediumIdHolder->mediumType();
    switch (enmType)
    {
    case QuilDefs::MediumType_HardDisk:
    {
        QAction *pCreate = pMenu->addAction(storagePageIcon(PixmapPool::IconHardDiskNew, PixmapPool::IconHardDiskNewDisabled),
                                            tr("Create a new hard disk..."));
        connect(pCreate, &QAction::triggered, this, &UIMachineSettingsStorage::sltCreateNewHardDisk);
        addOpenFileEntry(pMenu, tr("Choose a virtual hard disk file..."));
        addRecentMediaEntries(pMenu, enmType);
        break;
    }
    case QuilDefs::MediumType_DVD:
    case QuilDefs::MediumType_Floppy:
    {
        const bool fDVD = enmType == QuilDefs::MediumType_DVD;
        addOpenFileEntry(pMenu, fDVD ? tr("Choose a virtual CD/DVD disk file...") : tr("Choose a virtual floppy disk file..."));
        addHostDriveEntries(pMenu);
        addRecentMediaEntries(pMenu, enmType);
        pMenu->addSeparator();
        QAction *pUnmount = pMenu->addAction(
            fDVD ? storagePageIcon(PixmapPool::IconOpticalUnmount, PixmapPool::IconOpticalUnmountDisabled)
                 : storagePageIcon(PixmapPool::IconFloppyUnmount, PixmapPool::IconFloppyUnmountDisabled),
            tr("Remove disk from virtual drive"));
        pUnmount->setEnabled(!m_pMediumIdHolder->holdsNullMedium());
        connect(pUnmount, &QAction::triggered, this, &UIMachineSettingsStorage::sltUnmountDevice);
        break;
    }
    default:
        break;
    }
}

// This and the other choosing slots do not touch the model. They set the id in the holder, whose
// sigChanged reaches setInformation(), and that writes it to the current attachment. An empty id,
// as after a cancelled wizard, leaves the holder as it was.
void UIMachineSettingsStorage::sltCreateNewHardDisk()
{
    const QString strId = runNewHardDiskWizard();
    if (!strId.isEmpty())
        m_pMediumIdHolder->setMediumId(strId);
}

void UIMachineSettingsStorage::sltUnmountDevice()
{
    m_pMediumIdHolder->setMediumId(m_pMedia->nullId());
}

void UIMachineSettingsStorage::sltChooseExistingMedium()
{
    const QString strId = chooseMediumFile(m_pMediumIdHolder->mediumType());
    if (!strId.isEmpty())
        m_pMediumIdHolder->setMediumId(strId);
}

void UIMachineSettingsStorage::sltChooseHostDrive()
{
    auto *pAction = qobject_cast<QAction *>(sender());
    const QString strId = pAction ? pAction->data().toString() : QString();
    if (!strId.isEmpty())
        m_pMediumIdHolder->setMediumId(strId);
}

void UIMachineSettingsStorage::sltChooseRecentMedium()
{
    auto *pAction = qobject_cast<QAction *>(sender());
    if (!pAction)
        return;
    const QString strData = pAction->data().toString();
    // The data 3,/disks/a,b.iso has its first comma at position 1, which gives the type 3 and the
    // path /disks/a,b.iso.
    const int iComma = strData.indexOf(',');
    if (iComma < 0)
        return;
    const auto enmType = QuilDefs::MediumType(strData.left(iComma).toUInt());
    const QString strId = QuilGlobal::instance().openMedium(enmType, strData.mid(iComma + 1), this);
    if (!strId.isEmpty())
        m_pMediumIdHolder->setMediumId(strId);
}

// A click on free space offers the controller menu. On an item the menu holds the actions that fit
// it, for a controller its device kinds and the removal. The actions work on the tree's current
// item when triggered, not on the index found here.
void UIMachineSettingsStorage::onContextMenuRequested(const QPoint &position)
{
    QITreeView *pTree = m_pUi->mTwStorageTree;
    const QModelIndex index = pTree->indexAt(position);
    if (!index.isValid())
    {
        addController();
        return;
    }
    QMenu menu;
    const int iType = int(storagePageValue<AbstractItem::ItemType>(index, StorageModel::ItemTypeRole));
    if (iType == AbstractItem::ItemTypeController)
    {
        for (KDeviceType enmType : storagePageValue<DeviceTypeList>(index, StorageModel::ControllerDeviceTypesRole))
            menu.addAction(enmType == KDeviceType_Floppy ? m_pAddFDAttAction
                           : enmType == KDeviceType_DVD  ? m_pAddCDAttAction
                                                         : m_pAddHDAttAction);
        menu.addAction(m_pDelCtrAction);
    }
    else if (iType == AbstractItem::ItemTypeAttachment)
        menu.addAction(m_pDelAttAction);
    if (!menu.isEmpty())
        menu.exec(pTree->viewport()->mapToGlobal(position));
}

void UIMachineSettingsStorage::onDrawItemBranches(QPainter *pPainter, const QRect &rect, const QModelIndex &index)
{
    // Branch lines are drawn for attachments alone. An attachment has a controller and the root
    // above it; a controller has just the root, whose parent is invalid, and is left out.
    if (!index.parent().isValid() || !index.parent().parent().isValid())
        return;
    pPainter->save();
    QStyleOption option;
    option.initFrom(m_pUi->mTwStorageTree);
    option.rect = rect;
    option.state |= QStyle::State_Item;
    // With three attachments rows 0 and 1 are below 2 and get the sibling flag, which carries the
    // line on downwards; row 2 is the last and its line ends there.
    if (index.row() < m_pModel->rowCount(index.parent()) - 1)
        option.state |= QStyle::State_Sibling;
    QPen pen(QBrush(option.palette.dark().color(), Qt::Dense4Pattern), 0);
    pPainter->setPen(pen);
    // Drawn by QCommonStyle rather than the widget's own style, so the lines look the same
    // whatever style the application runs.
    QCommonStyle style;
    style.drawPrimitive(QStyle::PE_IndicatorBranch, &option, pPainter);
    pPainter->restore();
}

// The expander is the controller's icon itself: ItemIconRectRole gives its square relative to the
// row, which is moved to the row's place in the viewport before the test. A row at y = 48 with
// margin 4 has it at y 52 to 67.
bool UIMachineSettingsStorage::isOverExpander(const QModelIndex &index, const QPoint &position) const
{
    if (!index.data(StorageModel::IsControllerRole).toBool())
        return false;
    const QRect rect = m_pUi->mTwStorageTree->visualRect(index);
    return index.data(StorageModel::ItemIconRectRole).toRect().translated(rect.topLeft()).contains(position);
}

// Buttons exist just on the current controller, and just for the device kinds it takes, so the
// pointer over another row gives Null.
KDeviceType UIMachineSettingsStorage::addButtonAt(const QModelIndex &index, const QPoint &position) const
{
    if (!index.isValid() || index != m_pUi->mTwStorageTree->currentIndex() ||
        !index.data(StorageModel::IsControllerRole).toBool())
        return KDeviceType_Null;
    const QRect rect = m_pUi->mTwStorageTree->visualRect(index);
    for (KDeviceType enmType : storagePageValue<DeviceTypeList>(index, StorageModel::ControllerDeviceTypesRole))
    {
        const int iRole = enmType == KDeviceType_Floppy ? StorageModel::AddFloppyRectRole
                          : enmType == KDeviceType_DVD  ? StorageModel::AddOpticalRectRole
                                                        : StorageModel::AddHardDiskRectRole;
        // The button rectangles count from the right edge, and QRect::right() is the last pixel
        // inside, hence the + 1. A row from x 0 to 199 puts the edge at 200 and the hard disk
        // button, at -20, on 180 to 195.
        if (index.data(iRole).toRect().translated(rect.right() + 1, rect.top()).contains(position))
            return enmType;
    }
    return KDeviceType_Null;
}

// The type is kept once for the model, so it is read and written through the root index. The
// comparison keeps mouse moves that change nothing from sending dataChanged() again and again.
void UIMachineSettingsStorage::setToolTipType(int iType)
{
    const QModelIndex root = m_pModel->rootIndex();
    if (root.data(StorageModel::ToolTipTypeRole).toInt() != iType)
        m_pModel->setData(root, QVariant::fromValue(StorageModel::ToolTipType(iType)), StorageModel::ToolTipTypeRole);
}

// Tells the model what lies under the pointer before Qt asks for the tool tip; controllerToolTip()
// picks its text from this. The event is accepted just where the pointer is over an expander or a
// button.
void UIMachineSettingsStorage::onMouseMoved(QMouseEvent *pEvent)
{
    const QModelIndex index = m_pUi->mTwStorageTree->indexAt(pEvent->pos());
    if (isOverExpander(index, pEvent->pos()))
    {
        pEvent->setAccepted(true);
        setToolTipType(StorageModel::ToolTipExpander);
        return;
    }
    switch (addButtonAt(index, pEvent->pos()))
    {
    case KDeviceType_Floppy:
        pEvent->setAccepted(true);
        setToolTipType(StorageModel::ToolTipAddFloppy);
        return;
    case KDeviceType_DVD:
        pEvent->setAccepted(true);
        setToolTipType(StorageModel::ToolTipAddOptical);
        return;
    case KDeviceType_HardDisk:
        pEvent->setAccepted(true);
        setToolTipType(StorageModel::ToolTipAddHardDisk);
        return;
    default:
        // Back to the item's own tool tip; without this the last button's text would stay for the
        // whole row.
        setToolTipType(StorageModel::ToolTipItem);
        break;
    }
}

void UIMachineSettingsStorage::onMouseClicked(QMouseEvent *pEvent)
{
    QITreeView *pTree = m_pUi->mTwStorageTree;
    const QModelIndex index = pTree->indexAt(pEvent->pos());
    if (isOverExpander(index, pEvent->pos()))
    {
        pEvent->setAccepted(true);
        pTree->setExpanded(index, !pTree->isExpanded(index));
        return;
    }
    const KDeviceType enmType = addButtonAt(index, pEvent->pos());
    if (enmType != KDeviceType_Null)
    {
        pEvent->setAccepted(true);
        // The button lies on the current controller, so the action's state answers for it: with no
        // room left, or outside the offline dialog, the press is taken but adds nothing.
        if (m_pAddAttAction->isEnabled())
            addAttachmentOfType(enmType);
    }
}
