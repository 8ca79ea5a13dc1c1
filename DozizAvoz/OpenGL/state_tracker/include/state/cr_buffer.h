// Framebuffer operations: alpha and depth tests, blending, logic op, draw and read buffers,
// write masks and clear values.
#pragma once

#include "state/cr_statetypes.h"

// When a field is added here, the attribute entries that save parts of this group may need it as
// well.
struct CRBufferState
{
    GLboolean depthTest;
    GLboolean blend;
    GLboolean alphaTest;
    GLboolean logicOp;
    GLboolean indexLogicOp;
    GLboolean dither;
    GLboolean depthMask;
    GLenum alphaTestFunc;
    GLfloat alphaTestRef;
    GLenum depthFunc;
    // Colour and alpha factors are held apart even though glBlendFunc passes one pair, which GL
    // applies to both.
    GLenum blendSrcRGB;
    GLenum blendDstRGB;
    GLenum blendSrcA;
    GLenum blendDstA;
    GLenum logicOpMode;
    GLenum drawBuffer;
    GLenum readBuffer;
    GLuint indexWriteMask;
    GLboolean colorWriteMask[4];
    GLfloat colorClearValue[4];
    GLfloat indexClearValue;
    // Narrower than the GLclampd that crStateClearDepth takes, so the depth is held at float
    // precision.
    GLfloat depthClearValue;
    GLfloat accumClearValue[4];
    GLfloat blendColor[4];
    GLenum blendEquation;
    GLint width, height;
    /** Saved window images (width x height RGBA bytes), drawn and freed by a switch. */
    GLint storedWidth, storedHeight;
    // Each image takes width x height x 4 bytes: 640 x 480 needs 1,228,800.
    void *pFrontImg;
    void *pBackImg;
};

// Every vector has a bit for each context slot. A change marks both dirty and the vector of the
// field, so that a switch can pass over an unmarked group with one test.
struct CRBufferBits
{
    CRBitVector dirty;
    // Shared by several capabilities: depthTest, blend, alphaTest and dither have no vector of
    // their own.
    CRBitVector enable;
    CRBitVector alphaFunc;
    CRBitVector depthFunc;
    CRBitVector blendFunc;
    CRBitVector logicOp;
    CRBitVector indexLogicOp;
    CRBitVector drawBuffer;
    CRBitVector readBuffer;
    CRBitVector indexMask;
    CRBitVector colorWriteMask;
    CRBitVector clearColor;
    CRBitVector clearIndex;
    CRBitVector clearDepth;
    CRBitVector clearAccum;
    CRBitVector depthMask;
    CRBitVector blendColor;
    CRBitVector blendEquation;
    CRBitVector blendFuncSeparate;
};

extern "C" {

void crStateBufferInit(CRContext *ctx);

void crStateAlphaFunc(GLenum func, GLclampf ref);
void crStateDepthFunc(GLenum func);
void crStateBlendFunc(GLenum sfactor, GLenum dfactor);
void crStateBlendFuncSeparateEXT(GLenum sfactorRGB, GLenum dfactorRGB, GLenum sfactorA, GLenum dfactorA);
void crStateBlendColorEXT(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha);
void crStateBlendEquationEXT(GLenum mode);
void crStateLogicOp(GLenum opcode);
void crStateDrawBuffer(GLenum mode);
void crStateReadBuffer(GLenum mode);
void crStateIndexMask(GLuint mask);
void crStateColorMask(GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha);
void crStateClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha);
void crStateClearIndex(GLfloat c);
void crStateClearDepth(GLclampd depth);
void crStateClearAccum(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha);
void crStateDepthMask(GLboolean flag);

// The vectors tell only that something changed, and for which slot; the values have to come from
// the two contexts. bitID picks out the slot to test.
void crStateBufferDiff(CRBufferBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStateBufferSwitch(CRBufferBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);

} // extern "C"
