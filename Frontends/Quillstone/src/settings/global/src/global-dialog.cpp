// The global preferences dialog and its place in the manager.
#include <settings/global/UISettingsDialogGlobal.h>
#include <settings/global/UIGlobalSettingsExtension.h>
#include <settings/global/UIGlobalSettingsGeneral.h>
#include <settings/global/UIGlobalSettingsInput.h>
#include <settings/global/UIGlobalSettingsLanguage.h>
#include <settings/global/UIGlobalSettingsNetwork.h>
#include <settings/global/UIGlobalSettingsProxy.h>
#include <settings/global/UIGlobalSettingsUpdate.h>

#include <settings/QuilSettingsSelector.h>
#include <settings/UISettingsData.h>
#include <settings/UISettingsPage.h>
#include <settings/UISettingsSerializer.h>

#include <globals/QuilGlobal.h>

#include <manager/UIManagerDialogs.h>

#include <messages/QuilProblemReporter.h>

#include <QIcon>

namespace {

struct GlobalPageEntry
{
    // One of GlobalSettingsPageId; it ties together the table entry, the page made for it and its
    // category in the selector.
    int iId;
    const char *pszLink;
    const char *pszIcon; ///< the part of the icons' names before "_32px" and "_16px"
    const char *pszText; ///< the category text, translated in the dialog's context
};

// The order here is the order in which the pages are registered. QT_TRANSLATE_NOOP only marks a
// text for the translation tools and leaves the literal as it is; the lookup happens in
// retranslateUi(), so the names can follow a language change.
const GlobalPageEntry g_aGlobalPages[] = {
    {GlobalSettingsPageId_General, "#general", "machine", QT_TRANSLATE_NOOP("UISettingsDialogGlobal", "General")},
    {GlobalSettingsPageId_Input, "#input", "hostkey", QT_TRANSLATE_NOOP("UISettingsDialogGlobal", "Input")},
    {GlobalSettingsPageId_Update, "#update", "refresh", QT_TRANSLATE_NOOP("UISettingsDialogGlobal", "Update")},
    {GlobalSettingsPageId_Language, "#language", "site", QT_TRANSLATE_NOOP("UISettingsDialogGlobal", "Language")},
    {GlobalSettingsPageId_Network, "#network", "nw", QT_TRANSLATE_NOOP("UISettingsDialogGlobal", "Network")},
    {GlobalSettingsPageId_Extension, "#extension", "extension_pack",
     QT_TRANSLATE_NOOP("UISettingsDialogGlobal", "Extensions")},
    {GlobalSettingsPageId_Proxy, "#proxy", "proxy", QT_TRANSLATE_NOOP("UISettingsDialogGlobal", "Proxy")},
};

UISettingsPage *makeGlobalPage(int iId)
{
    switch (iId)
    {
        case GlobalSettingsPageId_General: return new UIGlobalSettingsGeneral;
        case GlobalSettingsPageId_Input: return new UIGlobalSettingsInput;
        case GlobalSettingsPageId_Update: return new UIGlobalSettingsUpdate;
        case GlobalSettingsPageId_Language: return new UIGlobalSettingsLanguage;
        case GlobalSettingsPageId_Network: return new UIGlobalSettingsNetwork;
        case GlobalSettingsPageId_Extension: return new UIGlobalSettingsExtension;
        case GlobalSettingsPageId_Proxy: return new UIGlobalSettingsProxy;
        // The constructor uses the result without a null check, so every entry of g_aGlobalPages
        // that pageAvailable() admits needs a case above.
        default: return nullptr;
    }
}

/** The carrier of one load or save: the system properties and a copy of the live GUI settings. */
UISettingsDataGlobal globalCarrier()
{
    QuilGlobal &global = QuilGlobal::instance();
    // The GUI settings are copied, so pages can change the carried ones while the live ones stay
    // as they are until savePages() applies the result.
    return UISettingsDataGlobal(global.quillstone().GetSystemProperties(), global.guiSettings());
}

} // namespace

UISettingsDialogGlobal::UISettingsDialogGlobal(QWidget *pParent) : UISettingsDialog(pParent)
{
    setWindowIcon(QIcon(QStringLiteral(":/global_settings_16px.png")));
    setDialogType(SettingsDialogType_Offline);
    for (const GlobalPageEntry &entry : g_aGlobalPages)
    {
        if (!pageAvailable(entry.iId))
            continue;
        UISettingsPage *pPage = makeGlobalPage(entry.iId);
        const QString strIcon = QLatin1String(entry.pszIcon);
        // The four icon names derive from one stem: "machine" gives ":/machine_32px.png",
        // ":/machine_disabled_32px.png" and the same pair with 16px.
        registerPage(QStringLiteral(":/%1_32px.png").arg(strIcon), QStringLiteral(":/%1_disabled_32px.png").arg(strIcon),
                     QStringLiteral(":/%1_16px.png").arg(strIcon), QStringLiteral(":/%1_disabled_16px.png").arg(strIcon),
                     entry.iId, QLatin1String(entry.pszLink), pPage, -1);
        pPage->setDialogType(SettingsDialogType_Offline);
        pPage->setPageId(entry.iId);
    }
    // Runs after the loop because it sets the text of categories that must already be registered.
    // The selection follows, and loadPages() later waits for whichever page is current.
    retranslateUi();
    m_pCategorySelector->selectCategoryById(GlobalSettingsPageId_General);
}

bool UISettingsDialogGlobal::pageAvailable(int iId)
{
    // Asked both when registering pages and when setting their texts, so no text is ever set for a
    // category that was not registered.
    return iId != GlobalSettingsPageId_USB;
}

void UISettingsDialogGlobal::retranslateUi()
{
    UISettingsDialog::retranslateUi();
    setWindowTitle(dialogTitle());
    for (const GlobalPageEntry &entry : g_aGlobalPages)
        if (pageAvailable(entry.iId))
            m_pCategorySelector->setCategoryText(entry.iId, tr(entry.pszText));
    m_pCategorySelector->polishSelector();
}

QString UISettingsDialogGlobal::dialogTitle() const
{
    return tr("Quillstone - %1").arg(settingsTitleSuffix());
}

void UISettingsDialogGlobal::loadPages()
{
    UISettingsDialog::loadPages();
    const UISettingsDataGlobal carried = globalCarrier();
    auto *pSerializer = new UISettingsSerializer(this, QVariant::fromValue(carried), UISettingsSerializer::Load);
    // Connected before the start, so the signal cannot be missed. The dialog is marked loaded when
    // the serializer object is destroyed, not when this function returns.
    connect(pSerializer, &QObject::destroyed, this, &UISettingsDialogGlobal::sltMarkLoaded);
    pSerializer->adoptPages(m_pCategorySelector->categoryPages());
    pSerializer->start();
    // Waits for the visible page only, so the dialog can appear without waiting for the slower
    // ones; the remaining pages may still be loading at this point.
    pSerializer->waitForPage(m_pCategorySelector->currentCategoryId());
}

void UISettingsDialogGlobal::savePages()
{
    UISettingsDialog::savePages();
    // Kept as the state before the save; the GUI settings that come back are compared with it
    // below.
    const UISettingsDataGlobal start = globalCarrier();
    auto *pSerializer = new UISettingsSerializer(this, QVariant::fromValue(start), UISettingsSerializer::Save);
    connect(pSerializer, &QObject::destroyed, this, &UISettingsDialogGlobal::sltMarkSaved);
    const QList<UISettingsPage *> pages = m_pCategorySelector->categoryPages();
    pSerializer->adoptPages(pages);
    pSerializer->start();
    // Unlike the load, this waits for every page, because the carrier read next is complete only
    // when the last page has put its part into it.
    pSerializer->waitForAllPages();
    const UISettingsDataGlobal saved = pSerializer->carrier().value<UISettingsDataGlobal>();

    /* Every failed call of the save counts, not only the wrapper's last one, and so does a page
     * that could not store its part (the proxy password when it cannot be protected). */
    bool fFailed = !saved.systemProperties.hasInterface() || !saved.failure.isNull()
                || FAILED(saved.systemProperties.lastResult());
    // A page can fail without any failed system-property call, so each one is asked as well. Once
    // fFailed is set the remaining pages are not queried.
    for (UISettingsPage *pPage : pages)
        fFailed = fFailed || pPage->isFailed();
    if (fFailed)
        msgCenter().cannotSetGlobalProperties(saved.failure.reportOn(saved.systemProperties));
    else if (!(saved.guiSettings == start.guiSettings))
    {
        QuilGlobalSettings settings = saved.guiSettings;
        QuilGlobal::instance().applySettings(settings);
    }
}

void installGlobalSettingsDialog()
{
    // Neither function captures anything, so both stay valid for as long as the manager keeps
    // them.
    managerDialogs().globalSettings = [](QWidget *pParent) {
        /* The dialog's opener deletes it, also when its event loop outlives the parent. */
        auto *pDialog = new UISettingsDialogGlobal(pParent);
        pDialog->execute();
        delete pDialog;
    };
    /* A pack file dropped on the manager goes through the same checked sequence as the page's. */
    managerDialogs().installExtPack = [](QWidget *pParent, const QString &strFile) {
        // The pack's name is not asked for here, since there is no list to refresh as there is in
        // sltInstallPackage().
        UIGlobalSettingsExtension::installPackage(strFile, pParent);
    };
}
