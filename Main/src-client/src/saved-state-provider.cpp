// Hands the monitor's saved-state calls to QuilVMMSSM while this module is loaded, for the VM
// window's 2D overlay, which finds them there by name (the window does not link the monitor).
// Compiled into the module only: the module itself exports nothing but its entry points.
#include <vmm/ssm-by-name.h>
#include <vmm/ssm.h>
#include <vmm/ssmunit.h>

namespace {

int registerLoadUnit(VM *pVM, const char *pszName, uint32_t iInstance, uint32_t uVersion, size_t cbGuess,
                     PFNSSMEXTLOADEXEC pfnLoadExec, void *pvUser)
{
    return SSMR3RegisterExternal(pVM, pszName, iInstance, uVersion, cbGuess, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, pfnLoadExec, nullptr, pvUser);
}

const QuilVMMSSMCalls g_calls = {SSMR3PutU32, SSMR3PutS32, SSMR3PutU64, SSMR3PutBool, SSMR3GetU32,
                                 SSMR3GetS32, SSMR3GetU64, SSMR3GetBool, registerLoadUnit};

struct Provider
{
    Provider() { QuilVMMSSMProvide(&g_calls); }
    ~Provider() { QuilVMMSSMProvide(nullptr); }
} g_provider;

} // namespace
