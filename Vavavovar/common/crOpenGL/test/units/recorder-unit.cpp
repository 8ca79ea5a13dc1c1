// Fixture unit "recorder" (its own name is "rec"): names no super unit and records the few
// calls it implements.
#include "unit-state.h"

namespace {

// The one record in this unit: the entry points in g_aFunctions write it and recorderState hands
// out its address, so a reader sees later calls too.
RecorderState g_state;

void APIENTRY recColor3f(GLfloat r, GLfloat g, GLfloat b)
{
    g_state.color[0] = r, g_state.color[1] = g, g_state.color[2] = b;
    g_state.colorCalls++;
}

void APIENTRY recVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    g_state.vertex[0] = x, g_state.vertex[1] = y, g_state.vertex[2] = z;
}

GLint APIENTRY recCreateContext(const char *dpyName, GLint, GLint)
{
    // A std::string must not be built from a null pointer, so a null display name is stored as an
    // empty one; the two cannot be told apart afterwards.
    g_state.displayName = dpyName ? dpyName : "";
    return 42;
}

// Entries pair a name with a function cast to the common slot type, and the null pair ends the
// table.
SPUNamedFunctionTable g_aFunctions[] = {
    {"Color3f", reinterpret_cast<SPUSlotFunction>(recColor3f)},
    {"Vertex3f", reinterpret_cast<SPUSlotFunction>(recVertex3f)},
    {"CreateContext", reinterpret_cast<SPUSlotFunction>(recCreateContext)},
    {nullptr, nullptr},
};
SPUFunctionList g_functionList = {nullptr, nullptr, g_aFunctions};
const SPUOptions g_aOptions[] = {{nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};
SPUDispatchTable g_selfCopy;

SPUFunctionList *recInit(int, SPU *, SPU *, unsigned int, unsigned int)
{
    return &g_functionList;
}

/** Keeps a copy of its own table, as units that call themselves do. */
void recSelf(SPUDispatchTable *table)
{
    // The copy is initialised before it is filled; until this has run, recorderSelfCopy points to
    // a table that has taken nothing over.
    crSPUInitDispatchTable(&g_selfCopy);
    crSPUCopyDispatchTable(&g_selfCopy, table);
}

int recCleanup(void)
{
    return 1;
}

} // namespace

extern "C" RecorderState *recorderState()
{
    return &g_state;
}

extern "C" SPUDispatchTable *recorderSelfCopy()
{
    return &g_selfCopy;
}

extern "C" int SPULoad(const char **name, const char **super, SPUInitFuncPtr *init, SPUSelfDispatchFuncPtr *self,
                       SPUCleanupFuncPtr *cleanup, const SPUOptions **options, int *flags)
{
    *name = "rec";
    *super = nullptr;
    *init = recInit;
    *self = recSelf;
    *cleanup = recCleanup;
    *options = g_aOptions;
    *flags = 0;
    return 1;
}
