// UIProxySettingsRecord: the proxy settings as the GUI keeps them in one text ("GUI/ProxySettings"):
// "proxyEnabled" or "proxyDisabled", host, port, "authEnabled" or "authDisabled", user and the
// protected password, joined with ",". This is the one reader of that text: it hands out the
// password in the clear, and the text it makes never holds it so.
#pragma once

#include <QString>

class UIProxySettingsRecord
{
public:
    UIProxySettingsRecord() = default;
    /** Reads the text as far as it goes; missing or unknown fields keep their defaults. */
    explicit UIProxySettingsRecord(const QString &strSettings);

    bool proxyEnabled() const { return m_fProxyEnabled; }
    QString proxyHost() const { return m_strHost; }
    QString proxyPort() const { return m_strPort; }
    bool authEnabled() const { return m_fAuthEnabled; }
    QString authUser() const { return m_strUser; }
    QString authPassword() const { return m_strPassword; }
    /** The password field was not a protected one (older settings): it is taken as it stands. */
    bool passwordWasClear() const { return m_fPasswordWasClear; }
    /**
     * The password field is a protected one that did not unprotect (a refused key, a changed
     * text): authPassword() is empty and the reason is passwordError(). Saved unchanged, the
     * field stays as it was.
     */
    bool passwordRefused() const { return m_fPasswordRefused; }
    QString passwordError() const { return m_strPasswordError; }

    void setProxyEnabled(bool f) { m_fProxyEnabled = f; }
    void setProxyHost(const QString &str) { m_strHost = str; }
    void setProxyPort(const QString &str) { m_strPort = str; }
    void setAuthEnabled(bool f) { m_fAuthEnabled = f; }
    void setAuthUser(const QString &str) { m_strUser = str; }
    void setAuthPassword(const QString &str) { m_strPassword = str; }

    /**
     * The settings text: null when every field is off or empty, else six fields with the password
     * protected. A password unchanged since it was read keeps its protected field as it was (so
     * an untouched text stays the same). False when the password cannot be protected (reason in
     * *pstrError).
     */
    bool toSettingsText(QString &strText, QString *pstrError = nullptr) const;

private:
    bool m_fProxyEnabled = false;
    QString m_strHost;
    QString m_strPort;
    bool m_fAuthEnabled = false;
    QString m_strUser;
    QString m_strPassword;
    bool m_fPasswordWasClear = false;
    bool m_fPasswordRefused = false;
    QString m_strPasswordError;
    /* The sixth field as read, and the password it gave. */
    QString m_strPasswordField;
    QString m_strPasswordRead;
};
