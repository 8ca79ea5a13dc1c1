// Texture objects, units, parameters, environment, coordinate generation and image levels.
//
// Named objects live in the shared texture table of the context's CRSharedState; the default
// (name 0) and proxy objects of each target are members of the context. No pixel data is kept:
// a level records sizes and formats only.
#pragma once

#include "state/cr_statetypes.h"

/** Entries of every level table. */
#define CR_MAX_MIPMAP_LEVELS 20
/** Level tables of an object: face 0 serves every non-cube target, 0..5 are the cube faces. */
#define CR_MAX_TEXTURE_FACES 6

struct CRTextureComponentSizes
{
    GLubyte redBits;
    GLubyte greenBits;
    GLubyte blueBits;
    GLubyte alphaBits;
    GLubyte luminanceBits;
    GLubyte intensityBits;
    GLubyte indexBits;
};

/** One image level of one face. */
struct CRTextureImage
{
    /** Never filled: no pixel data is kept; released with the level when set. */
    GLubyte *img;
    GLint bytes;
    GLint width;
    GLint height;
    GLint depth;
    GLint internalFormat;
    GLint border;
    GLenum format;
    GLenum type;
    GLint bytesPerPixel;
    GLboolean compressed;
    /** This level was the source of the last mipmap derivation. */
    GLboolean generateMipmap;
    const CRTextureComponentSizes *componentSizes;
    CRBitVector dirty;
};

struct CRTextureObject
{
    /** 0 for an object created by a bind until the bind sets it. */
    GLenum target;
    GLuint id;
    GLuint hwid;
    CRTextureImage *level[CR_MAX_TEXTURE_FACES];
    GLfloat borderColor[4];
    GLenum minFilter;
    GLenum magFilter;
    GLenum wrapS;
    GLenum wrapT;
    GLenum wrapR;
    GLfloat priority;
    GLfloat minLod;
    GLfloat maxLod;
    GLint baseLevel;
    GLint maxLevel;
    GLfloat maxAnisotropy;
    GLenum depthMode;
    GLenum compareMode;
    GLenum compareFunc;
    GLfloat compareFailValue;
    GLboolean generateMipmap;
    CRBitVector dirty;
    CRBitVector imageBit;
    CRBitVector paramsBit[CR_MAX_TEXTURE_UNITS];
    /**
     * References of a named object: the table's and one per unit binding of any context. An
     * object deleted while another context sharing the table still has it bound lives on until
     * that binding goes, so no binding ever points to freed memory.
     */
    GLint refCount;
};

struct CRTextureUnit
{
    CRTextureObject *currentTexture1D;
    CRTextureObject *currentTexture2D;
    CRTextureObject *currentTexture3D;
    CRTextureObject *currentTextureCubeMap;
    CRTextureObject *currentTextureRect;
    GLboolean enabled1D;
    GLboolean enabled2D;
    GLboolean enabled3D;
    GLboolean enabledCubeMap;
    GLboolean enabledRect;
    GLfloat lodBias;
    GLenum envMode;
    GLfloat envColor[4];
    GLenum combineModeRGB;
    GLenum combineModeA;
    GLenum combineSourceRGB[3];
    GLenum combineSourceA[3];
    GLenum combineOperandRGB[3];
    GLenum combineOperandA[3];
    GLfloat combineScaleRGB;
    GLfloat combineScaleA;
    GLboolean textureGen[4];
    GLfloat objSCoeff[4];
    GLfloat objTCoeff[4];
    GLfloat objRCoeff[4];
    GLfloat objQCoeff[4];
    GLfloat eyeSCoeff[4];
    GLfloat eyeTCoeff[4];
    GLfloat eyeRCoeff[4];
    GLfloat eyeQCoeff[4];
    /** S, T, R, Q. */
    GLenum gen[4];
    // Copies of bound objects for the attribute stack.
    CRTextureObject saved1D;
    CRTextureObject saved2D;
    CRTextureObject saved3D;
    CRTextureObject savedCubeMap;
    CRTextureObject savedRect;
};

struct CRTextureState
{
    CRTextureObject base1D;
    CRTextureObject base2D;
    CRTextureObject base3D;
    CRTextureObject baseCubeMap;
    CRTextureObject baseRect;
    CRTextureObject proxy1D;
    CRTextureObject proxy2D;
    CRTextureObject proxy3D;
    CRTextureObject proxyCubeMap;
    CRTextureObject proxyRect;
    GLuint curTextureUnit;
    /** Highest level of 1D and 2D textures. */
    GLint maxLevel;
    GLint max3DLevel;
    GLint maxCubeMapLevel;
    GLint maxRectLevel;
    CRTextureUnit unit[CR_MAX_TEXTURE_UNITS];
};

struct CRTextureBits
{
    CRBitVector dirty;
    CRBitVector enable[CR_MAX_TEXTURE_UNITS];
    CRBitVector current[CR_MAX_TEXTURE_UNITS];
    CRBitVector objGen[CR_MAX_TEXTURE_UNITS];
    CRBitVector eyeGen[CR_MAX_TEXTURE_UNITS];
    CRBitVector genMode[CR_MAX_TEXTURE_UNITS];
    CRBitVector envBit[CR_MAX_TEXTURE_UNITS];
};

extern "C" {

void crStateTextureInit(CRContext *ctx);
void crStateTextureDestroy(CRContext *ctx);
CRTextureObject *crStateTextureGet(GLenum target, GLuint name);
void crStateGenTextures(GLsizei n, GLuint *textures);
void crStateDeleteTextures(GLsizei n, const GLuint *textures);
void crStateBindTexture(GLenum target, GLuint texture);
GLboolean crStateIsTexture(GLuint texture);
void crStatePrioritizeTextures(GLsizei n, const GLuint *textures, const GLclampf *priorities);
GLboolean crStateAreTexturesResident(GLsizei n, const GLuint *textures, GLboolean *residences);
void crStateActiveTextureARB(GLenum texture);
void crStateClientActiveTextureARB(GLenum texture);
void crStateDeleteTextureObjectData(CRTextureObject *tobj);
void crStateDeleteTextureObject(CRTextureObject *tobj);
GLuint crStateGetTextureObjHWID(CRTextureObject *tobj);
GLuint crStateGetTextureHWID(GLuint id);
GLuint crStateTextureHWIDtoID(GLuint hwid);

void crStateTexParameterfv(GLenum target, GLenum pname, const GLfloat *params);
void crStateTexParameteriv(GLenum target, GLenum pname, const GLint *params);
void crStateTexParameterf(GLenum target, GLenum pname, GLfloat param);
void crStateTexParameteri(GLenum target, GLenum pname, GLint param);
void crStateGetTexParameterfv(GLenum target, GLenum pname, GLfloat *params);
void crStateGetTexParameteriv(GLenum target, GLenum pname, GLint *params);
void crStateGetTexLevelParameterfv(GLenum target, GLint level, GLenum pname, GLfloat *params);
void crStateGetTexLevelParameteriv(GLenum target, GLint level, GLenum pname, GLint *params);
void crStateTexEnvfv(GLenum target, GLenum pname, const GLfloat *params);
void crStateTexEnviv(GLenum target, GLenum pname, const GLint *params);
void crStateTexEnvf(GLenum target, GLenum pname, GLfloat param);
void crStateTexEnvi(GLenum target, GLenum pname, GLint param);
void crStateGetTexEnvfv(GLenum target, GLenum pname, GLfloat *params);
void crStateGetTexEnviv(GLenum target, GLenum pname, GLint *params);
void crStateTexGendv(GLenum coord, GLenum pname, const GLdouble *params);
void crStateTexGenfv(GLenum coord, GLenum pname, const GLfloat *params);
void crStateTexGeniv(GLenum coord, GLenum pname, const GLint *params);
void crStateTexGend(GLenum coord, GLenum pname, GLdouble param);
void crStateTexGenf(GLenum coord, GLenum pname, GLfloat param);
void crStateTexGeni(GLenum coord, GLenum pname, GLint param);
void crStateGetTexGendv(GLenum coord, GLenum pname, GLdouble *params);
void crStateGetTexGenfv(GLenum coord, GLenum pname, GLfloat *params);
void crStateGetTexGeniv(GLenum coord, GLenum pname, GLint *params);

void crStateTexImage1D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLint border,
                       GLenum format, GLenum type, const GLvoid *pixels);
void crStateTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                       GLint border, GLenum format, GLenum type, const GLvoid *pixels);
void crStateTexImage3D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                       GLsizei depth, GLint border, GLenum format, GLenum type, const GLvoid *pixels);
void crStateTexImage3DEXT(GLenum target, GLint level, GLenum internalFormat, GLsizei width, GLsizei height,
                          GLsizei depth, GLint border, GLenum format, GLenum type, const GLvoid *pixels);
void crStateCopyTexImage2D(GLenum target, GLint level, GLenum internalFormat, GLint x, GLint y, GLsizei width,
                           GLsizei height, GLint border);
void crStateTexSubImage1D(GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum format, GLenum type,
                          const GLvoid *pixels);
void crStateTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,
                          GLsizei height, GLenum format, GLenum type, const GLvoid *pixels);
void crStateTexSubImage3D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset,
                          GLsizei width, GLsizei height, GLsizei depth, GLenum format, GLenum type,
                          const GLvoid *pixels);
void crStateCompressedTexImage1DARB(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                    GLint border, GLsizei imageSize, const GLvoid *data);
void crStateCompressedTexImage2DARB(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                    GLsizei height, GLint border, GLsizei imageSize, const GLvoid *data);
void crStateCompressedTexImage3DARB(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                    GLsizei height, GLsizei depth, GLint border, GLsizei imageSize,
                                    const GLvoid *data);
void crStateCompressedTexSubImage1DARB(GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum format,
                                       GLsizei imageSize, const GLvoid *data);
void crStateCompressedTexSubImage2DARB(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,
                                       GLsizei height, GLenum format, GLsizei imageSize, const GLvoid *data);
void crStateCompressedTexSubImage3DARB(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset,
                                       GLsizei width, GLsizei height, GLsizei depth, GLenum format,
                                       GLsizei imageSize, const GLvoid *data);
void crStateGetTexImage(GLenum target, GLint level, GLenum format, GLenum type, GLvoid *pixels);
void crStateGetCompressedTexImageARB(GLenum target, GLint level, GLvoid *img);

void crStateTextureDiff(CRTextureBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStateTextureSwitch(CRTextureBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
/** Sends one object: its parameters when marked (or always) and its marked (or all) levels. */
void crStateTextureObjectDiff(CRContext *ctx, const CRBitVector &bitID, const CRBitVector &negBitID, CRTextureObject *obj, GLboolean alwaysDirty);
/** Sends every object of the share group that is marked (or all with force), then the default and proxy objects. */
void crStateDiffAllTextureObjects(CRContext *ctx, const CRBitVector &bitID, GLboolean force);
/** 1 when a level image of the unit's bound object of target is marked for from, else 0. */
int crStateTextureCheckDirtyImages(CRContext *from, CRContext *to, GLenum target, int unit);

} // extern "C"
