// The pack unit's entry point and life cycle: the unit record, the per-thread records with
// their connections and packer contexts, and the named-function table.
//
// Linux notes:
// - Process attach and detach are the constructor and destructor of a static object of the
//   library.
// - The platform has no per-thread detach call for libraries: a thread's end runs the
//   destructor of the unit's thread key, which releases its record as QuilPackDetachThread
//   does.
#include "packspu.h"

#include "cr_error.h"
#include "cr_glstate.h"
#include "cr_mem.h"
#include "cr_string.h"

#include <stdio.h>

PackSPU pack_spu;
CRTSD g_packspuThreadKey;
SPUNamedFunctionTable packspuNamedFunctions[SPU_SLOT_COUNT + 1];

namespace {

/** The guest-driver transport ignores the host part. */
const char kPackspuDefaultServer[] = "quilhgcm://llp:7000";
constexpr int32_t kPackspuBufferSize = 0x500000;
constexpr int32_t kPackspuInjectBufferSize = 0x10000;

PackspuConnectionHook g_pfnPackspuConnectionHook;
const char *g_pszPackspuServer = kPackspuDefaultServer;
SPUFunctionList g_packspuFunctionList = {nullptr, nullptr, packspuNamedFunctions};

void packspuSetOption(int32_t *field, const char *value)
{
    sscanf(value, "%d", field);
}

void packspuSetGatherOption(void *, const char *value)
{
    packspuSetOption(&pack_spu.emit_GATHER_POST_SWAPBUFFERS, value);
}

void packspuSetSwapSyncOption(void *, const char *value)
{
    packspuSetOption(&pack_spu.swapbuffer_sync, value);
}

const SPUOptions g_aPackspuOptions[] = {
    {"emit_GATHER_POST_SWAPBUFFERS", CR_BOOL, 1, "0", nullptr, nullptr, "Emit a parameter after SwapBuffers",
     packspuSetGatherOption},
    {"swapbuffer_sync", CR_BOOL, 1, "1", nullptr, nullptr, "Sync on SwapBuffers", packspuSetSwapSyncOption},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

/** A thread ends: its record goes, as with QuilPackDetachThread. */
void packspuThreadEnds(void *pv)
{
    auto *thread = static_cast<PackThread *>(pv);
    crLockMutex(&pack_spu.mutex);
    if (thread->inUse && thread->netServer.conn && thread->id == crThreadID())
        packspuReleaseThread(thread);
    crUnlockMutex(&pack_spu.mutex);
}

void packspuEnsureThreadKey()
{
    if (__atomic_load_n(&g_packspuThreadKey.marker, __ATOMIC_ACQUIRE) != CR_TSD_MARKER)
        crInitTSDF(&g_packspuThreadKey, packspuThreadEnds);
}

/**
 * Process attach and detach. A static object rather than ELF fini code: its destructor runs
 * among the exit handlers, before those of the libraries the unit uses (the transport's device
 * port among them), which the connection layer's teardown still needs.
 */
struct PackspuProcess
{
    PackspuProcess() { crInitMutex(&pack_spu.mutex); }
    ~PackspuProcess()
    {
        crFreeMutex(&pack_spu.mutex);
        crNetTearDown();
    }
} g_packspuProcess;

/**
 * Connects a new record: the first one of the process to the server (it becomes the server
 * connection), the others as additional clients of the server connection. The caller holds
 * the unit lock; false when the first connection fails.
 */
bool packspuConnect(PackThread *thread, bool fInject)
{
    if (!fInject && pack_spu.numThreads == 0)
    {
        crNetInit(packspu_receive, nullptr);
        crNetServerConnect(&thread->netServer);
        if (!thread->netServer.conn)
            return false;
        if (g_pfnPackspuConnectionHook)
            g_pfnPackspuConnectionHook(thread->netServer.conn);
        pack_spu.needs_swap = thread->netServer.conn->swap;
        pack_spu.current_thread_index = static_cast<int32_t>(thread - pack_spu.thread);
        return true;
    }
    crNetNewClient(packspuServerConnection(), &thread->netServer);
    CRASSERT(thread->netServer.conn);
    if (g_pfnPackspuConnectionHook)
        g_pfnPackspuConnectionHook(thread->netServer.conn);
    return true;
}

/** Makes a record in the first free slot; the caller holds the unit lock. */
PackThread *packspuMakeRecord(uint32_t id, bool fInject)
{
    int i = 0;
    while (i < MAX_THREADS && pack_spu.thread[i].inUse)
        i++;
    CRASSERT(i < MAX_THREADS);
    PackThread *thread = &pack_spu.thread[i];
    thread->id = id;
    thread->current_context = nullptr;
    thread->bInjectThread = fInject;
    thread->inUse = 1;
    thread->primitiveState = -1;
    thread->netServer.name = crStrdup(pack_spu.server_name);
    thread->netServer.buffer_size = fInject ? kPackspuInjectBufferSize : pack_spu.buffer_size;
    if (!packspuConnect(thread, fInject))
    {
        crFree(thread->netServer.name);
        memset(thread, 0, sizeof(*thread));
        return nullptr;
    }

    CRASSERT(thread->packer == NULL);
    thread->packer = crPackNewContext(pack_spu.needs_swap);
    CRASSERT(thread->packer);
    CRConnection *conn = thread->netServer.conn;
    crPackInitBuffer(&thread->mainBuffer, crNetAlloc(conn), static_cast<int>(conn->buffer_size),
                     static_cast<int>(conn->mtu));
    thread->mainBuffer.barf_ok = conn->Barf != nullptr;
    crPackSetBuffer(thread->packer, &thread->mainBuffer);
    crPackFlushFunc(thread->packer, packspu_flush_buffer);
    crPackFlushArg(thread->packer, thread);
    crPackSendHugeFunc(thread->packer, packspu_send_huge);
    crPackSetContext(thread->packer);

    crSetTSD(&g_packspuThreadKey, thread);
    pack_spu.numThreads++;
    return thread;
}

SPUFunctionList *packspuInitEntry(int id, SPU *, SPU *, unsigned int, unsigned int)
{
    return packspuInit(id);
}

void packspuSelf(SPUDispatchTable *)
{
}

} // namespace

void packspuBuildNamedFunctions(void)
{
    for (int i = 0; i < SPU_SLOT_COUNT; i++)
    {
        SPUNamedFunctionTable &entry = packspuNamedFunctions[i];
        // The names live as long as the unit; a second init (tests) reuses them.
        if (!entry.name)
            entry.name = crStrdup(g_apszSPUSlotNames[i]);
        entry.fn = pack_spu.needs_swap ? g_aPackspuSlotFunctions[i].swapped : g_aPackspuSlotFunctions[i].plain;
    }
    packspuNamedFunctions[SPU_SLOT_COUNT] = {nullptr, nullptr};
}

void packspuSetConnectionHook(const char *server, PackspuConnectionHook hook)
{
    g_pszPackspuServer = server ? server : kPackspuDefaultServer;
    g_pfnPackspuConnectionHook = hook;
}

SPUFunctionList *packspuInit(int id)
{
    pack_spu.id = id;
    memset(pack_spu.context, 0, sizeof(pack_spu.context));
    memset(pack_spu.thread, 0, sizeof(pack_spu.thread));
    pack_spu.numContexts = 0;
    pack_spu.numThreads = 0;
    pack_spu.emit_GATHER_POST_SWAPBUFFERS = 0;
    pack_spu.swapbuffer_sync = 0;
    crFree(pack_spu.server_name);
    pack_spu.server_name = crStrdup(g_pszPackspuServer);
    pack_spu.buffer_size = kPackspuBufferSize;
    packspuEnsureThreadKey();

    PackThread *thread = packspuNewThread(crThreadID());
    if (!thread)
    {
        // The loader unloads a unit whose init failed, and with it this pointer.
        crFree(pack_spu.server_name);
        pack_spu.server_name = nullptr;
        return nullptr;
    }
    CRASSERT(thread == &(pack_spu.thread[0]));
    pack_spu.current_thread_index = 0;
    packspuBuildNamedFunctions();
    crStateInit();
    return &g_packspuFunctionList;
}

/** A key that exists is freed; one already freed by an earlier cleanup, or never made (an
 *  init that failed before its first context), is left alone. */
void packspuFreeKey(CRTSD *tsd)
{
    if (__atomic_load_n(&tsd->marker, __ATOMIC_ACQUIRE) == CR_TSD_MARKER)
        crFreeTSD(tsd);
}

int packspuCleanup(void)
{
    crLockMutex(&pack_spu.mutex);
    for (PackThread &thread : pack_spu.thread)
        if (thread.inUse && thread.packer)
        {
            crPackDeleteContext(thread.packer);
            thread.packer = nullptr;
        }
    packspuFreeKey(&g_packspuThreadKey);
    packspuFreeKey(&crpack::g_contextKey);
    crUnlockMutex(&pack_spu.mutex);
    return 1;
}

PackThread *packspuNewThread(uint32_t id)
{
    crLockMutex(&pack_spu.mutex);
    CRASSERT(pack_spu.numThreads < MAX_THREADS);
    PackThread *thread = packspuMakeRecord(id, false);
    crUnlockMutex(&pack_spu.mutex);
    return thread;
}

PackThread *packspuThread(void)
{
    auto *thread = static_cast<PackThread *>(crGetTSD(&g_packspuThreadKey));
    if (!thread)
        thread = packspuNewThread(crThreadID());
    CRASSERT(thread);
    return thread;
}

void packspuReleaseThread(PackThread *thread)
{
    CRASSERT(pack_spu.numThreads>0);
    packspu_flush_buffer(thread);
    CRConnection *conn = thread->netServer.conn;
    if (CRPackContext *pc = thread->packer)
    {
        crLockMutex(&pc->mutex);
        crPackSetContext(nullptr);
        crUnlockMutex(&pc->mutex);
        crPackDeleteContext(pc);
    }
    // The buffers' blocks belong to the connection that goes with them.
    if (thread->mainBuffer.pack)
        crNetFree(conn, thread->mainBuffer.pack);
    if (thread->primitiveBuffer.pack)
        crNetFree(conn, thread->primitiveBuffer.pack);
    crNetFreeConnection(conn);
    crFree(thread->netServer.name);
    pack_spu.numThreads--;
    if (crGetTSD(&g_packspuThreadKey) == thread)
        crSetTSD(&g_packspuThreadKey, nullptr);
    memset(thread, 0, sizeof(*thread));
    int32_t const index = static_cast<int32_t>(thread - pack_spu.thread);
    if (index == pack_spu.current_thread_index)
        for (int32_t i = 0; i < MAX_THREADS; i++)
            if (pack_spu.thread[i].inUse)
            {
                pack_spu.current_thread_index = i;
                break;
            }
}

extern "C" void APIENTRY QuilPackSetInjectThread(void)
{
    crLockMutex(&pack_spu.mutex);
    PackThread *thread = static_cast<PackThread *>(crGetTSD(&g_packspuThreadKey));
    CRASSERT(!thread);
    CRASSERT((pack_spu.numThreads>0) && (pack_spu.numThreads<MAX_THREADS));
    packspuMakeRecord(crThreadID(), true);
    crUnlockMutex(&pack_spu.mutex);
}

extern "C" void packspuStopInjectWaits(void)
{
    // Without the unit lock: an inject Flush holds it through its round trips.
    for (PackThread &thread : pack_spu.thread)
        if (__atomic_load_n(&thread.inUse, __ATOMIC_ACQUIRE) && __atomic_load_n(&thread.bInjectThread, __ATOMIC_RELAXED))
            __atomic_store_n(&thread.fHostLost, 1, __ATOMIC_RELAXED);
}

extern "C" GLuint APIENTRY QuilPackGetInjectID(void)
{
    crLockMutex(&pack_spu.mutex);
    PackThread *thread = static_cast<PackThread *>(crGetTSD(&g_packspuThreadKey));
    CRASSERT(thread && thread->netServer.conn && thread->netServer.conn->type==CR_QUILHGCM);
    GLuint const id = thread->netServer.conn->u32HgcmClientID;
    crUnlockMutex(&pack_spu.mutex);
    return id;
}

extern "C" void APIENTRY QuilPackSetInjectID(GLuint id)
{
    crLockMutex(&pack_spu.mutex);
    PackThread *thread = static_cast<PackThread *>(crGetTSD(&g_packspuThreadKey));
    CRASSERT(thread && thread->netServer.conn && thread->netServer.conn->type==CR_QUILHGCM && thread->bInjectThread);
    thread->netServer.conn->u32InjectClientID = id;
    crUnlockMutex(&pack_spu.mutex);
}

extern "C" void APIENTRY QuilPackAttachThread(void)
{
    crSetTSD(&g_packspuThreadKey, nullptr);
}

extern "C" void APIENTRY QuilPackDetachThread(void)
{
    auto *thread = static_cast<PackThread *>(crGetTSD(&g_packspuThreadKey));
    if (!thread)
        return;
    crLockMutex(&pack_spu.mutex);
    if (thread->inUse && thread->id == crThreadID() && thread->netServer.conn)
        packspuReleaseThread(thread);
    crUnlockMutex(&pack_spu.mutex);
}

extern "C" int SPULoad(const char **name, const char **super, SPUInitFuncPtr *init, SPUSelfDispatchFuncPtr *self,
                       SPUCleanupFuncPtr *cleanup, const SPUOptions **options, int *flags)
{
    *name = "pack";
    *super = nullptr;
    *init = packspuInitEntry;
    *self = packspuSelf;
    *cleanup = packspuCleanup;
    *options = g_aPackspuOptions;
    *flags = 7;
    return 1;
}
