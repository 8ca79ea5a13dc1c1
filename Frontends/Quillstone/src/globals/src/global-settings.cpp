// The global settings: the key table, loading, saving and applying one value.
#include <globals/QuilGlobalSettings.h>

#include <globals/UIHotKeyCombination.h>
#include <globals/extra-data-keys.h>
#include <globals/static-data.h>

#include <QMetaProperty>
#include <QRegExp>
#include <QStringList>
#include <QVariant>

namespace {

struct SettingsRow
{
    const char *pszKey;
    const char *pszProperty;
    const char *pszRegExp;
    bool fCanDelete;
};

/** The keys in the order they are loaded and saved; presentation mode is never stored. */
const SettingsRow g_aRows[] = {
    {QuilDefs::GUI_HostKeyCombination, "hostCombo", "0|\\d*[1-9]\\d*(,\\d*[1-9]\\d*)?(,\\d*[1-9]\\d*)?", true},
    {QuilDefs::GUI_AutoCapture, "autoCapture", "true|false", true},
    {QuilDefs::GUI_Customizations, "guiFeatures", "\\S+", true},
    {QuilDefs::GUI_LanguageId, "languageId", gLanguageIdPattern, true},
    {QuilDefs::GUI_MaxGuestResolution, "maxGuestRes", "\\d*[1-9]\\d*,\\d*[1-9]\\d*|any|auto", true},
    {QuilDefs::GUI_RemapScancodes, "remapScancodes", "(\\d+=\\d+,)*\\d+=\\d+", true},
    {QuilDefs::GUI_ProxySettings, "proxySettings", "[\\s\\S]*", true},
    {QuilDefs::GUI_TrayIconEnabled, "trayIconEnabled", "true|false", true},
    {QuilDefs::GUI_HostScreenSaverDisabled, "hostScreenSaverDisabled", "true|false", true},
};

int rowOfKey(const QString &strKey)
{
    for (int i = 0; i < int(std::size(g_aRows)); ++i)
        if (strKey == QLatin1String(g_aRows[i].pszKey))
            return i;
    return -1;
}

} // namespace

bool QuilGlobalSettingsData::operator==(const QuilGlobalSettingsData &other) const
{
    return hostCombo == other.hostCombo && autoCapture == other.autoCapture && guiFeatures == other.guiFeatures
        && languageId == other.languageId && maxGuestRes == other.maxGuestRes
        && remapScancodes == other.remapScancodes && proxySettings == other.proxySettings
        && trayIconEnabled == other.trayIconEnabled && presentationModeEnabled == other.presentationModeEnabled
        && hostScreenSaverDisabled == other.hostScreenSaverDisabled;
}

QuilGlobalSettings::QuilGlobalSettings(bool fNull)
    : CIShared<QuilGlobalSettingsData>(fNull)
{
}

QuilGlobalSettings::QuilGlobalSettings(const QuilGlobalSettings &other)
    : QObject(), CIShared<QuilGlobalSettingsData>(other)
{
}

QuilGlobalSettings &QuilGlobalSettings::operator=(const QuilGlobalSettings &other)
{
    CIShared<QuilGlobalSettingsData>::operator=(other);
    return *this;
}

void QuilGlobalSettings::setHostCombo(const QString &strHostCombo)
{
    if (!UIHotKeyCombination::isValidKeyCombo(strHostCombo))
    {
        m_strErrorText = tr("'%1' is an invalid host-combination code-sequence.").arg(strHostCombo);
        return;
    }
    mutableData()->hostCombo = strHostCombo;
    m_strErrorText = QString();
}

void QuilGlobalSettings::applyRow(int iRow, const QString &strValue)
{
    const SettingsRow &row = g_aRows[iRow];
    if (!strValue.isEmpty())
    {
        QRegExp const regExp(QLatin1String(row.pszRegExp));
        if (!regExp.exactMatch(strValue))
        {
            m_strErrorText = tr("The value '%1' of the key '%2' doesn't match the regexp constraint '%3'.")
                                 .arg(strValue, QLatin1String(row.pszKey), QLatin1String(row.pszRegExp));
            return;
        }
    }
    else if (!row.fCanDelete)
    {
        m_strErrorText = tr("Cannot delete the key '%1'.").arg(QLatin1String(row.pszKey));
        return;
    }

    QVariant const current = property(row.pszProperty);
    if (!current.isValid() || !current.canConvert<QString>() || current.toString() == strValue)
        return;
    bool const fWritten = setProperty(row.pszProperty, QVariant(strValue));
    if (fWritten && m_strErrorText.isNull())
        emit propertyChanged(row.pszKey, row.pszProperty);
}

void QuilGlobalSettings::load(CQuillstone &root)
{
    for (int i = 0; i < int(std::size(g_aRows)); ++i)
    {
        QString strValue = root.GetExtraData(QLatin1String(g_aRows[i].pszKey));
        if (!root.succeeded())
            return;
        if (strValue.isEmpty() && i == 0)
            strValue = root.GetExtraData(QLatin1String(QuilDefs::GUI_HostKey));
        if (strValue.isEmpty())
            continue;
        applyRow(i, strValue);
        if (!m_strErrorText.isEmpty())
            return;
    }
}

void QuilGlobalSettings::save(CQuillstone &root) const
{
    for (const SettingsRow &row : g_aRows)
    {
        root.SetExtraData(QLatin1String(row.pszKey), property(row.pszProperty).toString());
        if (!root.succeeded())
            return;
    }
}

QString QuilGlobalSettings::valueOfKey(const QString &strKey) const
{
    int const iRow = rowOfKey(strKey);
    if (iRow < 0)
        return QString();
    QVariant const value = property(g_aRows[iRow].pszProperty);
    return value.isValid() && value.canConvert<QString>() ? value.toString() : QString();
}

bool QuilGlobalSettings::setValueOfKey(const QString &strKey, const QString &strValue)
{
    int const iRow = rowOfKey(strKey);
    if (iRow < 0)
        return false;
    applyRow(iRow, strValue);
    return true;
}

bool QuilGlobalSettings::hasGuiFeature(const char *pszFeature) const
{
    return guiFeatures().split(',', Qt::KeepEmptyParts).contains(QLatin1String(pszFeature));
}
