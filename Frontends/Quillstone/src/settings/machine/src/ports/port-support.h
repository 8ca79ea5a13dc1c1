// What the serial and parallel ports pages share: the number formats of the IRQ and I/O fields,
// the fields' validators, the page checks for repeated port numbers and paths, and the steps
// that walk the port tabs (PortTabs).
#pragma once

#include <widgets/QITabWidget.h>
#include <widgets/QIULongValidator.h>
#include <widgets/QIWidgetValidator.h>

#include <globals/QuilGlobal.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStringList>
#include <QVBoxLayout>

#include <utility>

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

/** The fields' edits make the validator look again; it looks once now. */
inline void connectPortFields(QIWidgetValidator *pValidator, std::initializer_list<QLineEdit *> fields)
{
    if (!pValidator)
        return;
    for (QLineEdit *pField : fields)
        QObject::connect(pField, &QLineEdit::textChanged, pValidator, &QIWidgetValidator::revalidate,
                         Qt::UniqueConnection);
    pValidator->revalidate();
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

namespace portsupport {

/** The steps of a ports page that walk its tabs and their cache, whatever the port kind. */
class PortTabList
{
public:
    virtual ~PortTabList() = default;
    /** Shows the cache in the tabs and chains them after pChainStart. */
    virtual void show(QWidget *pChainStart, QIWidgetValidator *pValidator) = 0;
    virtual void store() = 0;
    virtual void retitle() = 0;
    /** A port disabled when loaded keeps its tab disabled outside the offline dialog. */
    virtual void adjust(SettingsDialogType enmType) = 0;
    virtual bool isChanged() const = 0;
};

/** PortTabList over the page's port tabs (Tab) and its cache (Pool, one child per slot). */
template <class Tab, class Pool>
class PortTabs : public PortTabList
{
public:
    explicit PortTabs(Pool &cache)
        : m_cache(cache)
    {
    }

    /** The tab widget in the page's layout and one tab per port slot. */
    template <class Page>
    void build(Page *pPage, ULONG cPorts)
    {
        auto *pLayout = new QVBoxLayout(pPage);
        pLayout->setContentsMargins(0, 5, 0, 5);
        m_pTabWidget = new QITabWidget(pPage);
        m_pTabWidget->setObjectName("mTwPorts");
        pLayout->addWidget(m_pTabWidget);
        for (ULONG i = 0; i < cPorts; ++i)
        {
            auto *pTab = new Tab(pPage);
            m_tabs << pTab;
            m_pTabWidget->addTab(pTab, pTab->tabCaption());
        }
    }
    int count() const { return m_tabs.size(); }

    void show(QWidget *pChainStart, QIWidgetValidator *pValidator) override
    {
        QWidget *pLastWidget = m_pTabWidget->focusProxy();
        if (pChainStart && pLastWidget)
            QWidget::setTabOrder(pChainStart, pLastWidget);
        for (int i = 0; i < m_tabs.size(); ++i)
        {
            Tab *pTab = m_tabs.at(i);
            pTab->showPortData(m_cache.child(i));
            pTab->connectValidator(pValidator);
            appendToTabChain(pLastWidget, pTab->tabOrderWidgets());
        }
    }
    void store() override
    {
        for (int i = 0; i < m_tabs.size(); ++i)
            m_tabs.at(i)->storePortData(m_cache.child(i));
    }
    void retitle() override
    {
        for (int i = 0; i < m_tabs.size(); ++i)
            m_pTabWidget->setTabText(i, m_tabs.at(i)->tabCaption());
    }
    void adjust(SettingsDialogType enmType) override
    {
        for (int i = 0; i < m_tabs.size(); ++i)
        {
            Tab *pTab = m_tabs.at(i);
            pTab->setEnabled(enmType == SettingsDialogType_Offline || m_cache.child(i).initialData().enabled);
            pTab->applyDialogType(enmType);
        }
    }
    /**
     * Calls write (port wrapper, current record) for each changed port the machine returns, in
     * slot order; only the offline dialog writes.
     */
    bool isChanged() const override { return m_cache.isChanged(); }
    template <class GetPort, class Write>
    void saveChanged(SettingsDialogType enmType, GetPort getPort, Write write) const
    {
        if (!m_cache.isChanged() || enmType != SettingsDialogType_Offline)
            return;
        for (int i = 0; i < m_tabs.size(); ++i)
        {
            const auto child = std::as_const(m_cache).child(i);
            if (!child.isChanged())
                continue;
            auto port = getPort(ULONG(i));
            if (port.hasInterface())
                write(port, child.currentData());
        }
    }
    /** The enabled ports in order: no standard number twice, and each needed path given once. */
    bool validate(const PortCheckTexts &texts, QString &strWarning, QString &strTitle) const
    {
        PortChecker checker;
        for (const Tab *pTab : m_tabs)
            if (pTab->isPortEnabled()
                && !checker.check(!pTab->showsUserDefined(), pTab->numberText(), pTab->needsPath(), pTab->pathText(),
                                  pTab->tabCaption(), texts, strWarning, strTitle))
                return false;
        return true;
    }

private:
    Pool &m_cache;
    QITabWidget *m_pTabWidget = nullptr;
    /** Fixed once built, so the serializer thread may count them. */
    QList<Tab *> m_tabs;
};

} // namespace portsupport
