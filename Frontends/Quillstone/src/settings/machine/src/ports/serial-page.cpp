// The machine settings' Serial Ports page and its port tabs.
//
// Linux notes:
// - The path is the user's text (a device such as "/dev/ttyS0" or a socket path), stored with
//   the host's native separators, which leave it unchanged here.
#include <settings/machine/UIMachineSettingsSerial.h>

#include "port-support.h"
#include "serial-form.h"

namespace {

// The mode box follows this order: entry i shows the name of element i. A mode added here gets its
// entry in the constructor and its name in retranslateUi.
constexpr KPortMode g_aSerialModes[] = {KPortMode_Disconnected, KPortMode_HostPipe, KPortMode_HostDevice,
                                        KPortMode_RawFile};

// showPortData names a record's pair with the same function, so a pair outside the table finds the
// last entry of the list under this text.
QString serialUserDefinedText()
{
    /* The name the table gives a pair it does not hold. */
    return QuilGlobal::instance().toCOMPortName(0, 0);
}

} // namespace

UIMachineSettingsSerial::UIMachineSettingsSerial(UIMachineSettingsSerialPage *pParent)
    : UIMachineSettingsPort(pParent)
    , m_pUi(std::make_unique<Ui::UIMachineSettingsSerial>())
{
    // Has to come first, as the calls after it use the form's pointers. The mode entries are added
    // empty and get their names from retranslateUi at the end.
    m_pUi->setupUi(this);
    setUpPortWidgets(m_pUi->mGbSerial, m_pUi->mCbNumber, m_pUi->mLeIRQ, m_pUi->mLeIOPort, m_pUi->mLePath,
                     QuilGlobal::COMPortNames());
    for (int i = 0; i < int(std::size(g_aSerialModes)); ++i)
        m_pUi->mCbMode->addItem(QString());
    // toggled also fires when code changes the check box, while the activated signals below come
    // from the user alone. Setting a combo box in code therefore runs no handler.
    connect(m_pUi->mGbSerial, &QCheckBox::toggled, this, &UIMachineSettingsSerial::mGbSerialToggled);
    connect(m_pUi->mCbNumber, QOverload<int>::of(&QComboBox::activated), this,
            [this](int iIndex) { mCbNumberActivated(m_pUi->mCbNumber->itemText(iIndex)); });
    connect(m_pUi->mCbMode, QOverload<int>::of(&QComboBox::activated), this,
            [this](int iIndex) { mCbModeActivated(m_pUi->mCbMode->itemText(iIndex)); });
    retranslateUi();
}

// Defined here because unique_ptr needs the complete form type to delete it, and serial-form.h is
// included above.
UIMachineSettingsSerial::~UIMachineSettingsSerial() = default;

void UIMachineSettingsSerial::retranslateUi()
{
    m_pUi->retranslateUi(this);
    m_pUi->mCbNumber->setItemText(m_pUi->mCbNumber->count() - 1, serialUserDefinedText());
    // mode() turns the shown text back into a mode, so the entries must carry exactly the texts of
    // toString.
    for (int i = int(std::size(g_aSerialModes)) - 1; i >= 0; --i)
        m_pUi->mCbMode->setItemText(i, QuilGlobal::instance().toString(g_aSerialModes[i]));
}

QString UIMachineSettingsSerial::tabCaption() const
{
    return portCaption("UIMachineSettingsSerial", "serial ports");
}

QList<QWidget *> UIMachineSettingsSerial::tabOrderWidgets() const
{
    return {m_pUi->mGbSerial, m_pUi->mCbNumber, m_pUi->mLeIRQ, m_pUi->mLeIOPort,
            m_pUi->mCbMode, m_pUi->mCbPipe, m_pUi->mLePath};
}

KPortMode UIMachineSettingsSerial::mode() const
{
    return QuilGlobal::instance().portModeFromText(m_pUi->mCbMode->currentText());
}

bool UIMachineSettingsSerial::needsPath() const
{
    // A raw file or a host device needs a path just as a pipe does.
    return mode() != KPortMode_Disconnected;
}

void UIMachineSettingsSerial::mGbSerialToggled(bool aOn)
{
    // Switching on applies the current number and mode again, so the dependent fields match the
    // choices; switching off skips this. The validator is asked in both cases.
    if (aOn)
    {
        mCbNumberActivated(m_pUi->mCbNumber->currentText());
        mCbModeActivated(m_pUi->mCbMode->currentText());
    }
    revalidate();
}

void UIMachineSettingsSerial::mCbNumberActivated(const QString &aText)
{
    portsupport::applyNumberChoice(aText, m_pUi->mLeIRQ, m_pUi->mLeIOPort, &QuilGlobal::toCOMPortNumbers);
}

void UIMachineSettingsSerial::mCbModeActivated(const QString &aText)
{
    const KPortMode enmMode = QuilGlobal::instance().portModeFromText(aText);
    // For KPortMode_RawFile the pipe box is disabled and the path enabled; for
    // KPortMode_Disconnected both are disabled.
    m_pUi->mCbPipe->setEnabled(enmMode == KPortMode_HostPipe);
    m_pUi->mLePath->setEnabled(enmMode != KPortMode_Disconnected);
    revalidate();
}

void UIMachineSettingsSerial::showPortData(const UISettingsCacheMachineSerialPort &cache)
{
    const UIDataSettingsMachineSerialPort &record = cache.initialData();
    // The mode is set before showPortFields, because ticking the check box there can emit toggled,
    // whose handler reads the mode.
    m_pUi->mCbMode->setCurrentIndex(m_pUi->mCbMode->findText(QuilGlobal::instance().toString(record.hostMode),
                                                             Qt::MatchExactly | Qt::MatchCaseSensitive));
    m_pUi->mCbPipe->setChecked(record.server);
    showPortFields(record, QuilGlobal::instance().toCOMPortName(record.IRQ, record.IOBase));
    // Called directly because setChecked emits nothing when the state stays the same; and when it
    // does emit, this record's number and fields are not in place yet.
    mGbSerialToggled(isPortEnabled());
}

void UIMachineSettingsSerial::storePortData(UISettingsCacheMachineSerialPort &cache) const
{
    // Starting from the initial data keeps values that no widget edits, such as the slot.
    UIDataSettingsMachineSerialPort record = cache.initialData();
    storePortFields(record);
    record.server = m_pUi->mCbPipe->isChecked();
    record.hostMode = mode();
    cache.setCurrentData(record);
}

void UIMachineSettingsSerial::applyDialogType(SettingsDialogType enmType)
{
    // Editing needs the offline dialog type. IRQ and I/O port also need the user-defined entry,
    // and the pipe box and path need a fitting mode. Offline, with a standard number in pipe mode,
    // the IRQ is locked while the pipe box and the path are open.
    const bool fOffline = enmType == SettingsDialogType_Offline;
    machineform::setAllEnabled({m_pUi->mGbSerial, m_pUi->mLbNumber, m_pUi->mCbNumber, m_pUi->mLbIRQ,
                                m_pUi->mLbIOPort, m_pUi->mLbMode, m_pUi->mCbMode, m_pUi->mLbPath},
                               fOffline);
    machineform::setAllEnabled({m_pUi->mLeIRQ, m_pUi->mLeIOPort}, fOffline && showsUserDefined());
    m_pUi->mCbPipe->setEnabled(fOffline && mode() == KPortMode_HostPipe);
    m_pUi->mLePath->setEnabled(fOffline && mode() != KPortMode_Disconnected);
}

UIMachineSettingsSerialPage::UIMachineSettingsSerialPage()
    : m_pTabs(std::make_unique<Tabs>(m_cache))
{
    setObjectName("UIMachineSettingsSerialPage");
    // The count from the system properties fixes the number of tabs, and loadToCache reads as many
    // ports.
    m_pTabs->build(this, QuilGlobal::instance().quillstone().GetSystemProperties().GetSerialPortCount());
}

UIMachineSettingsSerialPage::~UIMachineSettingsSerialPage() = default;

portsupport::PortTabList &UIMachineSettingsSerialPage::portTabs() const
{
    return *m_pTabs;
}

void UIMachineSettingsSerialPage::loadToCache(QVariant &data)
{
    unpackFromVariant(data);
    m_cache.clear();
    for (int i = 0; i < m_pTabs->count(); ++i)
    {
        UIDataSettingsMachineSerialPort record;
        const CSerialPort port = m_editedMachine.GetSerialPort(ULONG(i));
        // A slot without a port still gets a record with its default values, so child i of the
        // cache stands for slot i.
        if (port.hasInterface())
        {
            record.slot = i;
            record.enabled = port.GetEnabled();
            record.IRQ = port.GetIRQ();
            record.IOBase = port.GetIOBase();
            record.hostMode = port.GetHostMode();
            record.server = port.GetServer();
            record.path = port.GetPath();
        }
        m_cache.child(i).setInitialData(record);
    }
    packToVariant(data);
}

void UIMachineSettingsSerialPage::saveFromCache(QVariant &data)
{
    unpackFromVariant(data);
    // checkCall follows its setter directly, so the name it gets belongs to the call just made.
    // The host mode goes last: when the port switches, its path and server flag have already been
    // written.
    const auto write = [this](CSerialPort &port, const UIDataSettingsMachineSerialPort &current) {
        port.SetEnabled(current.enabled);
        checkCall(port, "SetEnabled");
        port.SetIRQ(current.IRQ);
        checkCall(port, "SetIRQ");
        port.SetIOBase(current.IOBase);
        checkCall(port, "SetIOBase");
        port.SetServer(current.server);
        checkCall(port, "SetServer");
        port.SetPath(current.path);
        checkCall(port, "SetPath");
        port.SetHostMode(current.hostMode);
        checkCall(port, "SetHostMode");
    };
    m_pTabs->saveChanged(dialogType(), [this](ULONG uSlot) { return m_editedMachine.GetSerialPort(uSlot); },
                         write);
    packToVariant(data);
}

bool UIMachineSettingsSerialPage::validatePage(QString &strWarning, QString &strTitle)
{
    // The texts are matched by position: duplicate number, missing path, duplicate path. Swapping
    // them would show the wrong warning.
    return m_pTabs->validate({tr("Duplicate port number selected "), tr("Port path not specified "),
                              tr("Duplicate port path entered ")},
                             strWarning, strTitle);
}
