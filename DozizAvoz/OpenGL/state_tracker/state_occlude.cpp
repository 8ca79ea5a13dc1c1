// Occlusion queries: names, begin and end checked as OpenGL does, results answered locally.
#include "state_internal.h"

#include "cr_hash.h"
#include "cr_mem.h"

namespace {

/** These calls run the pending flush callback before they refuse a call inside Begin/End. */
CRContext *occludeContext(const char *pszInBeginEnd, crstate::CallSite where = crstate::CallSite::here())
{
    CRContext *g = crstate::currentContext();
    crstate::flush(g);
    if (crstate::refusedInBeginEnd(g, pszInBeginEnd, where))
        return nullptr;
    return g;
}

// Null means the name has no object yet: crStateGenQueriesARB only reserves names, and the object
// is made by the first crStateBeginQueryARB.
CROcclusionObject *occludeLookup(CRContext *g, GLuint id)
{
    return static_cast<CROcclusionObject *>(crHashtableSearch(g->occlusion.objects, id));
}

// Shared by the signed and unsigned queries, which differ only in T. The call site is passed down
// so that a recorded error names the entry point rather than this helper.
template <typename T>
void occludeGetObject(GLuint id, GLenum pname, T *params, const char *pszInBeginEnd, const char *pszBad,
                      const char *pszBadPname, crstate::CallSite where = crstate::CallSite::here())
{
    CRContext *g = occludeContext(pszInBeginEnd, where);
    if (!g)
        return;
    CROcclusionObject *q = occludeLookup(g, id);
    // A name without an object and a query that has not ended are refused with the same error, and
    // *params keeps its old value.
    if (!q || q->active)
    {
        crStateError(where.line(), where.file_name(), GL_INVALID_OPERATION, "%s", pszBad);
        return;
    }
    switch (pname)
    {
        case GL_QUERY_RESULT_ARB: *params = static_cast<T>(q->passedCounter); break;
        // The counter is held in the context itself, so once the query has ended its result is
        // there to read and nobody has to poll.
        case GL_QUERY_RESULT_AVAILABLE_ARB: *params = 1; break;
        default: crStateError(where.line(), where.file_name(), GL_INVALID_ENUM, "%s", pszBadPname); break;
    }
}

} // namespace

extern "C" void crStateOcclusionInit(CRContext *ctx)
{
    // The table owns the query objects. Each is a single crCalloc block, so plain crFree is enough
    // as the release callback here and in crStateDeleteQueriesARB.
    ctx->occlusion.objects = crAllocHashtable();
    // Zero stands for no active query.
    ctx->occlusion.currentQueryObject = 0;
}

extern "C" void crStateOcclusionDestroy(CRContext *ctx)
{
    crFreeHashtable(ctx->occlusion.objects, crFree);
    ctx->occlusion.objects = nullptr;
}

extern "C" void crStateGenQueriesARB(GLsizei n, GLuint *queries)
{
    CRContext *g = occludeContext("glGenQueriesARB called in Begin/End");
    if (!g)
        return;
    if (n < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glGenQueriesARB(n < 0)");
        return;
    }
    // The key pool reserves only runs of at least one name: nothing to hand out for 0.
    if (n == 0)
        return;
    // The pool returns the first of n consecutive names, or 0 on failure. With first = 5 and n = 3
    // the caller receives 5, 6 and 7.
    GLuint const first = crHashtableAllocKeys(g->occlusion.objects, static_cast<GLuint>(n));
    if (!first)
    {
        CRSTATE_ERROR(GL_OUT_OF_MEMORY, "glGenQueriesARB");
        return;
    }
    for (GLsizei i = 0; i < n; i++)
        queries[i] = first + static_cast<GLuint>(i);
}

extern "C" void crStateDeleteQueriesARB(GLsizei n, const GLuint *ids)
{
    CRContext *g = occludeContext("glDeleteQueriesARB called in Begin/End");
    if (!g)
        return;
    if (n < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glDeleteQueriesARB(n < 0)");
        return;
    }
    for (GLsizei i = 0; i < n; i++)
    {
        // OpenGL ignores zero and unused names in a delete. A name listed twice is covered too,
        // since its object is gone by the second pass.
        if (!ids[i] || !occludeLookup(g, ids[i]))
            continue;
        crHashtableDelete(g->occlusion.objects, ids[i], crFree);
        // Deleting the active query ends it; kept active, its missing object would refuse every
        // later end and begin of the context.
        if (g->occlusion.currentQueryObject == ids[i])
            g->occlusion.currentQueryObject = 0;
    }
}

extern "C" GLboolean crStateIsQueryARB(GLuint id)
{
    CRContext *g = occludeContext("glIsQueryARB called in begin/end");
    if (!g)
        return GL_FALSE;
    // The id is tested first, so 0 is answered without asking the table.
    return id && crHashtableIsKeyUsed(g->occlusion.objects, id) ? GL_TRUE : GL_FALSE;
}

extern "C" void crStateGetQueryivARB(GLenum, GLenum pname, GLint *params)
{
    CRContext *g = occludeContext("glGetGetQueryivARB called in begin/end");
    if (!g)
        return;
    switch (pname)
    {
        case GL_QUERY_COUNTER_BITS_ARB: *params = 32; break;
        // Reads 0 while no query is active.
        case GL_CURRENT_QUERY_ARB: *params = static_cast<GLint>(g->occlusion.currentQueryObject); break;
        default: CRSTATE_ERROR(GL_INVALID_ENUM, "glGetGetQueryivARB(pname)"); break;
    }
}

extern "C" void crStateGetQueryObjectivARB(GLuint id, GLenum pname, GLint *params)
{
    occludeGetObject(id, pname, params, "glGetGetQueryObjectivARB called in begin/end", "glGetQueryObjectivARB",
                     "glGetQueryObjectivARB(pname)");
}

extern "C" void crStateGetQueryObjectuivARB(GLuint id, GLenum pname, GLuint *params)
{
    occludeGetObject(id, pname, params, "glGetGetQueryObjectuivARB called in begin/end", "glGetQueryObjectuivARB",
                     "glGetQueryObjectuivARB(pname)");
}

extern "C" void crStateBeginQueryARB(GLenum target, GLuint id)
{
    CRContext *g = occludeContext("glBeginQueryARB called in Begin/End");
    if (!g)
        return;
    // Two refusals share this branch and the bad target wins: a wrong target during an active
    // query reports GL_INVALID_ENUM, not GL_INVALID_OPERATION.
    if (target != GL_SAMPLES_PASSED_ARB || g->occlusion.currentQueryObject)
    {
        CRSTATE_ERROR(target != GL_SAMPLES_PASSED_ARB ? GL_INVALID_ENUM : GL_INVALID_OPERATION,
                      "glBeginQueryARB(target)");
        return;
    }
    CROcclusionObject *q = occludeLookup(g, id);
    if (q && q->active)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glBeginQueryARB");
        return;
    }
    if (!q)
    {
        // The object is created on first begin. crCalloc clears it, so only the fields that are
        // not zero need setting.
        q = static_cast<CROcclusionObject *>(crCalloc(sizeof(CROcclusionObject)));
        if (!q)
        {
            CRSTATE_ERROR(GL_OUT_OF_MEMORY, "glBeginQueryARB");
            return;
        }
        q->target = GL_SAMPLES_PASSED_ARB;
        q->name = id;
        crHashtableAdd(g->occlusion.objects, id, q);
    }
    q->active = GL_TRUE;
    // A query object can be begun again, so the count of its former run is dropped.
    q->passedCounter = 0;
    // Recorded last, after the allocation can no longer fail; a refused begin leaves no query
    // marked as current.
    g->occlusion.currentQueryObject = id;
}

extern "C" void crStateEndQueryARB(GLenum target)
{
    CRContext *g = occludeContext("glEndQueryARB called in Begin/End");
    if (!g)
        return;
    if (target != GL_SAMPLES_PASSED_ARB)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glEndQueryARB(target)");
        return;
    }
    // With no query active the lookup runs on 0 and finds no object, which leads to the error
    // below.
    CROcclusionObject *q = occludeLookup(g, g->occlusion.currentQueryObject);
    if (!q || !q->active)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glEndQueryARB with glBeginQueryARB");
        return;
    }
    q->passedCounter = 0;
    // Both marks must go together: active blocks reading the result and beginning this query,
    // while currentQueryObject blocks beginning any other one.
    q->active = GL_FALSE;
    g->occlusion.currentQueryObject = 0;
}

// No bits are tested or cleared, because the query calls above mark none.
extern "C" void crStateOcclusionDiff(CROcclusionBits *, const CRBitVector &, CRContext *, CRContext *)
{
}

extern "C" void crStateOcclusionSwitch(CROcclusionBits *, const CRBitVector &, CRContext *, CRContext *)
{
    // Nothing to send: the host keeps its own query objects. A context left with an active
    // query simply keeps it recorded; its end is checked when that context is current again.
}
