// Packer contexts: creation, the per-thread current context, callbacks, and the fatal paths
// of the encoder frame.
#include "cr_mem.h"
#include "cr_pack.h"

namespace crpack {

// Keeps one packer context per thread in a thread-specific slot, and holds the flush step that the
// encoders fall back on. A new context starts zeroed, so its flush function must be set before
// anything flushes; a flush without one ends in the fatal path. Splitting a primitive and making
// room share that checked flush, which also demands a current buffer afterwards.
CRTSD g_contextKey;

void fatalNoContext(const char *file, int line)
{
    crError("Are you trying to run a threaded app ?\nBuild with 'make threadsafe'\n"
            "Assertion failed: %s, file %s, line %d", "pc", file, line);
}

void fatalAssert(const char *expr, const char *file, int line)
{
    crError("Assertion failed: %s, file %s, line %d", expr, file, line);
}

static void callFlush(CRPackContext *pc, const char *file, int line)
{
    if (pc->flush_fn == nullptr)
        fatalAssert("pc->flush_fn", file, line);
    pc->flush_fn(pc->flush_data);
    if (pc->currentBuffer == nullptr)
        fatalAssert("pc->currentBuffer", file, line);
}

void splitPrimitive(CRPackContext *pc, const char *file, int line)
{
    callFlush(pc, file, line);
    pc->buffer.has_primitive = 0;
}

// Flushes without testing for room first, then tests once for one opcode and cbData bytes. A
// request too large even for the flushed buffer is therefore fatal instead of flushing again.
void makeRoom(CRPackContext *pc, uint64_t cbData, const char *roomExpr, const char *file, int line)
{
    callFlush(pc, file, line);
    if (!canHold(pc->buffer, 1, cbData))
        fatalAssert(roomExpr, file, line);
}

} // namespace crpack

extern "C" CRPackContext *crPackNewContext(int byte_swap)
{
    auto *pc = static_cast<CRPackContext *>(crCalloc(sizeof(CRPackContext)));
    crInitMutex(&pc->mutex);
    pc->byte_swap = byte_swap;
    pc->debug_line = -1;
    return pc;
}

extern "C" void crPackDeleteContext(CRPackContext *pc)
{
    // The mutex lives inside the context, so it goes before the memory. debug_file is owned by the
    // context and freed with it.
    crFreeMutex(&pc->mutex);
    crFree(pc->debug_file);
    crFree(pc);
}

extern "C" void crPackSetContext(CRPackContext *pc)
{
    crSetTSD(&crpack::g_contextKey, pc);
}

extern "C" CRPackContext *crPackGetContext(void)
{
    return static_cast<CRPackContext *>(crGetTSD(&crpack::g_contextKey));
}

extern "C" void crPackFlushFunc(CRPackContext *pc, CRPackFlushFunc ff)
{
    pc->flush_fn = ff;
}

extern "C" void crPackFlushArg(CRPackContext *pc, void *flush_data)
{
    pc->flush_data = flush_data;
}

extern "C" void crPackSendHugeFunc(CRPackContext *pc, CRPackSendHugeFunc shf)
{
    pc->send_huge_fn = shf;
}

extern "C" void crPackErrorFunction(CRPackContext *pc, CRPackErrorHandlerFunc errf)
{
    pc->error_fn = errf;
}
