// The GUI's preferences that apply to every machine, kept as global extra data of the root
// object. Values arriving through a key are checked against the key's expression before they
// are taken; a change applied through a key is announced with propertyChanged.
#pragma once

#include <globals/CIShared.h>

#include "QuilGuiWrappers.h"

#include <QObject>
#include <QString>

class QuilGlobalSettingsData
{
public:
    virtual ~QuilGlobalSettingsData() = default;
    bool operator==(const QuilGlobalSettingsData &other) const;

    QString hostCombo = QStringLiteral("163");
    bool autoCapture = true;
    QString guiFeatures;
    QString languageId;
    QString maxGuestRes = QStringLiteral("auto");
    QString remapScancodes;
    QString proxySettings;
    bool trayIconEnabled = false;
    bool presentationModeEnabled = false;
    bool hostScreenSaverDisabled = false;
};

class QuilGlobalSettings : public QObject, public CIShared<QuilGlobalSettingsData>
{
    Q_OBJECT
    Q_PROPERTY(QString hostCombo READ hostCombo WRITE setHostCombo)
    Q_PROPERTY(bool autoCapture READ autoCapture WRITE setAutoCapture)
    Q_PROPERTY(QString guiFeatures READ guiFeatures WRITE setGuiFeatures)
    Q_PROPERTY(QString languageId READ languageId WRITE setLanguageId)
    Q_PROPERTY(QString maxGuestRes READ maxGuestRes WRITE setMaxGuestRes)
    Q_PROPERTY(QString remapScancodes READ remapScancodes WRITE setRemapScancodes)
    Q_PROPERTY(QString proxySettings READ proxySettings WRITE setProxySettings)
    Q_PROPERTY(bool trayIconEnabled READ trayIconEnabled WRITE setTrayIconEnabled)
    Q_PROPERTY(bool presentationModeEnabled READ presentationModeEnabled WRITE setPresentationModeEnabled)
    Q_PROPERTY(bool hostScreenSaverDisabled READ hostScreenSaverDisabled WRITE setHostScreenSaverDisabled)

public:
    explicit QuilGlobalSettings(bool fNull = true);
    QuilGlobalSettings(const QuilGlobalSettings &other);
    /** Shares the other's block; the error text stays. */
    QuilGlobalSettings &operator=(const QuilGlobalSettings &other);
    ~QuilGlobalSettings() override = default;

    /** Fills the object from the root's extra data; check the root and errorText afterwards. */
    void load(CQuillstone &root);
    /** Writes every key; check the root afterwards. */
    void save(CQuillstone &root) const;
    /** The value behind a key as text; null for a key not in the table. */
    QString valueOfKey(const QString &strKey) const;
    /** Applies one value as loading does; false for a key not in the table. */
    bool setValueOfKey(const QString &strKey, const QString &strValue);
    bool hasGuiFeature(const char *pszFeature) const;
    QString errorText() const { return m_strErrorText; }

    QString hostCombo() const { return data()->hostCombo; }
    void setHostCombo(const QString &strHostCombo);
    bool autoCapture() const { return data()->autoCapture; }
    void setAutoCapture(bool f) { mutableData()->autoCapture = f; }
    QString guiFeatures() const { return data()->guiFeatures; }
    void setGuiFeatures(const QString &str) { mutableData()->guiFeatures = str; }
    QString languageId() const { return data()->languageId; }
    void setLanguageId(const QString &str) { mutableData()->languageId = str; }
    QString maxGuestRes() const { return data()->maxGuestRes; }
    void setMaxGuestRes(const QString &str) { mutableData()->maxGuestRes = str; }
    QString remapScancodes() const { return data()->remapScancodes; }
    void setRemapScancodes(const QString &str) { mutableData()->remapScancodes = str; }
    QString proxySettings() const { return data()->proxySettings; }
    void setProxySettings(const QString &str) { mutableData()->proxySettings = str; }
    bool trayIconEnabled() const { return data()->trayIconEnabled; }
    void setTrayIconEnabled(bool f) { mutableData()->trayIconEnabled = f; }
    bool presentationModeEnabled() const { return data()->presentationModeEnabled; }
    void setPresentationModeEnabled(bool f) { mutableData()->presentationModeEnabled = f; }
    bool hostScreenSaverDisabled() const { return data()->hostScreenSaverDisabled; }
    void setHostScreenSaverDisabled(bool f) { mutableData()->hostScreenSaverDisabled = f; }

signals:
    void propertyChanged(const char *publicName, const char *name);

private:
    void applyRow(int iRow, const QString &strValue);

    QString m_strErrorText;
};
