// Vertex and pixel buffer objects: the objects of the shared table, the four bindings of a
// context and the retained copy of each object's data.
#pragma once

#include "state/cr_statetypes.h"

struct CRBufferObjectState;
struct CRSharedState;

struct CRBufferObject
{
    /** The table's reference, one per binding, one per client array that records the object. */
    GLint refCount;
    GLuint id;
    /** The name on the receiving side. */
    GLuint hwid;
    GLenum usage;
    GLenum access;
    GLuint size;
    /** Non-null while mapped. */
    GLvoid *pointer;
    /** The retained copy (size bytes) or null. */
    GLvoid *data;
    GLboolean boundAsPackBuffer;
    CRBitVector dirty;
    /** The range the next difference sends: start, and its end measured from 0. */
    int64_t dirtyStart;
    int64_t dirtyLength;
    /** The shared record whose table holds the object; null for object 0 and once deleted. */
    CRSharedState *owner;
};

struct CRBufferObjectState
{
    GLboolean retainBufferData;
    CRBufferObject *arrayBuffer;
    CRBufferObject *elementsBuffer;
    CRBufferObject *packBuffer;
    CRBufferObject *unpackBuffer;
    /** The context's own object 0, in no table. */
    CRBufferObject *nullBuffer;
};

struct CRBufferObjectBits
{
    CRBitVector dirty;
    CRBitVector arrayBinding;
    CRBitVector elementsBinding;
    CRBitVector packBinding;
    CRBitVector unpackBinding;
};

extern "C" {

void crStateBufferObjectInit(CRContext *ctx);
void crStateBufferObjectDestroy(CRContext *ctx);

void crStateBindBufferARB(GLenum target, GLuint buffer);
void crStateGenBuffersARB(GLsizei n, GLuint *buffers);
void crStateDeleteBuffersARB(GLsizei n, const GLuint *buffers);
GLboolean crStateIsBufferARB(GLuint buffer);
void crStateBufferDataARB(GLenum target, GLsizeiptrARB size, const GLvoid *data, GLenum usage);
void crStateBufferSubDataARB(GLenum target, GLintptrARB offset, GLsizeiptrARB size, const GLvoid *data);
void crStateGetBufferSubDataARB(GLenum target, GLintptrARB offset, GLsizeiptrARB size, GLvoid *data);
void *crStateMapBufferARB(GLenum target, GLenum access);
GLboolean crStateUnmapBufferARB(GLenum target);
void crStateGetBufferParameterivARB(GLenum target, GLenum pname, GLint *params);
void crStateGetBufferPointervARB(GLenum target, GLenum pname, GLvoid **params);

GLboolean crStateIsBufferBound(GLenum target);
CRBufferObject *crStateGetBoundBufferObject(GLenum target, CRBufferObjectState *b);
GLuint crStateGetBufferHWID(GLuint id);
GLuint crStateBufferHWIDtoID(GLuint hwid);

void crStateBufferObjectDiff(CRBufferObjectBits *bb, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStateBufferObjectSwitch(CRBufferObjectBits *bb, const CRBitVector &bitID, CRContext *fromCtx,
                               CRContext *toCtx);

} // extern "C"
