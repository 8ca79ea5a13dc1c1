// Display lists: names in the shared table, the compile state and the list base.
#include "state_internal.h"

#include "cr_hash.h"
#include "cr_mem.h"

namespace {

CRListsBits &listBits()
{
    return crstate::g_stateBits->lists;
}

} // namespace

extern "C" void crStateListsInit(CRContext *ctx)
{
    ctx->lists.base = 0;
    ctx->lists.currentIndex = 0;
    ctx->lists.mode = 0;
    crBitOrIn(listBits().base, ctx->bitID);
    crBitOrIn(listBits().dirty, ctx->bitID);
}

extern "C" void crStateListsDestroy(CRContext *)
{
}

extern "C" void crStateNewList(GLuint list, GLenum mode)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glNewList called in Begin/End"))
        return;
    if (list == 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glNewList(list=0)");
        return;
    }
    if (g->lists.currentIndex)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glNewList called inside display list");
        return;
    }
    if (mode != GL_COMPILE && mode != GL_COMPILE_AND_EXECUTE)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glNewList invalid mode");
        return;
    }
    crstate::flush(g);
    if (!crHashtableIsKeyUsed(g->shared->dlistTable, list))
        crHashtableAdd(g->shared->dlistTable, list, nullptr);
    g->lists.currentIndex = list;
    g->lists.mode = mode;
}

extern "C" void crStateEndList(void)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glEndList called in Begin/End"))
        return;
    if (!g->lists.currentIndex)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glEndList called outside display list");
        return;
    }
    g->lists.currentIndex = 0;
    g->lists.mode = 0;
}

extern "C" GLuint crStateGenLists(GLsizei range)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGenLists called in Begin/End"))
        return 0;
    if (range < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "Negative range passed to glGenLists: %d", range);
        return 0;
    }
    // A range of 0 reserves nothing; a pool that has no such run answers 0, never a run at 0.
    if (range == 0)
        return 0;
    CRHashTable *table = g->shared->dlistTable;
    GLuint const first = crHashtableAllocKeys(table, static_cast<GLuint>(range));
    // Each reserved name gets its (empty) entry: the table returns a name to the pool only with
    // its entry, so without one glDeleteLists would leave the name a list for good.
    if (first)
        for (GLuint name = first; name - first < static_cast<GLuint>(range); name++)
            crHashtableAdd(table, name, nullptr);
    return first;
}

extern "C" void crStateDeleteLists(GLuint list, GLsizei range)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glDeleteLists called in Begin/End"))
        return;
    if (range < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "Negative range passed to glDeleteLists: %d", range);
        return;
    }
    if (range > 0)
        crHashtableDeleteBlock(g->shared->dlistTable, list, static_cast<GLuint>(range), crFree);
}

extern "C" GLboolean crStateIsList(GLuint list)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glIsList called in Begin/End"))
        return GL_FALSE;
    if (list == 0)
        return GL_FALSE;
    return crHashtableIsKeyUsed(g->shared->dlistTable, list) ? GL_TRUE : GL_FALSE;
}

extern "C" void crStateListBase(GLuint base)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "ListBase called in Begin/End"))
        return;
    g->lists.base = base;
    crstate::markChanged(g, listBits().base, listBits().dirty);
}

extern "C" void crStateListsDiff(CRListsBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx)
{
    if (crBitTest(b->base, bitID))
    {
        if (fromCtx->lists.base != toCtx->lists.base)
        {
            crstate::g_diffDispatch.ListBase(toCtx->lists.base);
            fromCtx->lists.base = toCtx->lists.base;
        }
        crBitClear(b->base, bitID);
    }
    crBitClear(b->dirty, bitID);
}

extern "C" void crStateListsSwitch(CRListsBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx)
{
    if (crBitTest(b->base, bitID))
    {
        if (fromCtx->lists.base != toCtx->lists.base)
        {
            crstate::g_diffDispatch.ListBase(toCtx->lists.base);
            crBitFill(b->base);
            crBitFill(b->dirty);
        }
        crBitClear(b->base, bitID);
    }
    crBitClear(b->dirty, bitID);
}
