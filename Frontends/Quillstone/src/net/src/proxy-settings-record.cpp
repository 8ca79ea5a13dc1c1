// The stored proxy settings: the six-field text and its protected password.
#include <net/UIProxySettingsRecord.h>
#include <net/data-protection.h>

#include <QStringList>

UIProxySettingsRecord::UIProxySettingsRecord(const QString &strSettings)
{
    if (strSettings.isEmpty())
        return;
    const QStringList fields = strSettings.split(QLatin1Char(','), Qt::KeepEmptyParts);
    m_fProxyEnabled = fields.value(0) == QLatin1String("proxyEnabled");
    m_strHost = fields.value(1);
    m_strPort = fields.value(2);
    m_fAuthEnabled = fields.value(3) == QLatin1String("authEnabled");
    m_strUser = fields.value(4);
    m_strPasswordField = fields.value(5);
    /* A protected field that does not unprotect (a refused key, a damaged text) gives no password:
       its cipher text is nobody's password. Any other field is one written in the clear by older
       settings. */
    if (m_strPasswordField.startsWith(QLatin1String(g_szProtectedPrefix)))
    {
        if (!unprotectString(m_strPasswordField, m_strPassword, &m_strPasswordError))
        {
            m_strPassword.clear();
            m_fPasswordRefused = true;
        }
    }
    else
    {
        m_strPassword = m_strPasswordField;
        m_fPasswordWasClear = !m_strPasswordField.isEmpty();
    }
    m_strPasswordRead = m_strPassword;
}

bool UIProxySettingsRecord::toSettingsText(QString &strText, QString *pstrError) const
{
    /* An unchanged password keeps its protected field, also one whose key is refused now. */
    const bool fKeepField = m_strPassword == m_strPasswordRead && (!m_strPassword.isEmpty() || m_fPasswordRefused)
                         && m_strPasswordField.startsWith(QLatin1String(g_szProtectedPrefix));
    if (!m_fProxyEnabled && m_strHost.isEmpty() && m_strPort.isEmpty() && !m_fAuthEnabled && m_strUser.isEmpty()
        && m_strPassword.isEmpty() && !fKeepField)
    {
        strText = QString();
        return true;
    }
    QString strPasswordField;
    if (fKeepField)
        strPasswordField = m_strPasswordField;
    else if (!m_strPassword.isEmpty() && !protectString(m_strPassword, strPasswordField, pstrError))
        return false;
    strText = QStringList{m_fProxyEnabled ? QStringLiteral("proxyEnabled") : QStringLiteral("proxyDisabled"), m_strHost,
                          m_strPort, m_fAuthEnabled ? QStringLiteral("authEnabled") : QStringLiteral("authDisabled"),
                          m_strUser, strPasswordField}
                  .join(QLatin1Char(','));
    return true;
}
