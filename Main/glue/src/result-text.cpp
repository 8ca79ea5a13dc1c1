// Result codes as texts: the API's own names first, then the runtime's table of COM results
// and platform errors.
#include <glue/result-text.h>

#include <glue/result-codes.h>

#include <rt/err.h>

#include <cstdint>
#include <iterator>

namespace com {

namespace {

struct ResultName
{
    HRESULT hrc;
    const char *pszName;
};

constexpr ResultName g_aApiResults[] = {
    {QUIL_E_OBJECT_NOT_FOUND, "QUIL_E_OBJECT_NOT_FOUND"},
    {QUIL_E_INVALID_VM_STATE, "QUIL_E_INVALID_VM_STATE"},
    {QUIL_E_VM_ERROR, "QUIL_E_VM_ERROR"},
    {QUIL_E_FILE_ERROR, "QUIL_E_FILE_ERROR"},
    {QUIL_E_RUNTIME_ERROR, "QUIL_E_RUNTIME_ERROR"},
    {QUIL_E_PDM_ERROR, "QUIL_E_PDM_ERROR"},
    {QUIL_E_INVALID_OBJECT_STATE, "QUIL_E_INVALID_OBJECT_STATE"},
    {QUIL_E_HOST_ERROR, "QUIL_E_HOST_ERROR"},
    {QUIL_E_NOT_SUPPORTED, "QUIL_E_NOT_SUPPORTED"},
    {QUIL_E_XML_ERROR, "QUIL_E_XML_ERROR"},
    {QUIL_E_INVALID_SESSION_STATE, "QUIL_E_INVALID_SESSION_STATE"},
    {QUIL_E_OBJECT_IN_USE, "QUIL_E_OBJECT_IN_USE"},
};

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
    const char *pszName = nullptr;
    for (const ResultName &r : g_aApiResults)
        if (r.hrc == hrc)
            pszName = r.pszName;
    if (!pszName)
        pszName = knownName(static_cast<int32_t>(hrc));
    // A platform error in a result (facility 7) is named after the error.
    if (!pszName && (uCode & 0xFFFF0000u) == 0x80070000u)
        pszName = knownName(static_cast<int32_t>(uCode & 0xFFFFu));
    if (!pszName)
        return Utf8StrFmt("0x%08X", uCode);
    return Utf8StrFmt("%s (0x%08X)", pszName, uCode);
}

} // namespace com
