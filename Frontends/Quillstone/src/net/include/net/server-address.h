// Where the GUI's network requests go: the built-in server addresses, which an environment
// variable replaces (private mirrors, tests), and the client's host as a URL names it.
#pragma once

#include <QString>

class QIHttp;
class QUrl;

namespace quilnet {

/** The value of the environment variable when it is set and not empty, else the built-in address. */
QString serverAddress(const char *pszEnvName, const QString &strBuiltIn);
/** The URL's host and port (the scheme's default without one) over TLS for "https", else in the clear. */
void setHostOf(QIHttp &http, const QUrl &url);
/**
 * The proxy of the GUI's settings, when one is enabled. A stored password that cannot be read
 * back is reported (once a run) and the proxy is given none.
 */
void setProxyOf(QIHttp &http);

} // namespace quilnet
