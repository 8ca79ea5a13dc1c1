// The monitor's saved-state calls for programs that do not link the monitor. The small library
// QuilVMMSSM exports them under plain C names ("QuilVMMSSMPutU32" ... "QuilVMMSSMRegisterLoadUnit");
// the console library module, which carries the monitor, hands it the monitor's calls when it
// is loaded. Until then, and after it is unloaded, every call fails with VERR_SYMBOL_NOT_FOUND.
#pragma once

#include <cstddef>
#include <cstdint>

struct SSMHANDLE;
struct VM;

/** The calls behind the exported names. */
struct QuilVMMSSMCalls
{
    int (*pfnPutU32)(SSMHANDLE *pSSM, uint32_t u);
    int (*pfnPutS32)(SSMHANDLE *pSSM, int32_t i);
    int (*pfnPutU64)(SSMHANDLE *pSSM, uint64_t u);
    int (*pfnPutBool)(SSMHANDLE *pSSM, bool f);
    int (*pfnGetU32)(SSMHANDLE *pSSM, uint32_t *pu);
    int (*pfnGetS32)(SSMHANDLE *pSSM, int32_t *pi);
    int (*pfnGetU64)(SSMHANDLE *pSSM, uint64_t *pu);
    int (*pfnGetBool)(SSMHANDLE *pSSM, bool *pf);
    /** A unit with a load routine only. */
    int (*pfnRegisterLoadUnit)(VM *pVM, const char *pszName, uint32_t iInstance, uint32_t uVersion, size_t cbGuess,
                               int (*pfnLoadExec)(SSMHANDLE *pSSM, void *pvUser, uint32_t uVersion, uint32_t uPass),
                               void *pvUser);
};

/** Sets the calls behind the names (nullptr: none). */
extern "C" void QuilVMMSSMProvide(const QuilVMMSSMCalls *pCalls);
