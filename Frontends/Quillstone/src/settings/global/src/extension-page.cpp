// The Extensions page of the global preferences and the install sequence of one pack file.
//
// Linux notes:
// - The display information handed to the installer names the X window of the parent's
//   top-level window ("hwnd=%#llx" with its id); it is empty without a parent.
// - The file chooser opens in "$HOME/Downloads", else "$HOME/Download", else "$HOME".
#include <settings/global/UIGlobalSettingsExtension.h>

#include <globals/QuilGlobal.h>
#include <globals/UIIconPool.h>
#include <globals/static-data.h>

#include <messages/QuilProblemReporter.h>

#include <widgets/QIFileDialog.h>
#include <widgets/QuilLicenseViewer.h>
#include <widgets/UIToolBar.h>

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSpacerItem>
#include <QTreeWidget>

namespace {

/** The item type of a pack row: the first user type plus one. */
constexpr int g_iExtPackItemType = QTreeWidgetItem::UserType + 1;

/** One row of the list, keeping its own copy of the record. */
class UIExtensionPackageItem : public QTreeWidgetItem
{
public:
    // Passing pTree to the base constructor appends the row to the tree at once and makes the tree
    // its owner, so addItem() needs no separate insert. The record is copied, so a row stays valid
    // when its entry leaves m_cache.
    UIExtensionPackageItem(QTreeWidget *pTree, const UIGlobalExtensionPackRecord &record)
        : QTreeWidgetItem(pTree, g_iExtPackItemType), m_record(record)
    {
        setIcon(0, QIcon(record.usable ? QStringLiteral(":/status_check_16px.png")
                                       : QStringLiteral(":/status_error_16px.png")));
        setText(1, record.name);
        // Version "4.2.0" with revision 12 shows as "4.2.0r12". installPackage() builds its
        // version texts with the same pattern, so the replace question and the list read alike.
        setText(2, QStringLiteral("%1r%2").arg(record.version).arg(record.revision));
        QString strTip = record.description;
        // An unusable pack carries its reason in the same tip below a horizontal rule: description
        // "Foo" and reason "Bar" give "Foo<hr>Bar". The loop then sets that tip on all three
        // columns, so it shows wherever the pointer rests on the row.
        if (!record.usable)
            strTip += QStringLiteral("<hr>") + record.whyUnusable;
        for (int i = 0; i < 3; ++i)
            setToolTip(i, strTip);
    }
    ~UIExtensionPackageItem() override = default;

    const QString &name() const { return m_record.name; }

private:
    UIGlobalExtensionPackRecord m_record;
};

// Copies what the page needs out of the API object into plain values, so the rows and m_cache can
// be used later without further calls. The reason is fetched only for an unusable pack; for a
// usable one whyUnusable keeps its default.
UIGlobalExtensionPackRecord extPackRecord(const CExtPack &pack)
{
    UIGlobalExtensionPackRecord record;
    record.name = pack.GetName();
    record.description = pack.GetDescription();
    record.version = pack.GetVersion();
    record.revision = pack.GetRevision();
    record.usable = pack.GetUsable() != 0;
    if (!record.usable)
        record.whyUnusable = pack.GetWhyUnusable();
    return record;
}

/** What the installer is told about the window it may parent its own questions to. */
QString extPackDisplayInfo(QWidget *pParent)
{
    if (!pParent)
        return QString();
    // The id is that of the top-level window, not of the widget passed in. The cast makes the
    // argument match %llx whatever the width of WId, and # adds the prefix: id 0x3a00007 gives
    // "hwnd=0x3a00007".
    return QString::asprintf("hwnd=%#llx", static_cast<unsigned long long>(pParent->window()->winId()));
}

QString extPackTr(const char *pszText)
{
    // The context is the page's class name, so free functions and the page's own tr() share one
    // set of translations; the title "Extensions" is looked up both ways.
    return QCoreApplication::translate("UIGlobalSettingsExtension", pszText);
}

} // namespace

QString extPackStartFolder(const QString &strHome)
{
    // The first existing directory wins, in this order. With home "/home/me" and only a "Download"
    // directory in it, the result is "/home/me/Download"; a plain file called "Downloads" does not
    // count, because isDir() is asked.
    for (const char *pszSub : {"/Downloads", "/Download"})
        if (QFileInfo(strHome + QLatin1String(pszSub)).isDir())
            return strHome + QLatin1String(pszSub);
    return strHome;
}

UIGlobalSettingsExtension::UIGlobalSettingsExtension()
{
    setObjectName(QStringLiteral("UIGlobalSettingsExtension"));
    auto *pGrid = new QGridLayout(this);
    pGrid->setContentsMargins(0, 0, 0, 0);
    m_pLanguageLabel = new QLabel(this);
    m_pLanguageLabel->setObjectName(QStringLiteral("m_pLanguageLabel"));
    pGrid->addWidget(m_pLanguageLabel, 0, 0, 1, 2);
    // The fixed spacer in column 0 indents the list by 20 pixels under its label, which spans both
    // columns.
    pGrid->addItem(new QSpacerItem(20, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 0);
    auto *pLayout1 = new QHBoxLayout;
    pLayout1->setObjectName(QStringLiteral("m_pLayout1"));
    pLayout1->setSpacing(3);
    m_pPackagesTree = new QTreeWidget(this);
    m_pPackagesTree->setObjectName(QStringLiteral("m_pPackagesTree"));
    m_pPackagesTree->setColumnCount(3);
    m_pPackagesTree->setRootIsDecorated(false);
    m_pPackagesTree->setMinimumHeight(150);
    pLayout1->addWidget(m_pPackagesTree);
    m_pPackagesToolbar = new UIToolBar(this);
    m_pPackagesToolbar->setObjectName(QStringLiteral("m_pPackagesToolbar"));
    m_pPackagesToolbar->setOrientation(Qt::Vertical);
    pLayout1->addWidget(m_pPackagesToolbar);
    pGrid->addLayout(pLayout1, 1, 1);
    m_pLanguageLabel->setBuddy(m_pPackagesTree);

    QHeaderView *pHeader = m_pPackagesTree->header();
    // Switched off so that the name column, set to Stretch below, takes the spare width while the
    // icon and version columns stay as narrow as their contents.
    pHeader->setStretchLastSection(false);
    pHeader->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    pHeader->setSectionResizeMode(1, QHeaderView::Stretch);
    pHeader->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    m_pPackagesTree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pPackagesToolbar->setUsesTextLabel(false);
    m_pPackagesToolbar->setIconSize(QSize(16, 16));

    connect(m_pPackagesTree, &QTreeWidget::currentItemChanged, this,
            &UIGlobalSettingsExtension::sltHandleCurrentItemChange);
    connect(m_pPackagesTree, &QTreeWidget::customContextMenuRequested, this,
            &UIGlobalSettingsExtension::sltShowContextMenu);
    // Both actions are created without text; retranslateUi() fills it in. That is why the
    // constructor calls it last, when every widget and action it touches exists.
    m_pInstallAction = m_pPackagesToolbar->addAction(
        UIIconPool::iconSet(QStringLiteral(":/extension_pack_install_16px.png"),
                            QStringLiteral(":/extension_pack_install_disabled_16px.png")),
        QString(), this, &UIGlobalSettingsExtension::sltInstallPackage);
    m_pInstallAction->setObjectName(QStringLiteral("installAction"));
    m_pRemoveAction = m_pPackagesToolbar->addAction(
        UIIconPool::iconSet(QStringLiteral(":/extension_pack_uninstall_16px.png"),
                            QStringLiteral(":/extension_pack_uninstall_disabled_16px.png")),
        QString(), this, &UIGlobalSettingsExtension::sltRemovePackage);
    m_pRemoveAction->setObjectName(QStringLiteral("removeAction"));
    // Nothing is listed yet, so there is nothing to remove. From here on
    // sltHandleCurrentItemChange() decides the state.
    m_pRemoveAction->setEnabled(false);

    retranslateUi();
}

void UIGlobalSettingsExtension::retranslateUi()
{
    m_pLanguageLabel->setText(tr("&Extension Packages:"));
    m_pPackagesTree->setHeaderLabels({tr("Active"), tr("Name"), tr("Version")});
    m_pPackagesTree->setWhatsThis(tr("Lists all installed packages."));
    m_pInstallAction->setText(tr("Add package"));
    m_pRemoveAction->setText(tr("Remove package"));
}

void UIGlobalSettingsExtension::loadToCache(QVariant &data)
{
    // Unpacking comes first because the members it fills belong to this load; the packs themselves
    // come from the extension pack manager, not from the carried data. Records are appended
    // without clearing m_cache, so the page counts on being loaded once.
    unpackFromVariant(data);
    const CExtPackManager manager = QuilGlobal::instance().quillstone().GetExtensionPackManager();
    for (const CExtPack &pack : manager.GetInstalledExtPacks())
        m_cache << extPackRecord(pack);
    packToVariant(data);
}

void UIGlobalSettingsExtension::fetchFromCache()
{
    for (const UIGlobalExtensionPackRecord &record : m_cache)
        addItem(record);
    // With no packs topLevelItem(0) is null and the tree has no current item. The slot is then
    // called directly, because a current item that does not change emits no signal and the Remove
    // action must still match the list.
    m_pPackagesTree->setCurrentItem(m_pPackagesTree->topLevelItem(0));
    sltHandleCurrentItemChange(m_pPackagesTree->currentItem());
}

void UIGlobalSettingsExtension::saveFromCache(QVariant &data)
{
    /* Packs are installed and removed at once; nothing is left to write. */
    unpackFromVariant(data);
    packToVariant(data);
}

void UIGlobalSettingsExtension::chainTabOrderAfter(QWidget *pWidget)
{
    setTabOrder(pWidget, m_pPackagesTree);
}

QTreeWidgetItem *UIGlobalSettingsExtension::addItem(const UIGlobalExtensionPackRecord &record)
{
    return new UIExtensionPackageItem(m_pPackagesTree, record);
}

void UIGlobalSettingsExtension::sltHandleCurrentItemChange(QTreeWidgetItem *pCurrentItem)
{
    m_pRemoveAction->setEnabled(pCurrentItem != nullptr);
}

void UIGlobalSettingsExtension::sltShowContextMenu(const QPoint &pos)
{
    QMenu menu;
    menu.addAction(m_pInstallAction);
    if (m_pPackagesTree->itemAt(pos))
        menu.addAction(m_pRemoveAction);
    // The position arrives in viewport coordinates, so it is mapped through the viewport; mapping
    // through the tree itself would shift the menu by the header's height. The menu does not own
    // the two actions, so they outlive this local object.
    menu.exec(m_pPackagesTree->viewport()->mapToGlobal(pos));
}

void UIGlobalSettingsExtension::installPackage(const QString &strFilePath, QWidget *pParent, QString *pStrName)
{
    /* The server opens and checks the file; nothing of it runs here. */
    const CExtPackManager manager = QuilGlobal::instance().quillstone().GetExtensionPackManager();
    // Two checks follow because two things can go wrong: the call itself may fail, which the
    // manager reports, or the file may open but hold an unusable pack, which the file object
    // reports. Neither return touches *pStrName.
    const CExtPackFile file = manager.OpenExtPackFile(strFilePath);
    if (!manager.succeeded())
    {
        msgCenter().cannotOpenExtPack(strFilePath, manager, pParent);
        return;
    }
    if (!file.GetUsable())
    {
        msgCenter().badExtPackFile(strFilePath, file, pParent);
        return;
    }

    const QString strName = file.GetName();
    const QString strDescription = file.GetDescription();
    const QString strNewVersion = QStringLiteral("%1r%2").arg(file.GetVersion()).arg(file.GetRevision());

    const CExtPack existing = manager.Find(strName);
    // A pack counts as installed only if Find() returned an object and did not fail. The flag
    // picks the question to ask and is also handed to Install(), so a replacement happens only
    // after the user has agreed to that very question.
    const bool fReplace = existing.hasInterface() && manager.succeeded();
    const bool fAgreed =
        fReplace ? msgCenter().confirmReplacePackage(
                       strName, strNewVersion, QStringLiteral("%1r%2").arg(existing.GetVersion()).arg(existing.GetRevision()),
                       strDescription, pParent)
                 : msgCenter().confirmInstallingPackage(strName, strNewVersion, strDescription, pParent);
    if (!fAgreed)
        return;

    // The licence comes after the general question and before the install. Closing the viewer in
    // any way other than accepting ends the sequence with nothing installed and the name not
    // reported.
    if (file.GetShowLicense())
    {
        const QString strLicense = file.GetLicense();
        QuilLicenseViewer viewer(pParent);
        if (viewer.showLicenseFromString(strLicense) != QDialog::Accepted)
            return;
    }

    // Three outcomes follow: the call failed at once, it succeeded without a progress object and
    // so is already done, or it runs on and has to be waited for before its result can be read.
    CProgress progress = file.Install(fReplace, extPackDisplayInfo(pParent));
    if (!file.succeeded())
        msgCenter().cannotInstallExtPack(strFilePath, file, progress, pParent);
    else if (!progress.hasInterface())
        msgCenter().notifyAboutExtPackInstalled(strName, pParent);
    else
    {
        msgCenter().showModalProgressDialog(progress, extPackTr("Extensions"), QString(), nullptr, false, 2000);
        // A cancelled install is reported neither as a failure nor as a success, since the user
        // knows about it.
        const bool fCanceled = progress.GetCanceled() != 0;
        if (!fCanceled)
        {
            // succeeded() tells whether the last call on the progress object worked,
            // GetResultCode() how the install itself ended. Both must be good before success is
            // announced.
            if (!progress.succeeded() || progress.GetResultCode() != 0)
                msgCenter().cannotInstallExtPack(strFilePath, file, progress, pParent);
            else
                msgCenter().notifyAboutExtPackInstalled(strName, pParent);
        }
    }
    // Reached once an install was attempted, also when it failed or was cancelled. A name left
    // empty therefore tells the caller that the sequence stopped earlier and the installed packs
    // were not touched.
    if (pStrName)
        *pStrName = strName;
}

void UIGlobalSettingsExtension::sltInstallPackage()
{
    QStringList patterns;
    for (const QString &strExtension : gExtPackFileExtensions())
        patterns << QStringLiteral("*.%1").arg(strExtension);
    const QStringList files = QIFileDialog::getOpenFileNames(
        extPackStartFolder(QDir::homePath()), tr("Extension package files (%1)").arg(patterns.join(QLatin1Char(' '))),
        this, tr("Select an extension package file"), nullptr, true, true);
    // value(0) gives an empty string for an empty list, so a dismissed chooser ends here instead
    // of indexing out of range.
    const QString strPath = files.value(0);
    if (strPath.isEmpty())
        return;

    QString strName;
    installPackage(strPath, this, &strName);
    if (strName.isEmpty())
        return;

    /* Whatever the outcome, the pack's row shows what the manager has now. */
    for (int i = 0; i < m_cache.size(); ++i)
        if (m_cache.at(i).name.compare(strName, Qt::CaseInsensitive) == 0)
        {
            m_cache.removeAt(i);
            break;
        }
    for (int i = 0; i < m_pPackagesTree->topLevelItemCount(); ++i)
    {
        // The cast relies on addItem() being the one place that creates rows of this tree.
        auto *pItem = static_cast<UIExtensionPackageItem *>(m_pPackagesTree->topLevelItem(i));
        if (pItem->name().compare(strName, Qt::CaseInsensitive) == 0)
        {
            // Deleting an item also takes it out of its tree, which shifts the later indexes, so
            // the loop must stop here.
            delete pItem;
            break;
        }
    }
    const CExtPackManager manager = QuilGlobal::instance().quillstone().GetExtensionPackManager();
    const CExtPack pack = manager.Find(strName);
    // If the manager does not know the pack, for example after a failed first install, the old row
    // stays removed and no new one is added.
    if (!pack.hasInterface() || !manager.succeeded())
        return;
    m_cache << extPackRecord(pack);
    // The row is appended at the end and made current; sorting by name then moves it to its place,
    // and it remains the current one.
    m_pPackagesTree->setCurrentItem(addItem(m_cache.last()));
    m_pPackagesTree->sortByColumn(1, Qt::AscendingOrder);
}

void UIGlobalSettingsExtension::sltRemovePackage()
{
    QTreeWidgetItem *pCurrent = m_pPackagesTree->currentItem();
    // The type check guards the cast below, which would be invalid for any other kind of item.
    if (!pCurrent || pCurrent->type() != g_iExtPackItemType)
        return;
    const QString strName = static_cast<UIExtensionPackageItem *>(pCurrent)->name();
    if (!msgCenter().confirmRemovingPackage(strName, this))
        return;

    const CExtPackManager manager = QuilGlobal::instance().quillstone().GetExtensionPackManager();
    CProgress progress = manager.Uninstall(strName, false, extPackDisplayInfo(this));
    // This covers a removal that could not be started; the check after the progress dialog covers
    // one that started and then failed. Either way the row and the cache entry are kept, because
    // the pack is still taken to be installed.
    if (!manager.succeeded())
    {
        msgCenter().cannotUninstallExtPack(strName, manager, progress, this);
        return;
    }
    if (progress.hasInterface())
    {
        msgCenter().showModalProgressDialog(progress, tr("Extensions"), QString(), nullptr, false, 2000);
        if (!progress.succeeded() || progress.GetResultCode() != 0)
        {
            msgCenter().cannotUninstallExtPack(strName, manager, progress, this);
            return;
        }
    }
    // The cache entry goes together with the row, so that m_cache and the list keep describing the
    // same packs.
    for (int i = 0; i < m_cache.size(); ++i)
        if (m_cache.at(i).name.compare(strName, Qt::CaseInsensitive) == 0)
        {
            m_cache.removeAt(i);
            break;
        }
    delete pCurrent;
}
