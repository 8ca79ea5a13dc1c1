// The machine settings' Parallel Ports page and its port tabs.
//
// Linux notes:
// - The path is the user's text (a device such as "/dev/parport0"), stored with the host's
//   native separators, which leave it unchanged here.
#include <settings/machine/UIMachineSettingsParallel.h>

#include "parallel-form.h"
#include "port-support.h"

UIMachineSettingsParallel::UIMachineSettingsParallel(UIMachineSettingsParallelPage *pParent)
    : UIMachineSettingsPort(pParent)
    , m_pUi(std::make_unique<Ui::UIMachineSettingsParallel>())
{
    m_pUi->setupUi(this);
    setUpPortWidgets(m_pUi->mGbParallel, m_pUi->mCbNumber, m_pUi->mLeIRQ, m_pUi->mLeIOPort, m_pUi->mLePath,
                     {"LPT1", "LPT2", "LPT3"});
    connect(m_pUi->mGbParallel, &QCheckBox::toggled, this, &UIMachineSettingsParallel::mGbParallelToggled);
    connect(m_pUi->mCbNumber, QOverload<int>::of(&QComboBox::activated), this,
            [this](int iIndex) { mCbNumberActivated(m_pUi->mCbNumber->itemText(iIndex)); });
    retranslateUi();
}

UIMachineSettingsParallel::~UIMachineSettingsParallel() = default;

void UIMachineSettingsParallel::retranslateUi()
{
    m_pUi->retranslateUi(this);
    /* The name the table gives a pair it does not hold. */
    m_pUi->mCbNumber->setItemText(m_pUi->mCbNumber->count() - 1, QuilGlobal::instance().toLPTPortName(0, 0));
}

QString UIMachineSettingsParallel::tabCaption() const
{
    return portCaption("UIMachineSettingsParallel", "parallel ports");
}

QList<QWidget *> UIMachineSettingsParallel::tabOrderWidgets() const
{
    return {m_pUi->mGbParallel, m_pUi->mCbNumber, m_pUi->mLeIRQ, m_pUi->mLeIOPort, m_pUi->mLePath};
}

bool UIMachineSettingsParallel::needsPath() const
{
    /* A parallel port has no disconnected mode: an enabled port always needs its device. */
    return true;
}

void UIMachineSettingsParallel::mGbParallelToggled(bool aOn)
{
    if (aOn)
        mCbNumberActivated(m_pUi->mCbNumber->currentText());
    revalidate();
}

void UIMachineSettingsParallel::mCbNumberActivated(const QString &aText)
{
    portsupport::applyNumberChoice(aText, m_pUi->mLeIRQ, m_pUi->mLeIOPort, &QuilGlobal::toLPTPortNumbers);
}

void UIMachineSettingsParallel::showPortData(const UISettingsCacheMachineParallelPort &cache)
{
    const UIDataSettingsMachineParallelPort &record = cache.initialData();
    showPortFields(record, QuilGlobal::instance().toLPTPortName(record.IRQ, record.IOBase));
    if (isPortEnabled())
        mCbNumberActivated(numberText());
    revalidate();
}

void UIMachineSettingsParallel::storePortData(UISettingsCacheMachineParallelPort &cache) const
{
    UIDataSettingsMachineParallelPort record = cache.initialData();
    storePortFields(record);
    cache.setCurrentData(record);
}

void UIMachineSettingsParallel::applyDialogType(SettingsDialogType enmType)
{
    const bool fOffline = enmType == SettingsDialogType_Offline;
    machineform::setAllEnabled({m_pUi->mGbParallel, m_pUi->mLbNumber, m_pUi->mCbNumber, m_pUi->mLbIRQ,
                                m_pUi->mLbIOPort, m_pUi->mLbPath, m_pUi->mLePath},
                               fOffline);
    machineform::setAllEnabled({m_pUi->mLeIRQ, m_pUi->mLeIOPort}, fOffline && showsUserDefined());
}

UIMachineSettingsParallelPage::UIMachineSettingsParallelPage()
    : m_pTabs(std::make_unique<Tabs>(m_cache))
{
    setObjectName("UIMachineSettingsParallelPage");
    m_pTabs->build(this, QuilGlobal::instance().quillstone().GetSystemProperties().GetParallelPortCount());
}

UIMachineSettingsParallelPage::~UIMachineSettingsParallelPage() = default;

portsupport::PortTabList &UIMachineSettingsParallelPage::portTabs() const
{
    return *m_pTabs;
}

void UIMachineSettingsParallelPage::loadToCache(QVariant &data)
{
    unpackFromVariant(data);
    m_cache.clear();
    for (int i = 0; i < m_pTabs->count(); ++i)
    {
        UIDataSettingsMachineParallelPort record;
        const CParallelPort port = m_editedMachine.GetParallelPort(ULONG(i));
        if (port.hasInterface())
        {
            record.slot = i;
            record.enabled = port.GetEnabled();
            record.IRQ = port.GetIRQ();
            record.IOBase = port.GetIOBase();
            record.path = port.GetPath();
        }
        m_cache.child(i).setInitialData(record);
    }
    packToVariant(data);
}

void UIMachineSettingsParallelPage::saveFromCache(QVariant &data)
{
    unpackFromVariant(data);
    const auto write = [this](CParallelPort &port, const UIDataSettingsMachineParallelPort &current) {
        /* Enabled last: the port is switched on only once its numbers and device are set. */
        port.SetIRQ(current.IRQ);
        checkCall(port, "SetIRQ");
        port.SetIOBase(current.IOBase);
        checkCall(port, "SetIOBase");
        port.SetPath(current.path);
        checkCall(port, "SetPath");
        port.SetEnabled(current.enabled);
        checkCall(port, "SetEnabled");
    };
    m_pTabs->saveChanged(dialogType(), [this](ULONG uSlot) { return m_editedMachine.GetParallelPort(uSlot); },
                         write);
    packToVariant(data);
}

bool UIMachineSettingsParallelPage::validatePage(QString &strWarning, QString &strTitle)
{
    return m_pTabs->validate({tr("Duplicate port number selected "), tr("Port path not specified "),
                              tr("Duplicate port path entered ")},
                             strWarning, strTitle);
}
