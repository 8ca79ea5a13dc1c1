// Result codes as texts: the runtime's table of COM results, platform errors and the API's own
// codes.
#include <glue/result-text.h>

#include <rt/err.h>

#include <cstdint>

namespace com {

namespace {

/** The runtime's name of a code it knows, else null. */
const char *knownName(int32_t iCode)
{
    PCRTWINERRMSG const pMsg = RTErrCOMGet(iCode);
    return pMsg && pMsg->iCode == iCode && pMsg->pszDefine ? pMsg->pszDefine : nullptr;
}

} // namespace

Utf8Str resultText(HRESULT hrc)
{
    unsigned const uCode = static_cast<unsigned>(hrc);
    const char *pszName = knownName(static_cast<int32_t>(hrc));
    // A platform error in a result (facility 7) is named after the error.
    if (!pszName && (uCode & 0xFFFF0000u) == 0x80070000u)
        pszName = knownName(static_cast<int32_t>(uCode & 0xFFFFu));
    if (!pszName)
        return Utf8StrFmt("0x%08X", uCode);
    return Utf8StrFmt("%s (0x%08X)", pszName, uCode);
}

} // namespace com
