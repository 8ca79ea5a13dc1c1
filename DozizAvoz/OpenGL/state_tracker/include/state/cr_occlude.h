// Occlusion queries: the context's own query objects and the active one. Sample counts are not
// known on this side: a result is always 0 and always available.
#pragma once

#include "state/cr_statetypes.h"

struct CRHashTable;

struct CROcclusionObject
{
    GLenum target;
    GLuint name;
    GLuint passedCounter;
    GLboolean active;
};

struct CROcclusionState
{
    /** Query objects by name, owned by the context. */
    CRHashTable *objects;
    /** The active query, 0 for none. */
    GLuint currentQueryObject;
};

struct CROcclusionBits
{
    CRBitVector dirty;
};

extern "C" {

void crStateOcclusionInit(CRContext *ctx);
void crStateOcclusionDestroy(CRContext *ctx);
void crStateGenQueriesARB(GLsizei n, GLuint *queries);
void crStateDeleteQueriesARB(GLsizei n, const GLuint *ids);
GLboolean crStateIsQueryARB(GLuint id);
void crStateGetQueryivARB(GLenum target, GLenum pname, GLint *params);
void crStateGetQueryObjectivARB(GLuint id, GLenum pname, GLint *params);
void crStateGetQueryObjectuivARB(GLuint id, GLenum pname, GLuint *params);
void crStateBeginQueryARB(GLenum target, GLuint id);
void crStateEndQueryARB(GLenum target);
void crStateOcclusionDiff(CROcclusionBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStateOcclusionSwitch(CROcclusionBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);

} // extern "C"
