// What the serial and parallel ports pages share: the number formats of the IRQ and I/O fields,
// the fields' validators, and the page checks for repeated port numbers and paths.
#pragma once

#include <widgets/QIULongValidator.h>

#include <globals/QuilGlobal.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStringList>

namespace portsupport {

inline QString irqText(ulong uIRQ)
{
    return QString::number(uIRQ);
}

/** "0x" and upper-case hexadecimal digits: 0x3F8. */
inline QString ioBaseText(ulong uIOBase)
{
    return "0x" + QString::number(uIOBase, 16).toUpper();
}

/** Automatic base: "0x" hexadecimal, a leading 0 octal, otherwise decimal; 0 when no number. */
inline ulong parseNumber(const QString &strText)
{
    return strText.trimmed().toULong(nullptr, 0);
}

/** The three fields' validators (owned by the tab) and the number fields' fixed widths. */
inline void setUpPortFields(QObject *pOwner, QLineEdit *pIRQ, QLineEdit *pIOPort, QLineEdit *pPath)
{
    pIRQ->setValidator(new QIULongValidator(0, 255, pOwner));
    pIOPort->setValidator(new QIULongValidator(0, 0xFFFF, pOwner));
    pPath->setValidator(new QRegularExpressionValidator(QRegularExpression(".+"), pOwner));
    pIRQ->setFixedWidth(QFontMetrics(pIRQ->font()).horizontalAdvance("8888"));
    pIOPort->setFixedWidth(QFontMetrics(pIOPort->font()).horizontalAdvance("8888888"));
}

/** The user-defined item, then the standard names inserted before it, so that it stays last. */
inline void fillNumberCombo(QComboBox *pCombo, const QStringList &standardNames)
{
    pCombo->addItem(QString());
    pCombo->insertItems(0, standardNames);
}

/**
 * Fills the IRQ and I/O fields for a standard name (and disables them) or enables them for the
 * user-defined item, keeping what they hold.
 */
template <class NumbersOf>
void applyNumberChoice(const QString &strName, QLineEdit *pIRQ, QLineEdit *pIOPort, NumbersOf numbersOf)
{
    ulong uIRQ = 0, uIOBase = 0;
    const bool fStandard = numbersOf(strName, uIRQ, uIOBase);
    pIRQ->setEnabled(!fStandard);
    pIOPort->setEnabled(!fStandard);
    if (fStandard)
    {
        pIRQ->setText(irqText(uIRQ));
        pIOPort->setText(ioBaseText(uIOBase));
    }
}

/** Why a page is invalid, in the words of that page's translation context. */
struct PortCheckTexts
{
    QString duplicateNumber;
    QString missingPath;
    QString duplicatePath;
};

/** Collects the numbers and paths of the enabled ports visited so far. */
class PortChecker
{
public:
    /** False, with the warning and the tab's title added to the title, at the first problem. */
    bool check(bool fStandardNumber, const QString &strNumber, bool fHasPath, const QString &strPath,
               const QString &strTabCaption, const PortCheckTexts &texts, QString &strWarning, QString &strTitle)
    {
        QString strProblem;
        if (fStandardNumber && m_numbers.contains(strNumber))
            strProblem = texts.duplicateNumber;
        else
        {
            if (fStandardNumber)
                m_numbers << strNumber;
            if (fHasPath && strPath.isEmpty())
                strProblem = texts.missingPath;
            else if (fHasPath && m_paths.contains(strPath))
                strProblem = texts.duplicatePath;
            else if (fHasPath)
                m_paths << strPath;
        }
        if (strProblem.isNull())
            return true;
        strWarning = strProblem;
        strTitle += ": " + QuilGlobal::removeAccelMark(strTabCaption);
        return false;
    }

private:
    QStringList m_numbers;
    QStringList m_paths;
};

} // namespace portsupport

namespace portsupport {

/** The widgets follow pLast in the tab chain; pLast ends at the last of them. */
inline void appendToTabChain(QWidget *&pLast, const QList<QWidget *> &widgets)
{
    for (QWidget *pWidget : widgets)
    {
        if (pLast)
            QWidget::setTabOrder(pLast, pWidget);
        pLast = pWidget;
    }
}

} // namespace portsupport
