#include <net/server-address.h>

#include <net/QIHttp.h>

#include <QUrl>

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

} // namespace quilnet
