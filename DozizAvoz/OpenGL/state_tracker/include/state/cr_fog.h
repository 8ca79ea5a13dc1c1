// Fog state: colour, index, density, start, end, mode, the enable, the distance mode and the
// fog-coordinate source.
#pragma once

#include "state/cr_statetypes.h"

// Pairs the fog parameters of a context with change bits for the diff and switch functions.
// CRFogBits repeats the fields of CRFogState one for one and adds a dirty vector for the group, so
// a new parameter needs a member in both.
struct CRFogState
{
    GLfloat color[4];
    GLint index;
    GLfloat density;
    GLfloat start;
    GLfloat end;
    GLint mode;
    GLboolean enable;
    GLenum fogDistanceMode;
    GLenum fogCoordinateSource;
};

struct CRFogBits
{
    CRBitVector dirty;
    CRBitVector color;
    CRBitVector index;
    CRBitVector density;
    CRBitVector start;
    CRBitVector end;
    CRBitVector mode;
    CRBitVector enable;
    CRBitVector fogDistanceMode;
    CRBitVector fogCoordinateSource;
};

extern "C" {

void crStateFogInit(CRContext *ctx);
void crStateFogfv(GLenum pname, const GLfloat *params);
// Carries a single value, so GL_FOG_COLOR with its four components needs a vector form.
void crStateFogf(GLenum pname, GLfloat param);
void crStateFogi(GLenum pname, GLint param);
void crStateFogiv(GLenum pname, const GLint *params);

void crStateFogDiff(CRFogBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStateFogSwitch(CRFogBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);

} // extern "C"
