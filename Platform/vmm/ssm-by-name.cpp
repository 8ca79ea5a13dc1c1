// QuilVMMSSM: the monitor's saved-state calls by name, forwarded to what the console library
// module provided (see <vmm/ssm-by-name.h>).
#include <vmm/ssm-by-name.h>

#include <rt/err.h>

#include <atomic>

namespace {

std::atomic<const QuilVMMSSMCalls *> g_pCalls{nullptr};

template <class Pfn, class... Args> int forward(Pfn QuilVMMSSMCalls::*pfn, Args... args)
{
    const QuilVMMSSMCalls *pCalls = g_pCalls.load();
    return pCalls && pCalls->*pfn ? (pCalls->*pfn)(args...) : VERR_SYMBOL_NOT_FOUND;
}

} // namespace

extern "C" {

void QuilVMMSSMProvide(const QuilVMMSSMCalls *pCalls) { g_pCalls.store(pCalls); }

int QuilVMMSSMPutU32(SSMHANDLE *pSSM, uint32_t u) { return forward(&QuilVMMSSMCalls::pfnPutU32, pSSM, u); }
int QuilVMMSSMPutS32(SSMHANDLE *pSSM, int32_t i) { return forward(&QuilVMMSSMCalls::pfnPutS32, pSSM, i); }
int QuilVMMSSMPutU64(SSMHANDLE *pSSM, uint64_t u) { return forward(&QuilVMMSSMCalls::pfnPutU64, pSSM, u); }
int QuilVMMSSMPutBool(SSMHANDLE *pSSM, bool f) { return forward(&QuilVMMSSMCalls::pfnPutBool, pSSM, f); }
int QuilVMMSSMGetU32(SSMHANDLE *pSSM, uint32_t *pu) { return forward(&QuilVMMSSMCalls::pfnGetU32, pSSM, pu); }
int QuilVMMSSMGetS32(SSMHANDLE *pSSM, int32_t *pi) { return forward(&QuilVMMSSMCalls::pfnGetS32, pSSM, pi); }
int QuilVMMSSMGetU64(SSMHANDLE *pSSM, uint64_t *pu) { return forward(&QuilVMMSSMCalls::pfnGetU64, pSSM, pu); }
int QuilVMMSSMGetBool(SSMHANDLE *pSSM, bool *pf) { return forward(&QuilVMMSSMCalls::pfnGetBool, pSSM, pf); }
int QuilVMMSSMRegisterLoadUnit(VM *pVM, const char *pszName, uint32_t iInstance, uint32_t uVersion, size_t cbGuess,
                               int (*pfnLoadExec)(SSMHANDLE *, void *, uint32_t, uint32_t), void *pvUser)
{
    return forward(&QuilVMMSSMCalls::pfnRegisterLoadUnit, pVM, pszName, iInstance, uVersion, cbGuess, pfnLoadExec,
                   pvUser);
}

}
