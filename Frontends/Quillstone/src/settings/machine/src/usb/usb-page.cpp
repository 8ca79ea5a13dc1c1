// The USB settings page: the host's filters (page type 0) or a machine's USB controller and
// filters (page type 1). The filter list and the tree's items correspond one to one.
#include <settings/machine/UIMachineSettingsUSB.h>
#include <settings/machine/UIMachineSettingsUSBFilterDetails.h>

#include "usb-filter-details-form.h"
#include "usb-form.h"

#include <messages/QuilProblemReporter.h>

#include <globals/QuilGlobal.h>
#include <globals/QuilUSBMenu.h>
#include <globals/UIIconPool.h>

#include <widgets/QIWidgetValidator.h>
#include <widgets/UIToolBar.h>

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QRegularExpression>

namespace {

/** Both filter kinds have the same nine matching attributes. */
template <class F>
void readUSBFilter(const F &filter, UIDataSettingsMachineUSBFilter &record)
{
    record.active = filter.GetActive();
    record.name = filter.GetName();
    record.vendorId = filter.GetVendorId();
    record.productId = filter.GetProductId();
    record.revision = filter.GetRevision();
    record.manufacturer = filter.GetManufacturer();
    record.product = filter.GetProduct();
    record.serialNumber = filter.GetSerialNumber();
    record.port = filter.GetPort();
    record.remote = filter.GetRemote();
}

/** The nine setters in their order; check(wrapper, call) notes each result. */
template <class F, class Check>
void writeUSBFilter(const F &filter, const UIDataSettingsMachineUSBFilter &record, Check check)
{
    filter.SetActive(record.active);
    check(filter, "SetActive");
    const std::pair<void (F::*)(const QString &) const, std::pair<const QString *, const char *>> setters[] = {
        {&F::SetVendorId, {&record.vendorId, "SetVendorId"}},
        {&F::SetProductId, {&record.productId, "SetProductId"}},
        {&F::SetRevision, {&record.revision, "SetRevision"}},
        {&F::SetManufacturer, {&record.manufacturer, "SetManufacturer"}},
        {&F::SetProduct, {&record.product, "SetProduct"}},
        {&F::SetSerialNumber, {&record.serialNumber, "SetSerialNumber"}},
        {&F::SetPort, {&record.port, "SetPort"}},
        {&F::SetRemote, {&record.remote, "SetRemote"}}};
    for (const auto &[pfnSet, value] : setters)
    {
        (filter.*pfnSet)(*value.first);
        check(filter, value.second);
    }
}

/**
 * The save's walk over the filter caches with one write position: a removed or updated filter
 * is removed at it, a created or updated one made anew and inserted there. remove(p),
 * create(name) and insert(p, record) do the calls of the filter list's owner.
 */
template <class Remove, class Create>
void saveUSBFilters(const UISettingsCacheMachineUSB &cache, Remove remove, Create create)
{
    int iPosition = 0;
    for (int i = 0; i < cache.childCount(); ++i, ++iPosition)
    {
        const UISettingsCacheMachineUSBFilter filter = cache.child(i);
        if (!filter.isChanged())
            continue;
        if (filter.isRemoved() || filter.isUpdated())
            remove(ULONG(iPosition));
        if (filter.isRemoved())
            --iPosition;
        if (filter.isCreated() || filter.isUpdated())
            create(ULONG(iPosition), filter.currentData());
    }
}

QString usbTr(const char *pszText, const char *pszComment = nullptr)
{
    return QCoreApplication::translate("UIMachineSettingsUSB", pszText, pszComment);
}

} // namespace

bool UIDataSettingsMachineUSBFilter::operator==(const UIDataSettingsMachineUSBFilter &other) const
{
    /* QString compares a null and an empty text as equal. */
    return active == other.active && name == other.name && vendorId == other.vendorId &&
           productId == other.productId && revision == other.revision && manufacturer == other.manufacturer &&
           product == other.product && serialNumber == other.serialNumber && port == other.port &&
           remote == other.remote && action == other.action && hostUSBDeviceState == other.hostUSBDeviceState;
}

QString UIMachineSettingsUSB::extensionPackName()
{
    return QString("Tessel VM Quillstone Extension Pack");
}

UIMachineSettingsUSB::UIMachineSettingsUSB(SettingsPageKind enmType)
    : UISettingsPage(enmType)
    , m_pUi(std::make_unique<Ui::UIMachineSettingsUSB>())
{
    m_pUi->setupUi(this);

    const auto makeAction = [this](const char *pszShortcut, const char *pszIcon, const char *pszDisabledIcon) {
        auto *pAction = new QAction(this);
        pAction->setShortcut(QKeySequence(pszShortcut));
        pAction->setIcon(UIIconPool::iconSet(pszIcon, pszDisabledIcon));
        return pAction;
    };
    m_pNewAction = makeAction("Ins", ":/usb_new_16px.png", ":/usb_new_disabled_16px.png");
    m_pAddAction = makeAction("Alt+Ins", ":/usb_add_16px.png", ":/usb_add_disabled_16px.png");
    m_pEdtAction = makeAction("Ctrl+Return", ":/usb_filter_edit_16px.png", ":/usb_filter_edit_disabled_16px.png");
    m_pDelAction = makeAction("Del", ":/usb_remove_16px.png", ":/usb_remove_disabled_16px.png");
    m_pMupAction = makeAction("Ctrl+Up", ":/usb_moveup_16px.png", ":/usb_moveup_disabled_16px.png");
    m_pMdnAction = makeAction("Ctrl+Down", ":/usb_movedown_16px.png", ":/usb_movedown_disabled_16px.png");

    m_pToolBar = machineform::named(new UIToolBar(m_pUi->mWtFilterHandler), "m_pToolBar");
    m_pToolBar->setUsesTextLabel(false);
    m_pToolBar->setIconSize(QSize(16, 16));
    m_pToolBar->setOrientation(Qt::Vertical);
    m_pToolBar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::MinimumExpanding);
    for (QAction *pAction : {m_pNewAction, m_pAddAction, m_pEdtAction, m_pDelAction, m_pMupAction, m_pMdnAction})
        m_pToolBar->addAction(pAction);
    m_pToolBar->setMinimumHeight(m_pToolBar->sizeHint().height());
    m_pUi->mLtFilterHandler->addWidget(m_pToolBar);

    m_pUSBDevicesMenu = new QuilUSBMenu(this);

    QTreeWidget *pTree = m_pUi->mTwFilters;
    connect(m_pUi->mGbUSB, &QCheckBox::toggled, this, &UIMachineSettingsUSB::usbAdapterToggled);
    connect(pTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *pItem) { currentChanged(pItem); });
    connect(pTree, &QTreeWidget::customContextMenuRequested, this, &UIMachineSettingsUSB::showContextMenu);
    connect(pTree, &QTreeWidget::itemDoubleClicked, this, &UIMachineSettingsUSB::edtClicked);
    connect(pTree, &QTreeWidget::itemChanged, this, &UIMachineSettingsUSB::sltUpdateActivityState);
    connect(m_pUSBDevicesMenu, &QMenu::triggered, this, &UIMachineSettingsUSB::addConfirmed);
    connect(m_pNewAction, &QAction::triggered, this, &UIMachineSettingsUSB::newClicked);
    connect(m_pAddAction, &QAction::triggered, this, &UIMachineSettingsUSB::addClicked);
    connect(m_pEdtAction, &QAction::triggered, this, &UIMachineSettingsUSB::edtClicked);
    connect(m_pDelAction, &QAction::triggered, this, &UIMachineSettingsUSB::delClicked);
    connect(m_pMupAction, &QAction::triggered, this, &UIMachineSettingsUSB::mupClicked);
    connect(m_pMdnAction, &QAction::triggered, this, &UIMachineSettingsUSB::mdnClicked);

    pTree->header()->hide();
    retranslateUi();
}

UIMachineSettingsUSB::~UIMachineSettingsUSB() = default;

bool UIMachineSettingsUSB::isUSBEnabled() const
{
    return m_pUi->mGbUSB->isChecked();
}

bool UIMachineSettingsUSB::isValidDialogType() const
{
    return dialogType() == SettingsDialogType_Offline || dialogType() == SettingsDialogType_Saved ||
           dialogType() == SettingsDialogType_Runtime;
}

bool UIMachineSettingsUSB::checkCall(const COMBaseWithEI &wrapper, const QString &strCall)
{
    return (isGlobal() ? m_global.failure : m_machine.failure).check(wrapper, strCall);
}

void UIMachineSettingsUSB::revalidate()
{
    if (m_pValidator)
        m_pValidator->revalidate();
}

void UIMachineSettingsUSB::retranslateUi()
{
    m_pUi->retranslateUi(this);
    const auto describe = [](QAction *pAction, const QString &strText, const QString &strWhatsThis) {
        pAction->setText(strText);
        pAction->setToolTip(QString(strText).remove('&') +
                            QString(" (%1)").arg(pAction->shortcut().toString(QKeySequence::PortableText)));
        pAction->setWhatsThis(strWhatsThis);
    };
    describe(m_pNewAction, tr("&Add Empty Filter"),
             tr("Adds a new USB filter with all fields initially set to empty strings. Note that such a filter will "
                "match any attached USB device."));
    describe(m_pAddAction, tr("A&dd Filter From Device"),
             tr("Adds a new USB filter with all fields set to the values of the selected USB device attached to the "
                "host PC."));
    describe(m_pEdtAction, tr("&Edit Filter"), tr("Edits the selected USB filter."));
    describe(m_pDelAction, tr("&Remove Filter"), tr("Removes the selected USB filter."));
    describe(m_pMupAction, tr("&Move Filter Up"), tr("Moves the selected USB filter up."));
    describe(m_pMdnAction, tr("M&ove Filter Down"), tr("Moves the selected USB filter down."));
    m_strTrUSBFilterName = tr("New Filter %1", "usb");
}

void UIMachineSettingsUSB::loadToCache(QVariant &data)
{
    if (isGlobal())
        m_global = data.value<UISettingsDataGlobal>();
    else
        m_machine = data.value<UISettingsDataMachine>();
    m_cache.clear();

    UIDataSettingsMachineUSB usb;
    if (isGlobal())
    {
        const QVector<CHostUSBDeviceFilter> filters = QuilGlobal::instance().quillstone().GetHost().GetUSBDeviceFilters();
        for (int i = 0; i < filters.size(); ++i)
        {
            UIDataSettingsMachineUSBFilter record;
            const CHostUSBDeviceFilter &filter = filters.at(i);
            if (filter.hasInterface())
            {
                readUSBFilter(filter, record);
                record.action = filter.GetAction();
                /* A filter made for a captured device also answers as that device. */
                const CHostUSBDevice device(filter);
                record.hostUSBDevice = device.hasInterface();
                record.hostUSBDeviceState = device.hasInterface() ? device.GetState() : KUSBDeviceState_NotSupported;
            }
            m_cache.child(i).setInitialData(record);
        }
    }
    else
    {
        const CUSBController controller = m_machine.machine.GetUSBController();
        if (controller.hasInterface())
        {
            usb.usbEnabled = controller.GetEnabled();
            usb.ehciEnabled = controller.GetEnabledEhci();
            const QVector<CUSBDeviceFilter> filters = controller.GetDeviceFilters();
            for (int i = 0; i < filters.size(); ++i)
            {
                UIDataSettingsMachineUSBFilter record;
                if (filters.at(i).hasInterface())
                    readUSBFilter(filters.at(i), record);
                m_cache.child(i).setInitialData(record);
            }
        }
    }
    m_cache.setInitialData(usb);

    if (isGlobal())
        data = QVariant(UISettingsDataGlobal::metaTypeId(), &m_global);
    else
        data = QVariant(UISettingsDataMachine::metaTypeId(), &m_machine);
}

void UIMachineSettingsUSB::fetchFromCache()
{
    m_pUi->mTwFilters->clear();
    m_filters.clear();
    if (isGlobal())
    {
        m_pUi->mGbUSB->setVisible(false);
        m_pUi->mCbUSB2->setVisible(false);
    }
    else
    {
        m_pUi->mGbUSB->setChecked(m_cache.initialData().usbEnabled);
        m_pUi->mCbUSB2->setChecked(m_cache.initialData().ehciEnabled);
    }
    for (int i = 0; i < m_cache.childCount(); ++i)
        addFilter(m_cache.child(i).initialData(), false);
    m_pUi->mTwFilters->setCurrentItem(m_pUi->mTwFilters->topLevelItem(0));
    usbAdapterToggled(m_pUi->mGbUSB->isChecked());
    adjustToDialogType();
    revalidate();
}

void UIMachineSettingsUSB::storeToCache()
{
    if (!isGlobal())
    {
        UIDataSettingsMachineUSB usb = m_cache.initialData();
        usb.usbEnabled = m_pUi->mGbUSB->isChecked();
        usb.ehciEnabled = isExtensionPackPresent() && m_pUi->mCbUSB2->isChecked();
        m_cache.setCurrentData(usb);
    }
    for (int i = 0; i < m_filters.size(); ++i)
        m_cache.child(i).setCurrentData(m_filters.at(i));
}

void UIMachineSettingsUSB::saveFromCache(QVariant &data)
{
    if (isGlobal())
        m_global = data.value<UISettingsDataGlobal>();
    else
        m_machine = data.value<UISettingsDataMachine>();

    if (m_cache.isChanged() && isValidDialogType())
    {
        /* Each failed call is noted in the carrier; the calls after it still run. */
        if (isGlobal())
        {
            CHost host = QuilGlobal::instance().quillstone().GetHost();
            saveUSBFilters(
                m_cache,
                [&](ULONG uPosition) {
                    host.RemoveUSBDeviceFilter(uPosition);
                    checkCall(host, "RemoveUSBDeviceFilter");
                },
                [&](ULONG uPosition, const UIDataSettingsMachineUSBFilter &record) {
                    const CHostUSBDeviceFilter filter = host.CreateUSBDeviceFilter(record.name);
                    if (!checkCall(host, "CreateUSBDeviceFilter"))
                        return;
                    writeUSBFilter(filter, record, [this](const COMBaseWithEI &w, const char *c) { checkCall(w, c); });
                    filter.SetAction(record.action);
                    checkCall(filter, "SetAction");
                    host.InsertUSBDeviceFilter(uPosition, filter);
                    checkCall(host, "InsertUSBDeviceFilter");
                });
        }
        else if (CUSBController controller = m_machine.machine.GetUSBController(); controller.hasInterface())
        {
            if (dialogType() == SettingsDialogType_Offline)
            {
                controller.SetEnabled(m_cache.currentData().usbEnabled);
                checkCall(controller, "SetEnabled");
                controller.SetEnabledEhci(m_cache.currentData().ehciEnabled);
                checkCall(controller, "SetEnabledEhci");
            }
            saveUSBFilters(
                m_cache,
                [&](ULONG uPosition) {
                    controller.RemoveDeviceFilter(uPosition);
                    checkCall(controller, "RemoveDeviceFilter");
                },
                [&](ULONG uPosition, const UIDataSettingsMachineUSBFilter &record) {
                    const CUSBDeviceFilter filter = controller.CreateDeviceFilter(record.name);
                    if (!checkCall(controller, "CreateDeviceFilter"))
                        return;
                    writeUSBFilter(filter, record, [this](const COMBaseWithEI &w, const char *c) { checkCall(w, c); });
                    controller.InsertDeviceFilter(uPosition, filter);
                    checkCall(controller, "InsertDeviceFilter");
                });
        }
    }

    if (isGlobal())
        data = QVariant(UISettingsDataGlobal::metaTypeId(), &m_global);
    else
        data = QVariant(UISettingsDataMachine::metaTypeId(), &m_machine);
}

void UIMachineSettingsUSB::attachValidator(QIWidgetValidator *pValidator)
{
    m_pValidator = pValidator;
    connect(m_pUi->mGbUSB, &QCheckBox::stateChanged, pValidator, &QIWidgetValidator::revalidate);
    connect(m_pUi->mCbUSB2, &QCheckBox::stateChanged, pValidator, &QIWidgetValidator::revalidate);
}

bool UIMachineSettingsUSB::isExtensionPackPresent()
{
    const CExtPack pack = QuilGlobal::instance().quillstone().GetExtensionPackManager().Find(extensionPackName());
    return pack.hasInterface() && pack.GetUsable();
}

bool UIMachineSettingsUSB::validatePage(QString &strWarning, QString &)
{
    if (m_pUi->mGbUSB->isChecked() && m_pUi->mCbUSB2->isChecked() && !isExtensionPackPresent())
    {
        strWarning = tr("USB 2.0 is currently enabled for this virtual machine. However, this requires the <b>%1</b> "
                        "to be installed. Please install the Extension Pack from the Quillstone download site. After "
                        "this you will be able to re-enable USB 2.0. It will be disabled in the meantime unless you "
                        "cancel the current settings changes.")
                         .arg(extensionPackName());
        emit msgCenter().sigRemindAboutUnsupportedUSB2(extensionPackName(), this);
    }
    return true;
}

void UIMachineSettingsUSB::chainTabOrderAfter(QWidget *pWidget)
{
    machineform::chainTabOrder({pWidget, m_pUi->mGbUSB, m_pUi->mCbUSB2, m_pUi->mTwFilters});
}

void UIMachineSettingsUSB::adjustToDialogType()
{
    const bool fOffline = dialogType() == SettingsDialogType_Offline;
    const bool fOn = m_pUi->mGbUSB->isChecked();
    m_pUi->mGbUSB->setEnabled(fOffline);
    m_pUi->mUSBChild->setEnabled(isValidDialogType() && fOn);
    m_pUi->mCbUSB2->setEnabled(fOffline && fOn);
}

void UIMachineSettingsUSB::usbAdapterToggled(bool fOn)
{
    m_pUi->mUSBChild->setEnabled(isValidDialogType() && fOn);
    m_pUi->mCbUSB2->setEnabled(dialogType() == SettingsDialogType_Offline && fOn);
    QTreeWidget *pTree = m_pUi->mTwFilters;
    if (fOn && !pTree->currentItem() && pTree->topLevelItemCount() > 0)
        pTree->setCurrentItem(pTree->topLevelItem(0));
    currentChanged(pTree->currentItem());
}

void UIMachineSettingsUSB::currentChanged(QTreeWidgetItem *pItem)
{
    QTreeWidget *pTree = m_pUi->mTwFilters;
    for (QTreeWidgetItem *pSelected : pTree->selectedItems())
        pSelected->setSelected(false);
    if (!pTree->isEnabled())
        return;
    if (pItem)
        pItem->setSelected(true);
    const int iIndex = pItem ? pTree->indexOfTopLevelItem(pItem) : -1;
    m_pEdtAction->setEnabled(pItem);
    m_pDelAction->setEnabled(pItem);
    m_pMupAction->setEnabled(pItem && iIndex > 0);
    m_pMdnAction->setEnabled(pItem && iIndex + 1 < pTree->topLevelItemCount());
}

QString UIMachineSettingsUSB::toolTipFor(const UIDataSettingsMachineUSBFilter &filter) const
{
    QStringList lines;
    const auto line = [&](const char *pszTemplate, const QString &strValue) {
        if (!strValue.isEmpty())
            lines << usbTr(pszTemplate, "USB filter tooltip").arg(strValue);
    };
    line("<nobr>Vendor ID: %1</nobr>", filter.vendorId);
    line("<nobr>Product ID: %2</nobr>", filter.productId);
    line("<nobr>Revision: %3</nobr>", filter.revision);
    line("<nobr>Product: %4</nobr>", filter.product);
    line("<nobr>Manufacturer: %5</nobr>", filter.manufacturer);
    line("<nobr>Serial No.: %1</nobr>", filter.serialNumber);
    line("<nobr>Port: %1</nobr>", filter.port);
    if (filter.hostUSBDevice)
        line("<nobr>State: %1</nobr>", QuilGlobal::instance().toString(filter.hostUSBDeviceState));
    return lines.join("<br/>");
}

void UIMachineSettingsUSB::addFilter(const UIDataSettingsMachineUSBFilter &filter, bool fMakeCurrent)
{
    m_filters << filter;
    QTreeWidget *pTree = m_pUi->mTwFilters;
    /* The item's check box changes the record only once the item is in the tree. */
    QSignalBlocker blocker(pTree);
    auto *pItem = new QTreeWidgetItem;
    pItem->setCheckState(0, filter.active ? Qt::Checked : Qt::Unchecked);
    pItem->setText(0, filter.name);
    pItem->setToolTip(0, toolTipFor(filter));
    pTree->addTopLevelItem(pItem);
    blocker.unblock();
    if (fMakeCurrent)
        pTree->setCurrentItem(pItem);
}

void UIMachineSettingsUSB::newClicked()
{
    const QRegularExpression pattern("^" + m_strTrUSBFilterName.arg("([0-9]+)") + "$");
    int iMaximum = 0;
    QTreeWidget *pTree = m_pUi->mTwFilters;
    for (int i = 0; i < pTree->topLevelItemCount(); ++i)
    {
        const QRegularExpressionMatch match = pattern.match(pTree->topLevelItem(i)->text(0));
        if (match.hasMatch())
            iMaximum = qMax(iMaximum, match.captured(1).toInt());
    }
    UIDataSettingsMachineUSBFilter filter;
    filter.active = true;
    filter.name = m_strTrUSBFilterName.arg(iMaximum + 1);
    filter.action = isGlobal() ? KUSBDeviceFilterAction_Hold : KUSBDeviceFilterAction_Null;
    addFilter(filter, true);
    revalidate();
}

void UIMachineSettingsUSB::addClicked()
{
    m_pUSBDevicesMenu->exec(QCursor::pos());
}

void UIMachineSettingsUSB::addConfirmed(QAction *pAction)
{
    const CUSBDevice device = m_pUSBDevicesMenu->deviceOfAction(pAction);
    if (!device.hasInterface())
        return;
    const auto hex = [](USHORT uValue) { return QString("%1").arg(uValue, 4, 16, QLatin1Char('0')).toUpper(); };
    UIDataSettingsMachineUSBFilter filter;
    filter.active = true;
    filter.action = isGlobal() ? KUSBDeviceFilterAction_Hold : KUSBDeviceFilterAction_Null;
    filter.name = QuilGlobal::instance().details(device);
    filter.vendorId = hex(device.GetVendorId());
    filter.productId = hex(device.GetProductId());
    filter.revision = hex(device.GetRevision());
    filter.manufacturer = device.GetManufacturer();
    filter.product = device.GetProduct();
    filter.serialNumber = device.GetSerialNumber();
    filter.remote = QString::number(device.GetRemote());
    addFilter(filter, true);
    revalidate();
}

void UIMachineSettingsUSB::edtClicked()
{
    QTreeWidget *pTree = m_pUi->mTwFilters;
    QTreeWidgetItem *pItem = pTree->currentItem();
    if (!pItem)
        return;
    const int iIndex = pTree->indexOfTopLevelItem(pItem);
    UIDataSettingsMachineUSBFilter &filter = m_filters[iIndex];

    UIMachineSettingsUSBFilterDetails dlg(pageKind(), this);
    Ui::UIMachineSettingsUSBFilterDetails &form = dlg.form();
    const std::pair<QLineEdit *, QString *> fields[] = {
        {form.mLeName, &filter.name},           {form.mLeVendorID, &filter.vendorId},
        {form.mLeProductID, &filter.productId}, {form.mLeRevision, &filter.revision},
        {form.mLePort, &filter.port},           {form.mLeManufacturer, &filter.manufacturer},
        {form.mLeProduct, &filter.product},     {form.mLeSerialNo, &filter.serialNumber}};
    for (const auto &[pEdit, pValue] : fields)
        pEdit->setText(*pValue);
    if (isGlobal())
    {
        if (filter.action == KUSBDeviceFilterAction_Ignore)
            form.mCbAction->setCurrentIndex(0);
        else if (filter.action == KUSBDeviceFilterAction_Hold)
            form.mCbAction->setCurrentIndex(1);
    }
    else
    {
        const QString strRemote = filter.remote.toLower();
        form.mCbRemote->setCurrentIndex(strRemote == "yes" || strRemote == "true" || strRemote == "1"   ? 1
                                        : strRemote == "no" || strRemote == "false" || strRemote == "0" ? 2
                                                                                                        : 0);
    }
    if (dlg.exec() != QDialog::Accepted)
        return;

    for (const auto &[pEdit, pValue] : fields)
        *pValue = pEdit->text().isEmpty() ? QString() : pEdit->text();
    if (isGlobal())
        filter.action = QuilGlobal::instance().usbFilterActionFromText(form.mCbAction->currentText());
    else
    {
        const int iRemote = form.mCbRemote->currentIndex();
        filter.remote = iRemote == 1 ? QString("1") : iRemote == 2 ? QString("0") : QString();
    }
    QSignalBlocker blocker(pTree);
    pItem->setText(0, filter.name);
    pItem->setToolTip(0, toolTipFor(filter));
}

void UIMachineSettingsUSB::delClicked()
{
    QTreeWidget *pTree = m_pUi->mTwFilters;
    QTreeWidgetItem *pItem = pTree->currentItem();
    if (!pItem)
        return;
    m_filters.removeAt(pTree->indexOfTopLevelItem(pItem));
    delete pItem;
    currentChanged(pTree->currentItem());
    if (pTree->topLevelItemCount() == 0 && m_pValidator)
    {
        m_pValidator->rebuild();
        m_pValidator->revalidate();
    }
}

void UIMachineSettingsUSB::moveCurrent(int iDelta)
{
    QTreeWidget *pTree = m_pUi->mTwFilters;
    QTreeWidgetItem *pItem = pTree->currentItem();
    const int iIndex = pItem ? pTree->indexOfTopLevelItem(pItem) : -1;
    const int iTarget = iIndex + iDelta;
    if (iIndex < 0 || iTarget < 0 || iTarget >= pTree->topLevelItemCount())
        return;
    QSignalBlocker blocker(pTree);
    pTree->takeTopLevelItem(iIndex);
    pTree->insertTopLevelItem(iTarget, pItem);
    m_filters.swapItemsAt(iIndex, iTarget);
    blocker.unblock();
    pTree->setCurrentItem(pItem);
    currentChanged(pItem);
}

void UIMachineSettingsUSB::mupClicked()
{
    moveCurrent(-1);
}

void UIMachineSettingsUSB::mdnClicked()
{
    moveCurrent(1);
}

void UIMachineSettingsUSB::showContextMenu(const QPoint &position)
{
    QTreeWidget *pTree = m_pUi->mTwFilters;
    if (!pTree->isEnabled())
        return;
    QMenu menu;
    menu.addAction(m_pNewAction);
    menu.addAction(m_pAddAction);
    menu.addSeparator();
    menu.addAction(m_pEdtAction);
    menu.addSeparator();
    menu.addAction(m_pDelAction);
    menu.addSeparator();
    menu.addAction(m_pMupAction);
    menu.addAction(m_pMdnAction);
    menu.exec(pTree->viewport()->mapToGlobal(position));
}

void UIMachineSettingsUSB::sltUpdateActivityState(QTreeWidgetItem *pItem)
{
    const int iIndex = pItem ? m_pUi->mTwFilters->indexOfTopLevelItem(pItem) : -1;
    if (iIndex >= 0 && iIndex < m_filters.size())
        m_filters[iIndex].active = pItem->checkState(0) == Qt::Checked;
}
