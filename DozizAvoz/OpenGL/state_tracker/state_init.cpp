// Contexts: the slot table, creation with a visual, the thread's current context, sharing of
// the object tables, the flush callback and the difference table.
#include "state_internal.h"

#include "cr_environment.h"
#include "cr_hash.h"
#include "cr_mem.h"
#include "cr_spu_dispatch.h"

#include <string.h>

namespace crstate {

// Tracks GL state per context and keeps one current context per thread, with context 0 as the
// default that stands in whenever none is named. Creation takes a slot, gives the context one bit
// in the process-wide change vectors, attaches a reference-counted record of object tables and
// then initialises the state groups. Switching contexts goes through the difference table once one
// is installed, otherwise only the thread's pointer moves. crStateInit has to run before the other
// entry points, since they rely on the default context and the change vectors.
GLboolean g_availableContexts[CR_MAX_CONTEXTS];
CRContext *defaultContext;
CRSharedState *g_processSharedState;
CRStateBits *g_stateBits;
CRTSD g_currentContextKey;
SPUDispatchTable g_diffDispatch;

} // namespace crstate

namespace {

// The count starts at 1 for the context that asked for the record, so the caller stores the
// pointer without adding to it.
CRSharedState *newSharedState()
{
    auto *s = static_cast<CRSharedState *>(crCalloc(sizeof(CRSharedState)));
    s->textureTable = crAllocHashtable();
    s->dlistTable = crAllocHashtable();
    s->buffersTable = crAllocHashtable();
    s->fbTable = crAllocHashtable();
    s->rbTable = crAllocHashtable();
    s->refCount = 1;
    return s;
}

/** The visual flags, on a limits record still at its defaults. */
void applyVisual(CRLimitsState &l, GLint visBits)
{
    l.rgbaMode = GL_TRUE;
    l.doubleBuffer = GL_FALSE;
    l.stereo = GL_FALSE;
    if (visBits & CR_RGB_BIT)
    {
        // Alpha counts only together with RGB: CR_ALPHA_BIT alone takes the index branch and
        // leaves alphaBits at its default. RGB with depth gives 8/8/8 colour and 24 depth bits.
        l.redBits = l.greenBits = l.blueBits = 8;
        if (visBits & CR_ALPHA_BIT)
            l.alphaBits = 8;
    }
    else
        l.indexBits = 8;
    if (visBits & CR_DEPTH_BIT)
        l.depthBits = 24;
    if (visBits & CR_STENCIL_BIT)
        l.stencilBits = 8;
    if (visBits & CR_ACCUM_BIT)
    {
        l.accumRedBits = l.accumGreenBits = l.accumBlueBits = 16;
        if (visBits & CR_ALPHA_BIT)
            l.accumAlphaBits = 16;
    }
    if (visBits & CR_DOUBLE_BIT)
        l.doubleBuffer = GL_TRUE;
    if (visBits & CR_STEREO_BIT)
        l.stereo = GL_TRUE;
    if (visBits & CR_MULTISAMPLE_BIT)
    {
        l.sampleBuffers = 1;
        l.samples = 4;
    }
    if (visBits & CR_OVERLAY_BIT)
        l.level = 1;
}

// The caller has already reserved the slot named by id. With shareCtx the new context joins that
// context's object tables, otherwise it gets tables of its own.
CRContext *createContextWithId(int id, GLint visBits, CRContext *shareCtx)
{
    auto *ctx = static_cast<CRContext *>(crCalloc(sizeof(CRContext)));
    ctx->id = id;
    ctx->flush_func = nullptr;
    for (int i = 0; i < CR_MAX_BITARRAY; i++)
    {
        // One bit per context: id 37 sets bit 5 of word 1 (37 >> 5 is 1, 37 & 31 is 5), so that
        // word is 0x20 and the others are 0. negBitID is the complement, which markChanged uses to
        // flag an item for every context but this one. Both must be ready before the group
        // initialisers below mark anything.
        ctx->bitID.words[i] = (id >> 5) == i ? 1u << (id & 0x1F) : 0;
        ctx->negBitID.words[i] = ~ctx->bitID.words[i];
    }

    if (shareCtx)
    {
        CRSTATE_ASSERT(shareCtx->shared);
        ctx->shared = shareCtx->shared;
        ctx->shared->refCount++;
    }
    else
    {
        ctx->shared = newSharedState();
        // The record keeps the id of the context it was made for, also when others join it later.
        ctx->shared->id = ctx->id;
    }

    // The groups in their fixed order; each marks its vectors for the new context.
    crStateLimitsInit(&ctx->limits);
    crStateExtensionsInit(&ctx->limits, &ctx->extensions);
    crStateBufferObjectInit(ctx);
    crStateClientInit(ctx);
    crStateBufferInit(ctx);
    crStateCurrentInit(ctx);
    crStateTextureInit(ctx);
    crStateFramebufferObjectInit(ctx);
    crStateProgramInit(ctx);
    crStateLightingInit(ctx);
    crStateGLSLInit(ctx);
    crStateTransformInit(ctx);
    crStateViewportInit(ctx);
    crStateStencilInit(ctx);
    crStatePolygonInit(ctx);
    crStatePixelInit(ctx);
    crStateOcclusionInit(ctx);
    crStateListsInit(ctx);
    crStateEvaluatorInit(ctx);
    crStatePointInit(ctx);
    crStateLineInit(ctx);
    crStateMultisampleInit(ctx);
    crStateHintInit(ctx);
    crStateFogInit(ctx);
    crStateRegCombinerInit(ctx);
    crStateAttribInit(&ctx->attrib);

    ctx->renderMode = GL_RENDER;
    // Feedback writes a vertex's texture coordinates from its assembly slot, also when the
    // application gave none: the slots start at GL's initial coordinates (0, 0, 0, 1).
    for (CRVertex &v : ctx->assembly.vertex)
        v.attrib[CR_ATTRIB_TEX0][3] = 1.0f;
    // Has to follow crStateLimitsInit, because flags that are not set leave the default bit counts
    // as they are.
    applyVisual(ctx->limits, visBits);
    return ctx;
}

/** Frees everything the context owns, its share of the object tables included. */
void releaseContext(CRContext *ctx)
{
    // The groups drop their references on shared objects before the shared record may go.
    crStateAttribDestroy(&ctx->attrib);
    crStateGLSLDestroy(ctx);
    crStateListsDestroy(ctx);
    crStateOcclusionDestroy(ctx);
    crStateEvaluatorDestroy(ctx);
    crStateTransformDestroy(ctx);
    crStateLightingDestroy(ctx);
    crStateProgramDestroy(ctx);
    crStateFramebufferObjectDestroy(ctx);
    crStateTextureDestroy(ctx);
    crStateClientDestroy(ctx);
    crStateLimitsDestroy(&ctx->limits);
    crStateBufferObjectDestroy(ctx);
    // Only this context's reference is dropped; the tables go with the last context that uses
    // them.
    crStateFreeShared(ctx->shared);
    crFree(ctx->buffer.pFrontImg);
    crFree(ctx->buffer.pBackImg);
    crFree(ctx);
}

/** Makes ctx current on this thread; emit: through the difference table when installed. */
void makeCurrent(CRContext *ctx, bool emit)
{
    CRContext *const current = crstate::currentContext();
    if (!ctx)
        ctx = crstate::defaultContext;
    // Switching to the context already current does nothing, so no differences are computed for
    // it.
    if (current == ctx)
        return;
    CRSTATE_ASSERT(ctx);
    if (emit && current && crstate::diffInstalled())
        crStateSwitchContext(current, ctx);
    // Set after the switch, so the thread still has the old context current while
    // crStateSwitchContext runs.
    crSetTSD(&crstate::g_currentContextKey, ctx);
}

} // namespace

// May be called again: the change vectors are kept, while the slots, the default context and the
// difference table start over.
extern "C" void crStateInit(void)
{
    if (!crstate::g_stateBits)
    {
        crstate::g_stateBits = static_cast<CRStateBits *>(crCalloc(sizeof(CRStateBits)));
        crStateClientInitBits(&crstate::g_stateBits->client);
        crStateLightingInitBits(&crstate::g_stateBits->lighting);
    }
    else
        crWarning("State tracker is being re-initialized..\n");

    // Clears slot 0 as well, which the assertion before the new default context is marked depends
    // on.
    memset(crstate::g_availableContexts, 0, sizeof(crstate::g_availableContexts));
    if (crstate::defaultContext)
    {
        // Other contexts stay allocated; their slots are free for reuse.
        releaseContext(crstate::defaultContext);
        crstate::defaultContext = nullptr;
        // Without this the thread would still point at the released default context, and
        // makeCurrent below would compare against it.
        crSetTSD(&crstate::g_currentContextKey, nullptr);
    }
    // A zeroed AlphaFunc entry makes diffInstalled() false, so switches emit nothing until
    // crStateDiffAPI is called again.
    memset(&crstate::g_diffDispatch, 0, sizeof(crstate::g_diffDispatch));

    crstate::defaultContext = createContextWithId(0, CR_RGB_BIT, nullptr);
    using crstate::g_availableContexts; // the assertion names it unqualified
    CRSTATE_ASSERT(g_availableContexts[0] == 0);
    crstate::g_availableContexts[0] = 1;
    makeCurrent(crstate::defaultContext, false);
}

extern "C" void crStateDestroy(void)
{
    if (crstate::g_stateBits)
    {
        crStateClientDestroyBits(&crstate::g_stateBits->client);
        crStateLightingDestroyBits(&crstate::g_stateBits->lighting);
        crFree(crstate::g_stateBits);
        // The null pointer makes a later crStateInit allocate and initialise the vectors afresh.
        crstate::g_stateBits = nullptr;
    }
    crFreeTSD(&crstate::g_currentContextKey);
}

extern "C" CRContext *crStateCreateContext(const CRLimitsState *limits, GLint visBits, CRContext *share)
{
    return crStateCreateContextEx(limits, visBits, share, -1);
}

// The limits argument has no effect; limits come from crStateLimitsInit and the visual flags. A
// presetID of 0 or less means the first free slot.
extern "C" CRContext *crStateCreateContextEx(const CRLimitsState *, GLint visBits, CRContext *share,
                                             GLint presetID)
{
    using crstate::defaultContext, crstate::g_availableContexts; // the assertions name them unqualified
    CRSTATE_ASSERT(defaultContext);
    int slot;
    if (presetID > 0)
    {
        // Callers pass only free slots below 512; anything else would write outside the table.
        CRSTATE_ASSERT(presetID < CR_MAX_CONTEXTS);
        CRSTATE_ASSERT(!g_availableContexts[presetID]);
        slot = presetID;
    }
    else
    {
        // The search starts at 1 because slot 0 belongs to the default context. With slots 1 and 2
        // taken and 3 free, it stops at 3.
        for (slot = 1; slot < CR_MAX_CONTEXTS && crstate::g_availableContexts[slot]; slot++)
        {
        }
        if (slot == CR_MAX_CONTEXTS)
            crError("Out of available contexts in crStateCreateContexts (max %d)", CR_MAX_CONTEXTS);
    }
    crstate::g_availableContexts[slot] = 1;
    return createContextWithId(slot, visBits, share);
}

extern "C" void crStateDestroyContext(CRContext *ctx)
{
    // A context that is current here is first replaced by the default one, while its state can
    // still be compared; otherwise the thread would keep a pointer to freed memory.
    if (crstate::currentContext() == ctx)
    {
        using crstate::defaultContext; // the assertion names it unqualified
        CRSTATE_ASSERT(defaultContext);
        if (crstate::diffInstalled())
            crStateSwitchContext(ctx, crstate::defaultContext);
        crSetTSD(&crstate::g_currentContextKey, crstate::defaultContext);
    }
    // The slot is read from the context, so this has to come before the release.
    crstate::g_availableContexts[ctx->id] = 0;
    releaseContext(ctx);
}

extern "C" void crStateMakeCurrent(CRContext *ctx)
{
    makeCurrent(ctx, true);
}

// Changes the thread's context without emitting differences, for when the state behind the
// difference table should not be touched.
extern "C" void crStateSetCurrent(CRContext *ctx)
{
    makeCurrent(ctx, false);
}

extern "C" CRContext *crStateGetCurrent(void)
{
    return crstate::currentContext();
}

// Moves the current context into or out of the process-wide record. Say A and B each hold their
// own record with count 1. A shares: its record becomes the process one, still at 1. B shares: its
// own record is freed and the process one rises to 2. B unshares: it gets empty tables and the
// count returns to 1. A unshares: it keeps the record and only the process pointer is cleared.
extern "C" void crStateShareContext(GLboolean value)
{
    CRContext *const pCtx = crstate::currentContext();
    CRSTATE_ASSERT(pCtx && pCtx->shared);
    CRContext *const g = pCtx;
    if (value)
    {
        if (g->shared == crstate::g_processSharedState)
            return;
        crDebug("Context(%i) shared", g->id);
        // The process pointer itself is not counted; only contexts hold references.
        if (!crstate::g_processSharedState)
            crstate::g_processSharedState = g->shared;
        else
        {
            crStateFreeShared(g->shared);
            g->shared = crstate::g_processSharedState;
            g->shared->refCount++;
        }
    }
    else if (g->shared == crstate::g_processSharedState)
    {
        crDebug("Context(%i) unshared", g->id);
        // A count of 1 means this context is the sole holder, so it can keep the record and its
        // objects.
        if (crstate::g_processSharedState->refCount == 1)
            crstate::g_processSharedState = nullptr;
        else
        {
            // The objects made while shared stay with the process record.
            g->shared = newSharedState();
            g->shared->id = g->id;
            crstate::g_processSharedState->refCount--;
        }
    }
}

// Compares with the process record, not the count: two contexts joined only through the share
// argument of creation give false, while a lone context that called crStateShareContext gives
// true.
extern "C" GLboolean crStateContextIsShared(CRContext *ctx)
{
    return ctx->shared == crstate::g_processSharedState;
}

extern "C" void crStateSetSharedContext(CRContext *ctx)
{
    if (crstate::g_processSharedState)
        crWarning("crStateSetSharedContext: shared is being changed from %p to %p",
                  static_cast<void *>(crstate::g_processSharedState), static_cast<void *>(ctx->shared));
    // Takes no reference, so the record lives only as long as the contexts that hold it.
    crstate::g_processSharedState = ctx->shared;
}

extern "C" void crStateFreeShared(CRSharedState *s)
{
    if (--s->refCount > 0)
        return;
    // Since the process pointer is uncounted, it is cleared here before the record goes, so a
    // later crStateShareContext starts with a new one.
    if (s == crstate::g_processSharedState)
        crstate::g_processSharedState = nullptr;
    // The callbacks for textures, buffers, framebuffers and renderbuffers drop the table's
    // reference, whereas display lists are freed outright.
    crFreeHashtable(s->textureTable, crstate::deleteTabledTexture);
    crFreeHashtable(s->dlistTable, crFree);
    crFreeHashtable(s->buffersTable, crstate::deleteTabledBuffer);
    crFreeHashtable(s->fbTable, crstate::deleteTabledFramebuffer);
    crFreeHashtable(s->rbTable, crstate::deleteTabledRenderbuffer);
    crFree(s);
}

// Needs a current context. The callback runs once, from the next flush(), which clears it first,
// so it must be set again for each further use.
extern "C" void crStateFlushFunc(CRStateFlushFunc ff)
{
    crstate::currentContext()->flush_func = ff;
}

extern "C" void crStateFlushArg(void *arg)
{
    crstate::currentContext()->flush_arg = arg;
}

extern "C" void crStateDiffAPI(SPUDispatchTable *api)
{
    // The table is initialised only for the first installation; later calls just copy over it.
    if (!crstate::diffInstalled())
        crSPUInitDispatchTable(&crstate::g_diffDispatch);
    crSPUCopyDispatchTable(&crstate::g_diffDispatch, api);
}

extern "C" void crStateUpdateColorBits(void)
{
    // Fills the whole vectors, so the current context is flagged too, unlike markChanged, which
    // leaves it out.
    crBitFill(crstate::g_stateBits->current.dirty);
    crBitFill(crstate::g_stateBits->current.vertexAttrib[CR_ATTRIB_COLOR0]);
}

extern "C" void crStateVonnetParameteriCR(GLenum, GLint)
{
}

extern "C" void crStateVonnetParameterfCR(GLenum, GLfloat)
{
}

extern "C" void crStateVonnetParametervCR(GLenum, GLenum, GLsizei, const GLvoid *)
{
}

extern "C" void crStateGetVonnetParametervCR(GLenum, GLuint, GLenum, GLsizei, GLvoid *)
{
}

// Leaves the caller's buffer untouched and records no GL error.
extern "C" void crStateReadPixels(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, GLvoid *)
{
}
