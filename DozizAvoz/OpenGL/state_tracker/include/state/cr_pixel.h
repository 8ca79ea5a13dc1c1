// Pixel state: transfer modes, scales and biases, the zoom, and the ten pixel maps.
#pragma once

#include "state/cr_statetypes.h"

/** Entries of every pixel map. */
#define CR_MAX_PIXEL_MAP_TABLE 256

// Pairs a context's pixel settings with the dirty vectors that track them. Each map is a fixed
// table with a separate entry count, so table and count have to change together. A single vector
// stands for all ten maps and cannot tell which one changed.
struct CRPixelState
{
    GLboolean mapColor;
    GLboolean mapStencil;
    // In GL a positive shift moves the index left and a negative one right, before the offset is
    // added: index 3 with shift 2 and offset 1 gives 13.
    GLint indexShift;
    GLint indexOffset;
    /** Red, green, blue, alpha; unclamped. */
    GLfloat scale[4];
    GLfloat depthScale;
    GLfloat bias[4];
    GLfloat depthBias;
    GLfloat xZoom;
    GLfloat yZoom;
    GLint mapItoI[CR_MAX_PIXEL_MAP_TABLE];
    GLint mapStoS[CR_MAX_PIXEL_MAP_TABLE];
    /** Colour maps, each entry in [0, 1]. */
    GLfloat mapItoR[CR_MAX_PIXEL_MAP_TABLE];
    GLfloat mapItoG[CR_MAX_PIXEL_MAP_TABLE];
    GLfloat mapItoB[CR_MAX_PIXEL_MAP_TABLE];
    GLfloat mapItoA[CR_MAX_PIXEL_MAP_TABLE];
    GLfloat mapRtoR[CR_MAX_PIXEL_MAP_TABLE];
    GLfloat mapGtoG[CR_MAX_PIXEL_MAP_TABLE];
    GLfloat mapBtoB[CR_MAX_PIXEL_MAP_TABLE];
    GLfloat mapAtoA[CR_MAX_PIXEL_MAP_TABLE];
    /** Sizes in the order of the maps above. */
    GLint mapItoIsize;
    // GL requires a power of two for maps looked up by index or stencil value, since the lookup
    // masks with size - 1: size 4 sends index 6 to entry 2.
    GLint mapStoSsize;
    GLint mapItoRsize;
    GLint mapItoGsize;
    GLint mapItoBsize;
    GLint mapItoAsize;
    GLint mapRtoRsize;
    GLint mapGtoGsize;
    GLint mapBtoBsize;
    GLint mapAtoAsize;
};

struct CRPixelBits
{
    CRBitVector dirty;
    CRBitVector transfer;
    CRBitVector zoom;
    CRBitVector maps;
};

extern "C" {

void crStatePixelInit(CRContext *ctx);
void crStatePixelTransferf(GLenum pname, GLfloat param);
void crStatePixelTransferi(GLenum pname, GLint param);
void crStatePixelZoom(GLfloat xfactor, GLfloat yfactor);
// In GL this drawing call also advances the raster position by xmove and ymove, which is context
// state.
void crStateBitmap(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove, GLfloat ymove,
                   const GLubyte *bitmap);
void crStatePixelMapfv(GLenum map, GLint mapsize, const GLfloat *values);
void crStatePixelMapuiv(GLenum map, GLint mapsize, const GLuint *values);
void crStatePixelMapusv(GLenum map, GLint mapsize, const GLushort *values);
void crStateGetPixelMapfv(GLenum map, GLfloat *values);
void crStateGetPixelMapuiv(GLenum map, GLuint *values);
void crStateGetPixelMapusv(GLenum map, GLushort *values);

void crStatePixelDiff(CRPixelBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStatePixelSwitch(CRPixelBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);

} // extern "C"
