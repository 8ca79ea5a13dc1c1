// The monitor's saved-state calls under plain C names, for the VM window's 2D overlay, which
// finds them by name in this library (the window does not link the monitor).
#include <vmm/ssm.h>
#include <vmm/ssmunit.h>

extern "C" {

int QuilCSSMPutU32(SSMHANDLE *pSSM, uint32_t u) { return SSMR3PutU32(pSSM, u); }
int QuilCSSMPutS32(SSMHANDLE *pSSM, int32_t i) { return SSMR3PutS32(pSSM, i); }
int QuilCSSMPutU64(SSMHANDLE *pSSM, uint64_t u) { return SSMR3PutU64(pSSM, u); }
int QuilCSSMPutBool(SSMHANDLE *pSSM, bool f) { return SSMR3PutBool(pSSM, f); }
int QuilCSSMGetU32(SSMHANDLE *pSSM, uint32_t *pu) { return SSMR3GetU32(pSSM, pu); }
int QuilCSSMGetS32(SSMHANDLE *pSSM, int32_t *pi) { return SSMR3GetS32(pSSM, pi); }
int QuilCSSMGetU64(SSMHANDLE *pSSM, uint64_t *pu) { return SSMR3GetU64(pSSM, pu); }
int QuilCSSMGetBool(SSMHANDLE *pSSM, bool *pf) { return SSMR3GetBool(pSSM, pf); }
/** A unit with a load routine only. */
int QuilCSSMRegisterLoadUnit(VM *pVM, const char *pszName, uint32_t iInstance, uint32_t uVersion, size_t cbGuess,
                             PFNSSMEXTLOADEXEC pfnLoadExec, void *pvUser)
{
    return SSMR3RegisterExternal(pVM, pszName, iInstance, uVersion, cbGuess, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, pfnLoadExec, nullptr, pvUser);
}

}
