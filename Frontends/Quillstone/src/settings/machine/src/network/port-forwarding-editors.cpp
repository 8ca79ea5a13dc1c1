// The port-forwarding cell editors and the address validator.
#include "port-forwarding-editors.h"

#include <globals/QuilGlobal.h>

#include <QRegExp>
#include <QRegExpValidator>

namespace {

/**
 * A complete IPv4 address in dotted-quad form, optionally with a prefix length ("/24"): four
 * decimal octets of 0 to 255, nothing else.
 */
bool isCompletePortForwardingAddress(const QString &strText)
{
    const QString strAddress = strText.section('/', 0, 0);
    if (strText.contains('/'))
    {
        bool fOk = false;
        const QString strPrefix = strText.section('/', 1);
        const uint cBits = strPrefix.toUInt(&fOk, 10);
        if (!fOk || strPrefix.isEmpty() || !strPrefix.at(0).isDigit() || cBits > 32)
            return false;
    }
    const QStringList octets = strAddress.split('.');
    if (octets.size() != 4)
        return false;
    for (const QString &strOctet : octets)
    {
        if (strOctet.isEmpty() || strOctet.size() > 3)
            return false;
        for (const QChar ch : strOctet)
            if (ch < '0' || ch > '9')
                return false;
        if (strOctet.toUInt() > 255)
            return false;
    }
    return true;
}

} // namespace

QValidator::State IPValidator::validate(QString &strInput, int & /* iPosition */) const
{
    QString strCopy = strInput;
    strCopy.remove(QChar(' '));
    if (strCopy == "...")
        return Acceptable;
    if (isCompletePortForwardingAddress(strCopy))
        return Acceptable;

    static const QString s_strOctet = "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)";
    static const QString s_strDot = "\\.";
    QString strPattern = "^(%1?(%2(%1?(%2(%1?(%2%1?)?)?)?)?)?)?$";
    strPattern.replace("%1", s_strOctet).replace("%2", s_strDot);
    const QRegExp prefix(strPattern, Qt::CaseSensitive, QRegExp::RegExp);
    return prefix.exactMatch(strCopy) ? Intermediate : Invalid;
}

NameEditor::NameEditor(QWidget *pParent)
    : QLineEdit(pParent)
{
    setFrame(false);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setValidator(new QRegExpValidator(QRegExp("[^,]*", Qt::CaseSensitive), this));
}

ProtocolEditor::ProtocolEditor(QWidget *pParent)
    : QComboBox(pParent)
{
    for (const KNATProtocol enmProtocol : {KNATProtocol_UDP, KNATProtocol_TCP})
        addItem(QuilGlobal::instance().toString(enmProtocol), QVariant::fromValue(int(enmProtocol)));
}

KNATProtocol ProtocolEditor::protocol() const
{
    return KNATProtocol(currentData(Qt::UserRole).toInt());
}

void ProtocolEditor::setProtocol(KNATProtocol enmProtocol)
{
    for (int i = 0; i < count(); ++i)
        if (itemData(i, Qt::UserRole).toInt() == int(enmProtocol))
        {
            setCurrentIndex(i);
            return;
        }
}

IPEditor::IPEditor(QWidget *pParent)
    : QLineEdit(pParent)
{
    setFrame(false);
    setAlignment(Qt::AlignCenter);
    setValidator(new IPValidator(this));
    setInputMask("000.000.000.000");
}

IpData IPEditor::ip() const
{
    return IpData{text() == "..." ? QString() : text()};
}

PortEditor::PortEditor(QWidget *pParent)
    : QSpinBox(pParent)
{
    setFrame(false);
    setRange(0, 65535);
}
