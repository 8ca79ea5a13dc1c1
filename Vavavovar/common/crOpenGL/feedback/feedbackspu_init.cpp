// Loading the feedback unit: SPULoad, init, self, cleanup and the option "default_viewport".
#include "feedbackspu.h"

#include "cr_glstate.h"

#include <cstdio>
#include <cstring>

FeedbackSPU feedback_spu;

namespace {

void feedbackspuSetDefaultViewport(void *, const char *value)
{
    // A null value or text that does not start with a number leaves the option as it was. Any
    // non-zero number turns it on, since the viewport query only tests for zero.
    int iValue = 0;
    if (value && std::sscanf(value, "%d", &iValue) == 1)
        feedback_spu.defaultViewport = iValue;
}

const SPUOptions g_aFeedbackOptions[] = {
    {"default_viewport", CR_BOOL, 1, "0", "0", "1", "Return default viewport parameters",
     feedbackspuSetDefaultViewport},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

/** The unit's default state context; it lives as long as the library, like the unit's tables. */
CRContext *g_pFeedbackDefaultContext;

SPUFunctionList g_feedbackFunctionList = {nullptr, nullptr, g_aFeedbackFunctions};

SPUFunctionList *feedbackspu_Init(int, SPU *child, SPU *self, unsigned int, unsigned int)
{
    // The context entries lock this mutex, so it has to exist before any of them can run.
    crInitMutex(&feedback_spu.mutex);
    if (child)
    {
        crSPUInitDispatchTable(&feedback_spu.childDispatch);
        crSPUCopyDispatchTable(&feedback_spu.childDispatch, &child->dispatch_table);
    }
    crSPUInitDispatchTable(&feedback_spu.superDispatch);
    crSPUCopyDispatchTable(&feedback_spu.superDispatch, &self->super_unit->dispatch_table);
    // This matches the slots as loaded, so a first MakeCurrent of a context in GL_RENDER causes no
    // switch.
    feedback_spu.renderMode = GL_RENDER;

    crStateInit();
    // Made current below, this context gives tracked calls a state to write to before the
    // application's first MakeCurrent.
    g_pFeedbackDefaultContext = crStateCreateContext(nullptr, 0, nullptr);
    crStateSetCurrent(g_pFeedbackDefaultContext);

    feedback_spu.numContexts = 0;
    // A zeroed slot looks the same as one released by DestroyContext.
    std::memset(feedback_spu.contexts, 0, sizeof(feedback_spu.contexts));
    return &g_feedbackFunctionList;
}

void feedbackspu_Self(SPUDispatchTable *table)
{
    // Mode switches read and change the slots through this copy, so it must be filled before the
    // first RenderMode.
    crSPUInitDispatchTable(&feedback_spu.selfDispatch);
    crSPUCopyDispatchTable(&feedback_spu.selfDispatch, table);
}

int feedbackspu_Cleanup(void)
{
    return 1;
}

} // namespace

extern "C" int SPULoad(const char **name, const char **super, SPUInitFuncPtr *init, SPUSelfDispatchFuncPtr *self,
                       SPUCleanupFuncPtr *cleanup, const SPUOptions **options, int *flags)
{
    *name = "feedback";
    *super = "passthrough";
    *init = feedbackspu_Init;
    *self = feedbackspu_Self;
    *cleanup = feedbackspu_Cleanup;
    *options = g_aFeedbackOptions;
    *flags = 0;
    return 1;
}
