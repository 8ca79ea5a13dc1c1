#include "settings-text.h"

#include <rt/string.h>
#include <rt/utf16.h>
#include <xml/xml.h>

bool isSettingsText(CBSTR bstr) noexcept
{
    if (!bstr)
        return true;
    // Ill-formed UTF-16 (a lone surrogate) does not convert; the rest is the XML writer's rule.
    char *psz = nullptr;
    if (RT_FAILURE(RTUtf16ToUtf8(reinterpret_cast<PCRTUTF16>(bstr), &psz)))
        return false;
    bool const fWritable = xml::isWritableText(psz);
    RTStrFree(psz);
    return fWritable;
}
