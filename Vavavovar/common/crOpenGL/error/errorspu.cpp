// The error unit: the last super unit of every chain. Every slot it offers reports the call
// that no unit served and ends the process.
#include "cr_spu.h"
#include "errorspu.h"

namespace {

SPUFunctionList g_errorFunctionList = {nullptr, nullptr, errorspu_functions};
const SPUOptions g_aErrorOptions[] = {{nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

SPUFunctionList *errorspu_Init(int, SPU *, SPU *, unsigned int, unsigned int)
{
    return &g_errorFunctionList;
}

void errorspu_Self(SPUDispatchTable *)
{
}

int errorspu_Cleanup(void)
{
    return 1;
}

} // namespace

extern "C" int SPULoad(const char **name, const char **super, SPUInitFuncPtr *init, SPUSelfDispatchFuncPtr *self,
                       SPUCleanupFuncPtr *cleanup, const SPUOptions **options, int *flags)
{
    *name = "error";
    *super = nullptr;
    *init = errorspu_Init;
    *self = errorspu_Self;
    *cleanup = errorspu_Cleanup;
    *options = g_aErrorOptions;
    *flags = 0;
    return 1;
}
