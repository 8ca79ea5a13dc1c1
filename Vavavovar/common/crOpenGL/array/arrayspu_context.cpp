// Contexts: a private state context per application context, created, made current and
// destroyed with the child's under the unit's mutex.
#include "arrayspu.h"
#include "spu_context_slots.h"

#include "cr_glstate.h"

GLint APIENTRY arrayspu_CreateContext(const char *dpyName, GLint visBits, GLint shareCtx)
{
    CRUnitMutexLock lock(&array_spu.mutex);
    const GLint id = array_spu.child.CreateContext(dpyName, visBits, shareCtx);
    const int slot = crUnitTakeContextSlot(array_spu.contexts, array_spu.numContexts, "array");
    CRContext *ctx = crStateCreateContext(nullptr, visBits, nullptr);
    ctx->bufferobject.retainBufferData = GL_TRUE;
    array_spu.contexts[slot].stateContext = ctx;
    array_spu.contexts[slot].childContext = id;
    return id;
}

void APIENTRY arrayspu_MakeCurrent(GLint window, GLint nativeWindow, GLint context)
{
    CRUnitMutexLock lock(&array_spu.mutex);
    array_spu.child.MakeCurrent(window, nativeWindow, context);
    if (!context)
    {
        crStateMakeCurrent(nullptr);
        return;
    }
    const int slot = crUnitFindContextSlot(array_spu.contexts, array_spu.numContexts, context,
                                           "slot < array_spu.numContexts");
    crStateMakeCurrent(array_spu.contexts[slot].stateContext);
}

void APIENTRY arrayspu_DestroyContext(GLint context)
{
    CRUnitMutexLock lock(&array_spu.mutex);
    array_spu.child.DestroyContext(context);
    if (!context)
        return;
    const int slot = crUnitFindContextSlot(array_spu.contexts, array_spu.numContexts, context,
                                           "slot < array_spu.numContexts");
    crStateDestroyContext(array_spu.contexts[slot].stateContext);
    array_spu.contexts[slot].stateContext = nullptr;
    array_spu.contexts[slot].childContext = 0;
}
