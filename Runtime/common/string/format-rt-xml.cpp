// %RMas and %RMes: a string escaped for an XML attribute value (with its quotes) or for
// element content. Width and precision count the characters of the unescaped text.
#include "format-rt-internal.h"

namespace rt::fmt {

namespace {

/** The escape of ch in the attribute or element form, or null when ch stays as it is. */
const char *xmlEscape(char ch, bool fAttribute) noexcept
{
    switch (ch)
    {
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '&': return "&amp;";
        case '"': return "&quot;";
        case '\'': return fAttribute ? nullptr : "&apos;";
        case '\n': return fAttribute ? "&#xA;" : nullptr;
        case '\r': return fAttribute ? "&#xD;" : nullptr;
        default: return nullptr;
    }
}

} // namespace

void formatXml(RtOutput &out, RtDirective &dir) noexcept
{
    char const chForm = dir.psz[1];
    if (chForm != 'a' && chForm != 'e')
    {
        dir.psz++;
        return;
    }
    dir.psz += 2;
    if (takeLetter(dir.psz) != 's')
        return;
    bool const fAttribute = chForm == 'a';

    const char *psz = va_arg(*dir.pArgs, const char *);
    if (!RT_VALID_PTR(psz))
        psz = kszNull;
    size_t const cch = strnlen(psz, maxCount(dir.cchPrecision));
    size_t const cBlanks = blanksFor(dir.cchWidth, cch);

    if (fAttribute)
        out.put('"');
    if (!(dir.fFlags & RTSTRFMT_LEFT))
        out.putBlanks(cBlanks);
    const char *pszRun = psz;
    for (size_t i = 0; i < cch; i++)
    {
        const char *pszEscape = xmlEscape(psz[i], fAttribute);
        if (!pszEscape)
            continue;
        out.put(pszRun, size_t(&psz[i] - pszRun));
        out.put(pszEscape);
        pszRun = &psz[i + 1];
    }
    out.put(pszRun, size_t(&psz[cch] - pszRun));
    if (dir.fFlags & RTSTRFMT_LEFT)
        out.putBlanks(cBlanks);
    if (fAttribute)
        out.put('"');
}

} // namespace rt::fmt
