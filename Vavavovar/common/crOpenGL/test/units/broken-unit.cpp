// Fixture units that fail in one way each, chosen by BROKEN_KIND:
//   1 "refuse":    SPULoad reports failure
//   2 "failinit":  init fails; cleanup says that it ran
//   3 "needsfail": names "failinit" as its super unit
//   4 "fakeerror": calls itself "error" and names a super unit all the same
//   (the unit without SPULoad is this file with BROKEN_KIND 0: it exports no entry point)
#include "cr_spu.h"

#include <unistd.h>

#if BROKEN_KIND == 0
extern "C" int NotTheEntryPoint()
{
    return 1;
}
#else
namespace {

SPUNamedFunctionTable g_aFunctions[] = {{nullptr, nullptr}};
SPUFunctionList g_functionList = {nullptr, nullptr, g_aFunctions};
const SPUOptions g_aOptions[] = {{nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

SPUFunctionList *brokenInit(int, SPU *, SPU *, unsigned int, unsigned int)
{
    return BROKEN_KIND == 2 ? nullptr : &g_functionList;
}

void brokenSelf(SPUDispatchTable *)
{
}

int brokenCleanup(void)
{
    static const char s_szNote[] = "cleanup of broken unit " BROKEN_NAME " ran\n";
    ssize_t const cb = write(2, s_szNote, sizeof(s_szNote) - 1);
    return cb > 0;
}

} // namespace

extern "C" int SPULoad(const char **name, const char **super, SPUInitFuncPtr *init, SPUSelfDispatchFuncPtr *self,
                       SPUCleanupFuncPtr *cleanup, const SPUOptions **options, int *flags)
{
    *name = BROKEN_KIND == 4 ? "error" : BROKEN_NAME;
    *super = BROKEN_KIND == 3 ? "failinit" : BROKEN_KIND == 4 ? "passthrough" : nullptr;
    *init = brokenInit;
    *self = brokenSelf;
    *cleanup = brokenCleanup;
    *options = g_aOptions;
    *flags = 0;
    return BROKEN_KIND == 1 ? 0 : 1;
}
#endif
