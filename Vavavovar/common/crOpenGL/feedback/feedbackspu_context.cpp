// Contexts: each application context gets a private state context, created, made current and
// destroyed together with the child's, under the unit's mutex.
#include "feedbackspu.h"
#include "spu_context_slots.h"

#include "cr_glstate.h"

GLint APIENTRY feedbackspu_CreateContext(const char *dpyName, GLint visBits, GLint shareCtx)
{
    // The child's context calls run under the unit's mutex (the chain's lock order).
    CRUnitMutexLock lock(&feedback_spu.mutex);
    const GLint id = feedback_spu.childDispatch.CreateContext(dpyName, visBits, shareCtx);
    const int slot = crUnitTakeContextSlot(feedback_spu.contexts, feedback_spu.numContexts, "feedback");
    // The private context never shares objects, whatever the application asked for.
    feedback_spu.contexts[slot].stateContext = crStateCreateContext(nullptr, visBits, nullptr);
    feedback_spu.contexts[slot].childContext = id;
    return id;
}

void APIENTRY feedbackspu_MakeCurrent(GLint window, GLint nativeWindow, GLint context)
{
    CRUnitMutexLock lock(&feedback_spu.mutex);
    feedback_spu.childDispatch.MakeCurrent(window, nativeWindow, context);
    if (!context)
    {
        crStateMakeCurrent(nullptr);
        return;
    }
    const int slot = crUnitFindContextSlot(feedback_spu.contexts, feedback_spu.numContexts, context,
                                           "slot < feedback_spu.numContexts");
    crStateMakeCurrent(feedback_spu.contexts[slot].stateContext);
    GLint mode = GL_RENDER;
    crStateGetIntegerv(GL_RENDER_MODE, &mode);
    // The slots follow the mode of the context now current on this thread.
    if (static_cast<GLenum>(mode) != feedback_spu.renderMode)
        feedback_spu.selfDispatch.RenderMode(static_cast<GLenum>(mode));
}

void APIENTRY feedbackspu_DestroyContext(GLint context)
{
    CRUnitMutexLock lock(&feedback_spu.mutex);
    feedback_spu.childDispatch.DestroyContext(context);
    if (!context)
        return;
    const int slot = crUnitFindContextSlot(feedback_spu.contexts, feedback_spu.numContexts, context,
                                           "slot < feedback_spu.numContexts");
    crStateDestroyContext(feedback_spu.contexts[slot].stateContext);
    feedback_spu.contexts[slot].stateContext = nullptr;
    feedback_spu.contexts[slot].childContext = 0;
}
