// Fixture unit "test": names "passthrough" as its super unit, implements Accum alone and
// offers two options.
#include "unit-state.h"

namespace {

// Filled by init, self, the option setters and testAccum; testUnitState returns its address, not a
// copy.
TestUnitState g_state;

void APIENTRY testAccum(GLenum, GLfloat)
{
    g_state.accumCalls++;
}

SPUNamedFunctionTable g_aFunctions[] = {{"Accum", reinterpret_cast<SPUSlotFunction>(testAccum)}, {nullptr, nullptr}};
SPUFunctionList g_functionList = {nullptr, nullptr, g_aFunctions};

void setMode(void *, const char *value)
{
    // Appending keeps order and repeats visible: mode set to fast, then count set to 0, leaves
    // "mode=fast;count=0;".
    g_state.settings += std::string("mode=") + value + ";";
}

void setCount(void *, const char *value)
{
    g_state.settings += std::string("count=") + value + ";";
}

// The last field ties an option to the setter that logs its value; the all-null entry ends the
// list.
const SPUOptions g_aOptions[] = {
    {"mode", CR_ENUM, 1, "safe", "'fast','safe'", nullptr, "How to work", setMode},
    {"count", CR_BOOL, 1, "1", "0", "1", "Count calls", setCount},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

SPUFunctionList *testInit(int, SPU *child, SPU *self, unsigned int, unsigned int)
{
    // Just the pointers are kept; the unit neither copies nor frees what they point to.
    g_state.child = child;
    g_state.self = self;
    return &g_functionList;
}

void testSelf(SPUDispatchTable *table)
{
    g_state.selfTable = table;
}

int testCleanup(void)
{
    return 1;
}

} // namespace

extern "C" TestUnitState *testUnitState()
{
    return &g_state;
}

extern "C" int SPULoad(const char **name, const char **super, SPUInitFuncPtr *init, SPUSelfDispatchFuncPtr *self,
                       SPUCleanupFuncPtr *cleanup, const SPUOptions **options, int *flags)
{
    *name = "test";
    *super = "passthrough";
    *init = testInit;
    *self = testSelf;
    *cleanup = testCleanup;
    *options = g_aOptions;
    *flags = 5;
    return 1;
}
