// Hints: the eight hint targets, three of them from extensions.
#pragma once

#include "state/cr_statetypes.h"

// Stores one mode per hint target, with CRHintBits holding a matching change vector for each of
// the eight and a dirty vector for the group. A new target needs a member in both structures.
struct CRHintState
{
    GLenum perspectiveCorrection;
    GLenum pointSmooth;
    GLenum lineSmooth;
    GLenum polygonSmooth;
    GLenum fog;
    GLenum clipVolumeClipping;
    GLenum textureCompression;
    GLenum generateMipmap;
};

struct CRHintBits
{
    CRBitVector dirty;
    CRBitVector perspectiveCorrection;
    CRBitVector pointSmooth;
    CRBitVector lineSmooth;
    CRBitVector polygonSmooth;
    CRBitVector fog;
    CRBitVector clipVolumeClipping;
    CRBitVector textureCompression;
    CRBitVector generateMipmap;
};

extern "C" {

void crStateHintInit(CRContext *ctx);
// GL defines three modes: GL_FASTEST, GL_NICEST and GL_DONT_CARE.
void crStateHint(GLenum target, GLenum mode);

void crStateHintDiff(CRHintBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);
void crStateHintSwitch(CRHintBits *b, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx);

} // extern "C"
