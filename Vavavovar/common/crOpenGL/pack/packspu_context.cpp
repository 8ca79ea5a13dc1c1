// The context and window calls: contexts get a slot of the unit (id = slot + 3000) with a
// state-tracker context and the host's id; windows are the host's.
#include "packspu.h"

#include "cr_error.h"
#include "cr_glstate.h"
#include "cr_packfunctions.h"

namespace {

/** Window ids handed out when no host answers. */
int32_t g_idPackspuNextWindow;

/** The host's id without an actual network behind the connection. */
constexpr GLint kPackspuNoNetworkContext = 5000;

void packspuPackDestroyContext(GLint serverCtx)
{
    if (pack_spu.needs_swap)
        crPackDestroyContextSWAP(serverCtx);
    else
        crPackDestroyContext(serverCtx);
}

} // namespace

extern "C" GLint APIENTRY packspu_CreateContext(const char *dpyName, GLint visual, GLint shareCtx)
{
    GLint serverCtx = -1;
    int writeback = 1;
    crLockMutex(&pack_spu.mutex);
    PackThread *thread = packspuThread();
    CRASSERT(thread->packer);

    if (shareCtx > 0)
    {
        shareCtx -= PACKSPU_CONTEXT_BASE;
        if (shareCtx >= 0 && shareCtx < pack_spu.numContexts)
            shareCtx = pack_spu.context[shareCtx].server_ctx;
    }

    crPackSetContext(thread->packer);
    if (pack_spu.needs_swap)
        crPackCreateContextSWAP(dpyName, visual, shareCtx, &serverCtx, &writeback);
    else
        crPackCreateContext(dpyName, visual, shareCtx, &serverCtx, &writeback);
    packspu_flush_buffer(thread);
    if (thread->netServer.conn->actual_network)
    {
        packspuWait(&writeback);
        if (pack_spu.needs_swap)
            serverCtx = packspuSwapResult(serverCtx);
        if (serverCtx < 0)
        {
            crUnlockMutex(&pack_spu.mutex);
            crWarning("Failure in packspu_CreateContext");
            return -1;
        }
    }
    else
        serverCtx = kPackspuNoNetworkContext;

    int32_t slot = 0;
    while (slot < pack_spu.numContexts && pack_spu.context[slot].clientState)
        slot++;
    if (slot == pack_spu.numContexts)
    {
        if (pack_spu.numContexts >= PACKSPU_MAX_CONTEXTS)
        {
            // The host made the context already: it must not stay behind.
            packspuPackDestroyContext(serverCtx);
            crUnlockMutex(&pack_spu.mutex);
            crWarning("Failure in packspu_CreateContext");
            return -1;
        }
        pack_spu.numContexts++;
    }
    PackContextSlot *newCtx = &pack_spu.context[slot];
    newCtx->clientState = crStateCreateContext(nullptr, visual, nullptr);
    CRASSERT(newCtx->clientState);
    newCtx->clientState->bufferobject.retainBufferData = GL_TRUE;
    newCtx->server_ctx = serverCtx;
    crUnlockMutex(&pack_spu.mutex);
    return slot + PACKSPU_CONTEXT_BASE;
}

extern "C" void APIENTRY packspu_DestroyContext(GLint ctx)
{
    auto *thread = static_cast<PackThread *>(crGetTSD(&g_packspuThreadKey));
    if (!thread)
    {
        crWarning("packspu_DestroyContext: context %d destroyed by a thread that never packed", ctx);
        return;
    }
    int32_t const slot = ctx - PACKSPU_CONTEXT_BASE;
    CRASSERT(slot >= 0);
    CRASSERT(slot < pack_spu.numContexts);
    PackContextSlot *context = &pack_spu.context[slot];
    packspuPackDestroyContext(context->server_ctx);
    if (context->clientState)
        crStateDestroyContext(context->clientState);
    context->clientState = nullptr;
    context->server_ctx = 0;
    if (thread->current_context == context)
    {
        thread->current_context = nullptr;
        crStateMakeCurrent(nullptr);
    }
}

extern "C" void APIENTRY packspu_MakeCurrent(GLint window, GLint nativeWindow, GLint ctx)
{
    PackThread *thread = packspuThread();
    CRASSERT(thread->packer);
    GLint serverCtx = 0;
    if (ctx)
    {
        int32_t const slot = ctx - PACKSPU_CONTEXT_BASE;
        CRASSERT(slot >= 0);
        CRASSERT(slot < pack_spu.numContexts);
        PackContextSlot *newCtx = &pack_spu.context[slot];
        CRASSERT(newCtx->clientState);
        thread->current_context = newCtx;
        crPackSetContext(thread->packer);
        crStateMakeCurrent(newCtx->clientState);
        serverCtx = newCtx->server_ctx;
    }
    else
    {
        thread->current_context = nullptr;
        crStateMakeCurrent(nullptr);
    }
    if (pack_spu.needs_swap)
        crPackMakeCurrentSWAP(window, nativeWindow, serverCtx);
    else
        crPackMakeCurrent(window, nativeWindow, serverCtx);
}

extern "C" GLint APIENTRY packspu_WindowCreate(const char *dpyName, GLint visBits)
{
    PackThread *thread = packspuThread();
    CRASSERT(thread->packer);
    GLint window = 0;
    int writeback = packspuServerConnection()->actual_network;
    crPackSetContext(thread->packer);
    if (pack_spu.needs_swap)
        crPackWindowCreateSWAP(dpyName, visBits, &window, &writeback);
    else
        crPackWindowCreate(dpyName, visBits, &window, &writeback);
    packspu_flush_buffer(thread);
    if (!thread->netServer.conn->actual_network)
        return __atomic_fetch_add(&g_idPackspuNextWindow, 1, __ATOMIC_RELAXED);
    packspuWait(&writeback);
    return pack_spu.needs_swap ? packspuSwapResult(window) : window;
}
