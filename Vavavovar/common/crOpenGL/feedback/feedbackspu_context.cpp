// Contexts: each application context gets a private state context, created, made current and
// destroyed together with the child's, under the unit's mutex.
#include "feedbackspu.h"

#include "cr_error.h"
#include "cr_glstate.h"

namespace {

/** Holds the unit's mutex; the child's context calls run under it (the chain's lock order). */
class FeedbackLock
{
public:
    FeedbackLock() { crLockMutex(&feedback_spu.mutex); }
    ~FeedbackLock() { crUnlockMutex(&feedback_spu.mutex); }
    FeedbackLock(const FeedbackLock &) = delete;
    FeedbackLock &operator=(const FeedbackLock &) = delete;
};

/** The entry of a context the child returned; an unknown id ends the process. */
int feedbackspuFindSlot(GLint context, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    int slot = 0;
    while (slot < feedback_spu.numContexts && feedback_spu.contexts[slot].childContext != context)
        slot++;
    if (!(slot < feedback_spu.numContexts))
        crError("Assertion failed: %s, file %s, line %d", "slot < feedback_spu.numContexts", file, line);
    return slot;
}

} // namespace

GLint APIENTRY feedbackspu_CreateContext(const char *dpyName, GLint visBits, GLint shareCtx)
{
    FeedbackLock lock;
    const GLint id = feedback_spu.childDispatch.CreateContext(dpyName, visBits, shareCtx);
    int slot = 0;
    while (slot < feedback_spu.numContexts && feedback_spu.contexts[slot].stateContext)
        slot++;
    if (slot == FEEDBACK_MAX_CONTEXTS)
    {
        // The tracker's own limit ends the process first; never write past the table.
        crError("feedback: out of context entries (%d)", FEEDBACK_MAX_CONTEXTS);
    }
    if (slot == feedback_spu.numContexts)
        feedback_spu.numContexts++;
    // The private context never shares objects, whatever the application asked for.
    feedback_spu.contexts[slot].stateContext = crStateCreateContext(nullptr, visBits, nullptr);
    feedback_spu.contexts[slot].childContext = id;
    return id;
}

void APIENTRY feedbackspu_MakeCurrent(GLint window, GLint nativeWindow, GLint context)
{
    FeedbackLock lock;
    feedback_spu.childDispatch.MakeCurrent(window, nativeWindow, context);
    if (!context)
    {
        crStateMakeCurrent(nullptr);
        return;
    }
    crStateMakeCurrent(feedback_spu.contexts[feedbackspuFindSlot(context)].stateContext);
    GLint mode = GL_RENDER;
    crStateGetIntegerv(GL_RENDER_MODE, &mode);
    // The slots follow the mode of the context now current on this thread.
    if (static_cast<GLenum>(mode) != feedback_spu.renderMode)
        feedback_spu.selfDispatch.RenderMode(static_cast<GLenum>(mode));
}

void APIENTRY feedbackspu_DestroyContext(GLint context)
{
    FeedbackLock lock;
    feedback_spu.childDispatch.DestroyContext(context);
    if (!context)
        return;
    FeedbackContextSlot &entry = feedback_spu.contexts[feedbackspuFindSlot(context)];
    crStateDestroyContext(entry.stateContext);
    entry.stateContext = nullptr;
    entry.childContext = 0;
}
