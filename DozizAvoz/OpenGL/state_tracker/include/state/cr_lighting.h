// Fixed-function lighting: shading model, colour material, light model, the front and back
// materials and the eight lights.
#pragma once

#include "state/cr_statetypes.h"

// Holds the lighting parameters of a context and the change bits that go with them. Lights sit in
// a separately owned array, both in the state and in the bits, so each has its own init and
// destroy functions. Material values are stored per face, front and back, and the setters come in
// scalar and vector forms for floats and integers. The diff and switch functions take the bits
// together with the two contexts.
#define CR_MAX_LIGHTS 8

struct CRLight
{
    GLboolean enable;
    GLfloat ambient[4];
    GLfloat diffuse[4];
    GLfloat specular[4];
    /** Eye coordinates: the given position under the modelview matrix of the call. */
    GLfloat position[4];
    /** As given. */
    GLfloat objPosition[4];
    // GL divides a light's contribution by constant + linear x d + quadratic x d x d. With 1, 0
    // and 0.5 at distance 2 the divisor is 3.
    GLfloat constantAttenuation;
    GLfloat linearAttenuation;
    GLfloat quadraticAttenuation;
    // GL passes three components for a spot direction, so the caller's array may end before a
    // fourth.
    GLfloat spotDirection[4];
    GLfloat spotExponent;
    // In degrees: GL accepts 0 to 90, or 180 for a light that is not a spotlight.
    GLfloat spotCutoff;
};

struct CRLightingState
{
    GLboolean lighting;
    GLboolean colorMaterial;
    GLenum shadeModel;
    GLenum colorMaterialMode;
    GLenum colorMaterialFace;
    /** [0] front, [1] back. */
    GLfloat ambient[2][4];
    GLfloat diffuse[2][4];
    GLfloat specular[2][4];
    GLfloat emission[2][4];
    GLfloat shininess[2];
    // Per face, the ambient, diffuse and specular indices that GL_COLOR_INDEXES sets for
    // colour-index mode.
    GLint indexes[2][3];
    GLfloat lightModelAmbient[4];
    GLboolean lightModelLocalViewer;
    GLboolean lightModelTwoSide;
    GLenum lightModelColorControlEXT;
    GLboolean colorSumEXT;
    /** CR_MAX_LIGHTS lights, owned. */
    CRLight *light;
};

// Coarser than CRLight: the three attenuation factors share one vector, and so do the spot values.
struct CRLightBits
{
    CRBitVector dirty;
    CRBitVector enable;
    CRBitVector ambient;
    CRBitVector diffuse;
    CRBitVector specular;
    CRBitVector position;
    CRBitVector attenuation;
    CRBitVector spot;
};

struct CRLightingBits
{
    CRBitVector dirty;
    CRBitVector shadeModel;
    CRBitVector colorMaterial;
    CRBitVector lightModel;
    CRBitVector material;
    CRBitVector enable;
    /** CR_MAX_LIGHTS entries, owned by the bits record. */
    CRLightBits *light;
};

extern "C" {

// Must run before the light entries are used, and be matched by the destroy call. A plain
// structure copy would share the owned array.
void crStateLightingInitBits(CRLightingBits *l);
void crStateLightingDestroyBits(CRLightingBits *l);
void crStateLightingInit(CRContext *ctx);
void crStateLightingDestroy(CRContext *ctx);

void crStateShadeModel(GLenum mode);
void crStateColorMaterial(GLenum face, GLenum mode);
void crStateLightModelfv(GLenum pname, const GLfloat *params);
void crStateLightModelf(GLenum pname, GLfloat param);
void crStateLightModeli(GLenum pname, GLint param);
void crStateLightModeliv(GLenum pname, const GLint *params);
// Lights are named GL_LIGHT0 + i with i from 0 to 7, so GL_LIGHT3 means light[3].
void crStateLightfv(GLenum light, GLenum pname, const GLfloat *params);
void crStateLightf(GLenum light, GLenum pname, GLfloat param);
void crStateLighti(GLenum light, GLenum pname, GLint param);
void crStateLightiv(GLenum light, GLenum pname, const GLint *params);
void crStateMaterialfv(GLenum face, GLenum pname, const GLfloat *params);
void crStateMaterialf(GLenum face, GLenum pname, GLfloat param);
void crStateMateriali(GLenum face, GLenum pname, GLint param);
void crStateMaterialiv(GLenum face, GLenum pname, const GLint *params);
void crStateGetLightfv(GLenum light, GLenum pname, GLfloat *params);
void crStateGetLightiv(GLenum light, GLenum pname, GLint *params);
void crStateGetMaterialfv(GLenum face, GLenum pname, GLfloat *params);
void crStateGetMaterialiv(GLenum face, GLenum pname, GLint *params);
void crStateColorMaterialRecover(void);

void crStateLightingDiff(CRLightingBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStateLightingSwitch(CRLightingBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);

} // extern "C"
