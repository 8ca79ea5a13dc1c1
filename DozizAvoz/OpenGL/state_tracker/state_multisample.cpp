// The multisample group: the sample coverage; the four enables are set by glEnable.
#include "state_internal.h"

#include <initializer_list>

extern "C" void crStateMultisampleInit(CRContext *ctx)
{
    CRMultisampleState *m = &ctx->multisample;
    CRMultisampleBits &mb = crstate::g_stateBits->multisample;
    m->enabled = m->sampleAlphaToCoverage = m->sampleAlphaToOne = m->sampleCoverage = GL_FALSE;
    m->sampleCoverageValue = 1.0f;
    m->sampleCoverageInvert = GL_FALSE;
    // The vectors of the three other flags start clear: their defaults match every receiver's.
    for (CRBitVector *b : { &mb.enable, &mb.sampleCoverageValue, &mb.dirty })
        crBitOrIn(*b, ctx->bitID);
}

extern "C" void crStateSampleCoverageARB(GLclampf value, GLboolean invert)
{
    CRContext *g = crstate::setterContext("glStateSampleCoverageARB called in begin/end");
    if (!g)
        return;
    g->multisample.sampleCoverageValue = value;
    g->multisample.sampleCoverageInvert = invert;
    CRMultisampleBits &mb = crstate::g_stateBits->multisample;
    crstate::markChanged(g, mb.sampleCoverageValue, mb.dirty);
}
