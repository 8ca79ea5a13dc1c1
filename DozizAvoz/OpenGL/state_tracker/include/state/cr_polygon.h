// Polygon state: the polygon enables, offset, culling, fill modes and the stipple pattern.
#pragma once

#include "state/cr_statetypes.h"

// Pairs a context's polygon settings with the dirty vectors that track them. The six enables share
// one vector, so marking any of them marks all six.
struct CRPolygonState
{
    GLboolean polygonSmooth;
    GLboolean polygonOffsetFill;
    GLboolean polygonOffsetLine;
    GLboolean polygonOffsetPoint;
    GLboolean polygonStipple;
    GLboolean cullFace;
    // GL adds factor * slope + units * r to the depth, r being the smallest resolvable step:
    // factor 2, slope 0.5 and units 1 give 1 + r.
    GLfloat offsetFactor;
    GLfloat offsetUnits;
    GLenum cullFaceMode;
    GLenum frontFace;
    GLenum frontMode;
    GLenum backMode;
    // One 32-bit word per row of the 32 by 32 pattern, 128 bytes in all.
    GLuint stipple[32];
};

struct CRPolygonBits
{
    CRBitVector enable;
    CRBitVector offset;
    CRBitVector mode;
    CRBitVector stipple;
    /** The group's vector comes last here. */
    CRBitVector dirty;
};

extern "C" {

void crStatePolygonInit(CRContext *ctx);
void crStateCullFace(GLenum mode);
void crStateFrontFace(GLenum mode);
void crStatePolygonMode(GLenum face, GLenum mode);
void crStatePolygonOffset(GLfloat factor, GLfloat units);
void crStatePolygonStipple(const GLubyte *pattern);
void crStateGetPolygonStipple(GLubyte *pattern);

void crStatePolygonDiff(CRPolygonBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStatePolygonSwitch(CRPolygonBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);

} // extern "C"
