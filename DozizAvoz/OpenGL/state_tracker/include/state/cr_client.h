// Client-side state: pixel store, the 31 client vertex arrays with their compiled-array lock,
// and the client attribute stack.
#pragma once

#include "cr_pixeldata.h" // CRPixelStoreState, shared with the pixel helpers
#include "state/cr_statetypes.h"

struct CRBufferObject;

#define CRSTATECLIENT_MAX_VERTEXARRAYS 31
#define CR_MAX_CLIENT_ATTRIB_STACK_DEPTH 16

struct CRClientArray
{
    /** Client address, or offset into buffer. */
    const GLvoid *pointer;
    GLint size;
    GLenum type;
    /** As stored: never 0 after a pointer call. */
    GLint stride;
    GLboolean enabled;
    GLboolean normalized;
    GLint elementSize;
    /** The array-buffer binding in force when the pointer was set. */
    CRBufferObject *buffer;
    GLboolean locked;
    const GLvoid *previousPointer;
    GLint previousStride;
};

/** The arrays in storage order, then the compiled-array lock. */
struct CRVertexArrays
{
    CRClientArray v;
    CRClientArray n;
    CRClientArray c;
    CRClientArray i;
    CRClientArray t[CR_MAX_TEXTURE_UNITS];
    CRClientArray e;
    CRClientArray s;
    CRClientArray f;
    CRClientArray a[CR_MAX_VERTEX_ATTRIBS];
    GLint lockFirst;
    GLint lockCount;
    GLboolean locked;
    /** Set by the pack unit once it has sent the locked range. */
    GLboolean synced;
};

struct CRClientState
{
    CRPixelStoreState pack;
    CRPixelStoreState unpack;
    CRVertexArrays array;
    GLint curClientTextureUnit;
    GLint attribStackDepth;
    GLbitfield pushMaskStack[CR_MAX_CLIENT_ATTRIB_STACK_DEPTH];
    GLint pixelStoreStackDepth;
    CRPixelStoreState pixelPackStoreStack[CR_MAX_CLIENT_ATTRIB_STACK_DEPTH];
    CRPixelStoreState pixelUnpackStoreStack[CR_MAX_CLIENT_ATTRIB_STACK_DEPTH];
    GLint vertexArrayStackDepth;
    CRVertexArrays vertexArrayStack[CR_MAX_CLIENT_ATTRIB_STACK_DEPTH];
};

struct CRClientBits
{
    CRBitVector dirty;
    CRBitVector pack;
    CRBitVector unpack;
    CRBitVector enableClientState;
    CRBitVector clientPointer;
    /** One vector per array, in storage order (allocated by crStateClientInitBits). */
    CRBitVector *arrays[CRSTATECLIENT_MAX_VERTEXARRAYS];
};

extern "C" {

void crStateClientInit(CRContext *ctx);
void crStateClientDestroy(CRContext *ctx);
void crStateClientInitBits(CRClientBits *c);
void crStateClientDestroyBits(CRClientBits *c);

void crStatePixelStorei(GLenum pname, GLint param);
void crStatePixelStoref(GLenum pname, GLfloat param);

void crStateEnableClientState(GLenum array);
void crStateDisableClientState(GLenum array);

void crStateVertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer);
void crStateColorPointer(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer);
void crStateSecondaryColorPointerEXT(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer);
void crStateIndexPointer(GLenum type, GLsizei stride, const GLvoid *pointer);
void crStateNormalPointer(GLenum type, GLsizei stride, const GLvoid *pointer);
void crStateTexCoordPointer(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer);
void crStateEdgeFlagPointer(GLsizei stride, const GLvoid *pointer);
void crStateFogCoordPointerEXT(GLenum type, GLsizei stride, const GLvoid *pointer);
void crStateVertexAttribPointerARB(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                   const GLvoid *pointer);
void crStateVertexAttribPointerNV(GLuint index, GLint size, GLenum type, GLsizei stride, const GLvoid *pointer);
void crStateInterleavedArrays(GLenum format, GLsizei stride, const GLvoid *pointer);

void crStateGetPointerv(GLenum pname, GLvoid **params);
void crStateGetVertexAttribPointervNV(GLuint index, GLenum pname, GLvoid **pointer);
void crStateGetVertexAttribPointervARB(GLuint index, GLenum pname, GLvoid **pointer);

void crStatePushClientAttrib(GLbitfield mask);
void crStatePopClientAttrib(void);

void crStateLockArraysEXT(GLint first, GLint count);
void crStateUnlockArraysEXT(void);

GLboolean crStateUseServerArrays(void);
GLboolean crStateUseServerArrayElements(void);
/** Arrays by index: 0 vertex, 1 colour, 2 fog, 3 secondary colour, 4 edge flag, 5 index,
 *  6 normal, 7..14 texture units, 15..30 generic attributes. */
CRClientArray *crStateGetClientPointerByIndex(int index, CRVertexArrays *array);

void crStateVertexArrayRangeNV(GLsizei length, const GLvoid *pointer);
void crStateFlushVertexArrayRangeNV(void);

void crStateClientDiff(CRClientBits *cb, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStateClientSwitch(CRClientBits *cb, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);

} // extern "C"
