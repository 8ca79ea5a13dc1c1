#include "diag-vd-errors.h"

#include <rt/stream.h>

int32_t g_cDiagVdErrors = 0;

namespace {

void diagVdError(void *, int rc, const char *pszFile, unsigned iLine, const char *pszFunction,
                 const char *pszFormat, va_list va)
{
    g_cDiagVdErrors++;
    RTPrintf("tstVD: Error %Rrc at %s:%u (%s): ", rc, pszFile, iLine, pszFunction);
    RTPrintfV(pszFormat, va);
    RTPrintf("\n");
}

int diagVdMessage(void *, const char *pszFormat, va_list va)
{
    RTPrintf("tstVD: ");
    RTPrintfV(pszFormat, va);
    return 0;
}

} // namespace

PVDINTERFACE diagVdInitErrorIfs(DiagVdErrorIfs *pIfs, bool fWithMessage)
{
    pIfs->Table.cbSize = sizeof(pIfs->Table);
    pIfs->Table.enmInterface = VDINTERFACETYPE_ERROR;
    pIfs->Table.pfnError = diagVdError;
    pIfs->Table.pfnMessage = fWithMessage ? diagVdMessage : nullptr;
    pIfs->Record.pszInterfaceName = "tstVD_Error";
    pIfs->Record.cbSize = sizeof(pIfs->Record);
    pIfs->Record.pNext = nullptr;
    pIfs->Record.enmInterface = VDINTERFACETYPE_ERROR;
    pIfs->Record.pvUser = nullptr;
    pIfs->Record.pCallbacks = &pIfs->Table;
    return &pIfs->Record;
}
