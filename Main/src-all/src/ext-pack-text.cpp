// Texts from a pack file or the install helper made fit for API strings.
#include "ext-pack-text.h"

#include <rt/utf8.h>

#include <string>

com::Utf8Str extPackSafeText(const char *pch, size_t cch)
{
    std::string strOut;
    strOut.reserve(cch);
    while (cch > 0)
    {
        const char *const pchSeq = pch;
        RTUNICP cp = 0;
        int const vrc = RTStrGetCpNEx(&pch, &cch, &cp);
        bool const fBadCp = cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF);
        if (RT_FAILURE(vrc) || fBadCp || (cp < 0x20 && cp != '\n' && cp != '\t') || cp == 0x7F)
            strOut += '?';
        else
            strOut.append(pchSeq, static_cast<size_t>(pch - pchSeq));
    }
    return com::Utf8Str(strOut.c_str(), strOut.size());
}
