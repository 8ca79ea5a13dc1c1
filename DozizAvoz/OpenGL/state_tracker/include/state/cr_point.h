// Point state: size, the point-parameter limits, fade threshold and attenuation, point sprites
// and each texture unit's coordinate replacement.
#pragma once

#include "state/cr_statetypes.h"

struct CRPointState
{
    GLboolean pointSmooth;
    GLfloat pointSize;
    GLfloat minSize;
    GLfloat maxSize;
    GLfloat fadeThresholdSize;
    GLfloat distanceAttenuation[3];
    GLboolean pointSprite;
    /** Written by glTexEnv(GL_POINT_SPRITE_ARB, GL_COORD_REPLACE_ARB) on the active unit. */
    GLboolean coordReplacement[CR_MAX_TEXTURE_UNITS];
};

struct CRPointBits
{
    CRBitVector enableSmooth;
    CRBitVector size;
    CRBitVector minSize;
    CRBitVector maxSize;
    CRBitVector fadeThresholdSize;
    CRBitVector distanceAttenuation;
    CRBitVector enableSprite;
    CRBitVector coordReplacement[CR_MAX_TEXTURE_UNITS];
    /** The group's vector comes last here. */
    CRBitVector dirty;
};

extern "C" {

void crStatePointInit(CRContext *ctx);
void crStatePointSize(GLfloat size);
void crStatePointParameterfvARB(GLenum pname, const GLfloat *params);
void crStatePointParameterfARB(GLenum pname, GLfloat param);
void crStatePointParameteri(GLenum pname, GLint param);
void crStatePointParameteriv(GLenum pname, const GLint *params);

void crStatePointDiff(CRPointBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStatePointSwitch(CRPointBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);

} // extern "C"
