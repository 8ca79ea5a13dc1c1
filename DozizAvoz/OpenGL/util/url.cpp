// Connection URLs: [protocol://]destination[:port].
#include "cr_error.h"
#include "cr_string.h"
#include "cr_url.h"

#include <cstring>

namespace {

int malformed(const char *url)
{
    crWarning("URL: expected <protocol>://<destination>[:<port>], what is \"%s\"?", url);
    return 0;
}

/** Copies cch characters and a terminator into a CR_URL_PART_SIZE buffer, when wanted. */
void copyPart(char *pszDst, const char *pszSrc, size_t cch)
{
    if (!pszDst)
        return;
    memcpy(pszDst, pszSrc, cch);
    pszDst[cch] = '\0';
}

} // namespace

extern "C" int crParseURL(const char *url, char *protocol, char *hostname, unsigned short *port, unsigned short default_port)
{
    const char *pszRest = url;
    if (const char *pszSep = strstr(url, "://"))
    {
        // The callers' buffers hold CR_URL_PART_SIZE bytes: a longer part is refused, not
        // written past their end.
        size_t const cchProtocol = static_cast<size_t>(pszSep - url);
        if (cchProtocol >= CR_URL_PART_SIZE)
            return malformed(url);
        copyPart(protocol, url, cchProtocol);
        pszRest = pszSep + 3;
    }
    else if (protocol)
        crStrcpy(protocol, "tcpip");

    const char *pszFrom = crStrrchr(pszRest, '/');
    if (!pszFrom)
        pszFrom = crStrrchr(pszRest, '\\');
    if (!pszFrom)
        pszFrom = pszRest;
    const char *pszColon = crStrrchr(pszFrom, ':');
    size_t const cchHost = pszColon ? static_cast<size_t>(pszColon - pszRest) : strlen(pszRest);
    if (cchHost >= CR_URL_PART_SIZE)
        return malformed(url);

    if (!pszColon)
    {
        copyPart(hostname, pszRest, cchHost);
        if (port)
            *port = default_port;
        return 1;
    }
    const char *pszPort = pszColon + 1;
    if (!*pszPort)
        return malformed(url);
    unsigned int uPort = 0;
    for (const char *psz = pszPort; *psz; psz++)
    {
        if (!crIsDigit(*psz))
            return malformed(url);
        uPort = uPort * 10 + static_cast<unsigned int>(*psz - '0');
    }
    copyPart(hostname, pszRest, cchHost);
    if (port)
        *port = static_cast<unsigned short>(uPort);
    return 1;
}
