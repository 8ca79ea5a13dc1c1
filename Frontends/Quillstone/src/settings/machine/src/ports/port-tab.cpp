// The port tabs' shared widgets and the ports pages' steps over their tabs.
#include <settings/machine/UIMachineSettingsPort.h>

#include "port-support.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>

UIMachineSettingsPort::UIMachineSettingsPort(QWidget *pParent)
    : QIWithRetranslateUI<QWidget>(pParent)
{
}

// The tab keeps plain pointers to these widgets and does not own them. This must run before
// isPortEnabled, showPortFields and the like, as they use the pointers unchecked.
void UIMachineSettingsPort::setUpPortWidgets(QCheckBox *pEnable, QComboBox *pNumber, QLineEdit *pIRQ,
                                             QLineEdit *pIOPort, QLineEdit *pPath, const QStringList &standardNames)
{
    m_pEnable = pEnable;
    m_pNumber = pNumber;
    m_pIRQ = pIRQ;
    m_pIOPort = pIOPort;
    m_pPath = pPath;
    portsupport::setUpPortFields(this, m_pIRQ, m_pIOPort, m_pPath);
    portsupport::fillNumberCombo(m_pNumber, standardNames);
}

void UIMachineSettingsPort::connectValidator(QIWidgetValidator *pValidator)
{
    m_pValidator = pValidator;
    portsupport::connectPortFields(m_pValidator, {m_pIRQ, m_pIOPort, m_pPath});
}

bool UIMachineSettingsPort::isPortEnabled() const
{
    return m_pEnable->isChecked();
}

bool UIMachineSettingsPort::showsUserDefined() const
{
    // The user-defined entry has to stay last in the list: with three entries, index 2 counts as
    // user-defined.
    return m_pNumber->currentIndex() == m_pNumber->count() - 1;
}

QString UIMachineSettingsPort::numberText() const
{
    return m_pNumber->currentText();
}

QString UIMachineSettingsPort::pathText() const
{
    return m_pPath->text();
}

void UIMachineSettingsPort::showPortFields(const UIDataSettingsMachinePort &record, const QString &strNumberName)
{
    m_iSlot = record.slot;
    m_pEnable->setChecked(record.enabled);
    // An unknown name makes findText return -1, which clears the selection, so strNumberName must
    // equal an entry's text exactly, the user-defined one included.
    m_pNumber->setCurrentIndex(m_pNumber->findText(strNumberName, Qt::MatchExactly | Qt::MatchCaseSensitive));
    m_pIRQ->setText(portsupport::irqText(record.IRQ));
    m_pIOPort->setText(portsupport::ioBaseText(record.IOBase));
    m_pPath->setText(record.path);
}

// The slot is not written, so the record must come in with it already set.
void UIMachineSettingsPort::storePortFields(UIDataSettingsMachinePort &record) const
{
    record.enabled = isPortEnabled();
    record.IRQ = portsupport::parseNumber(m_pIRQ->text());
    record.IOBase = portsupport::parseNumber(m_pIOPort->text());
    record.path = QDir::toNativeSeparators(m_pPath->text());
}

QString UIMachineSettingsPort::portCaption(const char *pszContext, const char *pszDisambiguation) const
{
    // Slot 0 gives "Port &1", so the digit becomes the shortcut. The slot comes from
    // showPortFields, which has to run first.
    return QCoreApplication::translate(pszContext, "Port %1", pszDisambiguation).arg(QString("&%1").arg(m_iSlot + 1));
}

void UIMachineSettingsPort::revalidate() const
{
    // A tab's handlers may run before connectValidator has set the pointer.
    if (m_pValidator)
        m_pValidator->revalidate();
}

void UIMachineSettingsPortsPage::fetchFromCache()
{
    // Order matters: the captions need the slots set while showing, and the dialog type is applied
    // after the records, as showing a record enables fields without regard to it. The validator
    // comes last and sees the finished state.
    portTabs().show(tabChainStart(), m_pValidator);
    retranslateUi();
    adjustToDialogType();
    if (m_pValidator)
        m_pValidator->revalidate();
}

void UIMachineSettingsPortsPage::storeToCache()
{
    portTabs().store();
}

bool UIMachineSettingsPortsPage::isChanged()
{
    return portTabs().isChanged();
}

void UIMachineSettingsPortsPage::retranslateUi()
{
    portTabs().retitle();
}

void UIMachineSettingsPortsPage::adjustToDialogType()
{
    portTabs().adjust(dialogType());
}
