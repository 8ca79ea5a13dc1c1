/*
 * Chooses the server address and prepares a QIHttp for it: serverAddress() lets an environment
 * variable replace the built-in address, setHostOf() takes host, mode and port from the URL, and
 * setProxyOf() applies the stored proxy settings.
 */
#include <net/server-address.h>

#include <net/QIHttp.h>
#include <net/UIProxySettingsRecord.h>

#include <globals/QuilGlobal.h>
#include <messages/QuilProblemReporter.h>

#include <QUrl>

#include <atomic>

namespace quilnet {

QString serverAddress(const char *pszEnvName, const QString &strBuiltIn)
{
    const QString strValue = qEnvironmentVariable(pszEnvName);
    return strValue.isEmpty() ? strBuiltIn : strValue;
}

void setHostOf(QIHttp &http, const QUrl &url)
{
    const bool fTls = url.scheme() == QLatin1String("https");
    http.setHost(url.host(), fTls ? QIHttp::ConnectionModeHttps : QIHttp::ConnectionModeHttp,
                 quint16(url.port(fTls ? 443 : 80)));
}

void setProxyOf(QIHttp &http)
{
    const UIProxySettingsRecord proxy(QuilGlobal::instance().guiSettings().proxySettings());
    if (!proxy.proxyEnabled())
        return;
    const bool fAuth = proxy.authEnabled();
    static std::atomic<bool> s_fRefusalReported{false};
    // The exchange comes last, so the flag is spent only on a real refusal and the message appears
    // once per process.
    if (fAuth && proxy.passwordRefused() && !s_fRefusalReported.exchange(true))
        msgCenter().cannotReadProxyPassword(proxy.passwordError());
    http.setProxy(proxy.proxyHost(), proxy.proxyPort().toInt(), fAuth ? proxy.authUser() : QString(),
                  fAuth ? proxy.authPassword() : QString());
}

} // namespace quilnet
