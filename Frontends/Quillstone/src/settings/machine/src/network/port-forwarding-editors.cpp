// The port-forwarding cell editors and the address validator.
#include "port-forwarding-editors.h"

#include <globals/QuilGlobal.h>

#include <rt/cidr.h>
#include <rt/err.h>

#include <QRegExp>
#include <QRegExpValidator>

QValidator::State IPValidator::validate(QString &strInput, int & /* iPosition */) const
{
    QString strCopy = strInput;
    strCopy.remove(QChar(' '));
    if (strCopy == "...")
        return Acceptable;
    uint32_t uNetwork = 0, uNetmask = 0;
    if (RTCidrStrToIPv4(strCopy.toLatin1().constData(), &uNetwork, &uNetmask) == VINF_SUCCESS)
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
