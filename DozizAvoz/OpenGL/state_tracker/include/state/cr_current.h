// Current vertex values, the raster position and Begin/End, and the recovery of values that a
// packer wrote into its command buffer without telling the tracker.
#pragma once

#include "state/cr_statetypes.h"

struct CRCurrentPointers;

/** Attribute numbers of the fixed-function values among the 16 vertex attributes. */
#define CR_ATTRIB_POS 0
#define CR_ATTRIB_NORMAL 2
#define CR_ATTRIB_COLOR0 3
#define CR_ATTRIB_COLOR1 4
#define CR_ATTRIB_FOG 5
#define CR_ATTRIB_TEX0 8

struct CRCurrentState
{
    GLfloat vertexAttrib[CR_MAX_VERTEX_ATTRIBS][4];
    GLfloat vertexAttribPrevious[CR_MAX_VERTEX_ATTRIBS][4];
    /** The registered last-value record of a packer, or null. */
    CRCurrentPointers *pointers;
    GLboolean rasterPosValid;
    GLfloat rasterPosAttrib[CR_MAX_VERTEX_ATTRIBS][4];
    GLfloat rasterPosAttribPrevious[CR_MAX_VERTEX_ATTRIBS][4];
    GLdouble rasterPosIndex;
    GLboolean edgeFlag;
    GLboolean edgeFlagPrevious;
    GLfloat colorIndex;
    GLfloat colorIndexPrevious;
    /** Bit i: generic attribute i written since the last Begin. */
    GLuint usedAttribMask;
    GLboolean insideBeginEnd;
    GLenum beginMode;
    GLuint beginCount;
};

struct CRCurrentBits
{
    CRBitVector dirty;
    CRBitVector vertexAttrib[CR_MAX_VERTEX_ATTRIBS];
    CRBitVector edgeFlag;
    CRBitVector colorIndex;
    CRBitVector rasterPos;
};

extern "C" {

void crStateCurrentInit(CRContext *ctx);

void crStateColor4f(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha);
void crStateColor4fv(const GLfloat *color);
void crStateColor3f(GLfloat red, GLfloat green, GLfloat blue);
void crStateColor3fv(const GLfloat *color);
void crStateBegin(GLenum mode);
void crStateEnd(void);

void crStateSetCurrentPointers(CRContext *ctx, CRCurrentPointers *current);
void crStateResetCurrentPointers(CRCurrentPointers *current);
void crStateCurrentRecover(void);

void crStateCurrentDiff(CRCurrentBits *c, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStateCurrentSwitch(CRCurrentBits *c, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);

} // extern "C"
