// The dispatch adapter for the hand-written packets. Queries (CreateContext, WindowCreate,
// GetBufferSubDataARB) need a host that answers; they stay null here.
#include "cr_unpack_table.h"
#include "spu_dispatch_table.h"

#include "unpack_dispatch.h"

thread_local SPUDispatchTable *crunpack::t_dispatch;

namespace {

using crunpack::t_dispatch;

void APIENTRY adaptBegin(GLenum mode) { t_dispatch->Begin(mode); }
void APIENTRY adaptEnd() { t_dispatch->End(); }
void APIENTRY adaptBoundsInfoCR(const GLint *bounds, const GLbyte *payload, GLint len, GLint num_opcodes)
{
    t_dispatch->BoundsInfoCR(bounds, payload, len, num_opcodes);
}
void APIENTRY adaptWindowVisibleRegion(GLint window, GLint count, const GLint *rects)
{
    t_dispatch->WindowVisibleRegion(window, count, rects);
}
void APIENTRY adaptBufferDataARB(GLenum target, GLsizeiptrARB size, const GLvoid *data, GLenum usage)
{
    t_dispatch->BufferDataARB(target, size, data, usage);
}
void APIENTRY adaptBufferSubDataARB(GLenum target, GLintptrARB offset, GLsizeiptrARB size, const GLvoid *data)
{
    t_dispatch->BufferSubDataARB(target, offset, size, data);
}
void APIENTRY adaptDeleteBuffersARB(GLsizei n, const GLuint *names) { t_dispatch->DeleteBuffersARB(n, names); }
void APIENTRY adaptDeleteFencesNV(GLsizei n, const GLuint *names) { t_dispatch->DeleteFencesNV(n, names); }
void APIENTRY adaptDeleteQueriesARB(GLsizei n, const GLuint *names) { t_dispatch->DeleteQueriesARB(n, names); }
void APIENTRY adaptVonnetParametervCR(GLenum target, GLenum type, GLsizei count, const GLvoid *values)
{
    t_dispatch->VonnetParametervCR(target, type, count, values);
}

} // namespace

void crUnpackTableFromDispatch(CRUnpackTable *table, SPUDispatchTable *dispatch)
{
    *table = CRUnpackTable();
    crunpack::t_dispatch = dispatch;
    CRUnpackCoreTable &core = table->core;
    core.Begin = adaptBegin;
    core.End = adaptEnd;
    core.BoundsInfoCR = adaptBoundsInfoCR;
    core.WindowVisibleRegion = adaptWindowVisibleRegion;
    core.BufferDataARB = adaptBufferDataARB;
    core.BufferSubDataARB = adaptBufferSubDataARB;
    core.DeleteBuffersARB = adaptDeleteBuffersARB;
    core.DeleteFencesNV = adaptDeleteFencesNV;
    core.DeleteQueriesARB = adaptDeleteQueriesARB;
    core.VonnetParametervCR = adaptVonnetParametervCR;
    crunpack::fillGeneratedFromDispatch(table);
}
