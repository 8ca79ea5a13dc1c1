// The Language page of the global preferences and its list entries.
#include <settings/global/UIGlobalSettingsLanguage.h>

#include <globals/QuilGlobal.h>
#include <globals/QuilTranslator.h>
#include <globals/extra-data-keys.h>
#include <globals/static-data.h>

#include <widgets/QILabel.h>
#include <widgets/QITreeWidget.h>

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QRegExp>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStyle>

namespace {

enum
{
    LanguageItemType = QTreeWidgetItem::UserType + 1
};

/** One row of the list: display name, id, English name and translators (the last three hidden). */
class UILanguageItem : public QTreeWidgetItem
{
public:
    /** The "Default" row: a null id. */
    UILanguageItem() : QTreeWidgetItem(LanguageItemType)
    {
        setText(0, QApplication::translate("UIGlobalSettingsLanguage", "Default", "Language"));
        setText(1, QString());
        setText(2, QString(16, QLatin1Char(' ')));
        setText(3, QString(16, QLatin1Char(' ')));
    }

    /** A row read from the translator's marker texts. */
    UILanguageItem(const QTranslator &translator, const QString &strId, bool fBuiltIn)
        : QTreeWidgetItem(LanguageItemType), m_fBuiltIn(fBuiltIn)
    {
        const auto marker = [&](const char *pszSource, const char *pszComment) {
            const QString strText = translator.translate("@@@", pszSource, pszComment);
            return strText.isEmpty() ? QString::fromLatin1(pszSource) : strText;
        };
        const QString strNativeLanguage = marker("English", "Native language name");
        const QString strNativeCountry =
            marker("--", "Native language country name (empty if this language is for all countries)");
        const QString strEnglishLanguage = marker("English", "Language name, in English");
        const QString strEnglishCountry =
            marker("--", "Language country name, in English (empty if native country name is empty)");
        const QString strTranslators = marker("Tessel Corporation", "Comma-separated list of translators");

        QString strName = strNativeLanguage;
        QString strEnglish = strEnglishLanguage;
        if (fBuiltIn)
        {
            const QString strSuffix = QApplication::translate("UIGlobalSettingsLanguage", " (built-in)", "Language");
            strName += strSuffix;
            strEnglish += strSuffix;
        }
        else
        {
            if (strNativeCountry != QLatin1String("--"))
                strName += QLatin1String(" (") + strNativeCountry + QLatin1Char(')');
            if (strEnglishCountry != QLatin1String("--"))
                strEnglish += QLatin1String(" (") + strEnglishCountry + QLatin1Char(')');
            if (strName != strEnglish)
                strEnglish = strName + QLatin1String(" / ") + strEnglish;
        }
        setText(0, strName);
        setText(1, strId);
        setText(2, strEnglish);
        setText(3, strTranslators);
        if (strId == QuilGlobal::currentLanguageId())
        {
            QFont fnt = font(0);
            fnt.setWeight(75);
            setFont(0, fnt);
        }
    }

    /** A row for an id that has no file. */
    explicit UILanguageItem(const QString &strId) : QTreeWidgetItem(LanguageItemType)
    {
        setText(0, QStringLiteral("<%1>").arg(strId));
        setText(1, strId);
        setText(2, QApplication::translate("UIGlobalSettingsLanguage", "<unavailable>", "Language"));
        setText(3, QApplication::translate("UIGlobalSettingsLanguage", "<unknown>", "Author(s)"));
        QFont fnt = font(0);
        fnt.setItalic(true);
        setFont(0, fnt);
    }

    bool isBuiltIn() const { return m_fBuiltIn; }

    /** Default first, then the built-in English, then by name. */
    bool operator<(const QTreeWidgetItem &other) const override
    {
        if (text(1).isNull())
            return true;
        if (other.text(1).isNull())
            return false;
        if (m_fBuiltIn)
            return true;
        if (other.type() == LanguageItemType && static_cast<const UILanguageItem &>(other).m_fBuiltIn)
            return false;
        return QTreeWidgetItem::operator<(other);
    }

private:
    bool m_fBuiltIn = false;
};

} // namespace

UIGlobalSettingsLanguage::UIGlobalSettingsLanguage()
{
    setObjectName(QStringLiteral("UIGlobalSettingsLanguage"));
    resize(350, 250);
    auto *pLayout = new QGridLayout(this);
    pLayout->setObjectName(QStringLiteral("gridLayout"));
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 0, 0);
    m_pLanguageLabel = new QLabel(this);
    m_pLanguageLabel->setObjectName(QStringLiteral("m_pLanguageLabel"));
    pLayout->addWidget(m_pLanguageLabel, 0, 1, 1, 2);
    pLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 1);
    m_pLanguageTree = new QITreeWidget(this);
    m_pLanguageTree->setObjectName(QStringLiteral("m_pLanguageTree"));
    m_pLanguageTree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_pLanguageTree->setMinimumHeight(150);
    m_pLanguageTree->setRootIsDecorated(false);
    m_pLanguageTree->setColumnCount(4);
    m_pLanguageLabel->setBuddy(m_pLanguageTree);
    pLayout->addWidget(m_pLanguageTree, 1, 2);
    m_pLanguageInfo = new QILabel(this);
    m_pLanguageInfo->setObjectName(QStringLiteral("m_pLanguageInfo"));
    m_pLanguageInfo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_pLanguageInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pLanguageInfo->setWordWrap(true);
    pLayout->addWidget(m_pLanguageInfo, 2, 2);

    m_pLanguageTree->header()->hide();
    m_pLanguageTree->hideColumn(1);
    m_pLanguageTree->hideColumn(2);
    m_pLanguageTree->hideColumn(3);
    connect(m_pLanguageTree, &QITreeWidget::painted, this, &UIGlobalSettingsLanguage::sltLanguageItemPainted);
    connect(m_pLanguageTree, &QITreeWidget::currentItemChanged, this,
            &UIGlobalSettingsLanguage::sltCurrentLanguageChanged);

    retranslateUi();
}

void UIGlobalSettingsLanguage::retranslateUi()
{
    m_pLanguageLabel->setText(tr("&Interface Language:"));
    m_pLanguageTree->setHeaderLabels({tr("Name"), tr("Id"), tr("Language"), tr("Author")});
    m_pLanguageTree->setWhatsThis(
        tr("Lists all available user interface languages. The effective language is written in <b>bold</b>. Select "
           "<i>Default</i> to reset to the system default language."));
    reloadLanguageTree(QuilGlobal::currentLanguageId());
}

void UIGlobalSettingsLanguage::reloadLanguageTree(const QString &strLanguageId)
{
    m_pLanguageTree->clear();
    const QString strFolder = QuilGlobal::languagePath();
    const QString strPrefix = QLatin1String(QuilDefs::GUI_LanguageFilePrefix);
    const QStringList files = QDir(strFolder).entryList(
        {QStringLiteral("%1*%2").arg(strPrefix, QLatin1String(QuilDefs::GUI_LanguageFileExtension))}, QDir::Files,
        QDir::Unsorted);

    m_pLanguageTree->addTopLevelItem(new UILanguageItem);
    m_pLanguageTree->addTopLevelItem(new UILanguageItem(QTranslator(), QLatin1String(gBuiltInLanguageName), true));
    const QRegExp regExp(strPrefix + QLatin1String(gLanguageIdPattern));
    for (const QString &strFile : files)
    {
        if (regExp.indexIn(strFile) == -1)
            continue;
        /* English is only offered built in. */
        if (regExp.cap(2).toLower() == QLatin1String("en"))
            continue;
        /* A translator of its own per file: what one file lacks never comes from another. */
        QuilTranslator translator;
        if (translator.loadFile(QDir(strFolder).absoluteFilePath(strFile)))
            m_pLanguageTree->addTopLevelItem(new UILanguageItem(translator, regExp.cap(1), false));
    }

    m_pLanguageTree->resizeColumnToContents(0);
    m_pLanguageTree->setMinimumWidth(m_pLanguageTree->columnWidth(0) + 2 * m_pLanguageTree->frameWidth()
                                     + QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent));

    QTreeWidgetItem *pCurrent = nullptr;
    for (int i = 0; i < m_pLanguageTree->topLevelItemCount() && !pCurrent; ++i)
    {
        QTreeWidgetItem *pItem = m_pLanguageTree->topLevelItem(i);
        if (pItem->text(1) == strLanguageId)
            pCurrent = pItem;
    }
    if (!pCurrent)
    {
        pCurrent = new UILanguageItem(strLanguageId);
        m_pLanguageTree->addTopLevelItem(pCurrent);
        m_pLanguageTree->resizeColumnToContents(0);
    }
    m_pLanguageTree->setCurrentItem(pCurrent);
    m_pLanguageTree->sortItems(0, Qt::AscendingOrder);
    m_pLanguageTree->scrollToItem(pCurrent);
    m_fChanged = false;
}

void UIGlobalSettingsLanguage::loadToCache(QVariant &data)
{
    unpackFromVariant(data);
    m_cache.languageId = m_guiSettings.languageId();
    packToVariant(data);
}

void UIGlobalSettingsLanguage::fetchFromCache()
{
    reloadLanguageTree(m_cache.languageId);
    m_pLanguageInfo->setFixedHeight(fontMetrics().height() * 4);
}

void UIGlobalSettingsLanguage::storeToCache()
{
    if (QTreeWidgetItem *pCurrent = m_pLanguageTree->currentItem())
        m_cache.languageId = pCurrent->text(1);
}

void UIGlobalSettingsLanguage::saveFromCache(QVariant &data)
{
    unpackFromVariant(data);
    if (m_fChanged)
        m_guiSettings.setLanguageId(m_cache.languageId);
    packToVariant(data);
}

void UIGlobalSettingsLanguage::chainTabOrderAfter(QWidget *pWidget)
{
    setTabOrder(pWidget, m_pLanguageTree);
}

void UIGlobalSettingsLanguage::sltLanguageItemPainted(QTreeWidgetItem *pItem, QPainter *pPainter)
{
    if (!pItem || pItem->type() != LanguageItemType || !static_cast<UILanguageItem *>(pItem)->isBuiltIn())
        return;
    /* A separator under the built-in English. */
    const QRect rect = m_pLanguageTree->visualItemRect(pItem);
    pPainter->setPen(m_pLanguageTree->palette().color(QPalette::Mid));
    pPainter->drawLine(rect.x(), rect.y() + rect.height() - 1, rect.x() + rect.width(), rect.y() + rect.height() - 1);
}

void UIGlobalSettingsLanguage::sltCurrentLanguageChanged(QTreeWidgetItem *pItem)
{
    if (!pItem)
        return;
    m_pLanguageInfo->setEnabled(!pItem->text(1).isNull());
    m_pLanguageInfo->setText(
        QStringLiteral("<table><tr><td>%1&nbsp;</td><td>%2</td></tr><tr><td>%3&nbsp;</td><td>%4</td></tr></table>")
            .arg(tr("Language:"), pItem->text(2), tr("Author(s):"), pItem->text(3)));
    m_fChanged = true;
}
