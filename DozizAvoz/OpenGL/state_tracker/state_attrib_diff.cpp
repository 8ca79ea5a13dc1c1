// Difference and switch of the multisample, stencil, polygon, point and line groups.
#include "state_diff_pass.h"

namespace {

using crstate::DiffPass;

// Brings the receiver from the from-context's multisample state to the to-context's, as a
// difference or as a switch depending on the pass. The enables come first, because the coverage
// below may be held back while multisampling is off.
void MultisampleWalk(DiffPass &p, CRMultisampleBits &b, CRContext *fromCtx, CRContext *toCtx)
{
    using S = CRMultisampleState;
    // Writable, because a difference records in the from-context what it has sent; the to-context
    // is only read.
    S &from = fromCtx->multisample;
    const S &to = toCtx->multisample;
    // The enable setter marks the three sample enables in vectors of their own; they are a
    // reason to look at the enables as well, or those changes would never go out.
    bool const fEnables = crBitTest(b.sampleAlphaToCoverage, p.bitID()) || crBitTest(b.sampleAlphaToOne, p.bitID())
                       || crBitTest(b.sampleCoverage, p.bitID());
    // This has to come before the enable block: a context marked in sampleCoverage alone would
    // otherwise find its bit in the enable vector unset.
    if (fEnables)
        crBitOrIn(b.enable, p.bitID());
    p.block(b.enable, [&] {
        p.enable(from, to, GL_MULTISAMPLE_ARB, &S::enabled);
        p.enable(from, to, GL_SAMPLE_ALPHA_TO_COVERAGE_ARB, &S::sampleAlphaToCoverage);
        p.enable(from, to, GL_SAMPLE_ALPHA_TO_ONE_ARB, &S::sampleAlphaToOne);
        p.enable(from, to, GL_SAMPLE_COVERAGE_ARB, &S::sampleCoverage);
    });
    // The enable block has dealt with the reason for these marks. Left set, they would put the
    // enable bit back on each later walk. Only this pass's bits go; those of other contexts stay.
    if (fEnables)
        for (CRBitVector *v : { &b.sampleAlphaToCoverage, &b.sampleAlphaToOne, &b.sampleCoverage })
            crBitClear(*v, p.bitID());
    // The coverage only matters with multisampling on; a switch sends it regardless.
    if (!p.isSwitch() && !to.enabled)
        return;
    // Value and invert flag travel in one call, so a change in either sends both. When the return
    // above is taken, nothing here touches the mark and it stays pending.
    p.block(b.sampleCoverageValue, [&] {
        p.item(from, to, [&] { p.gl().SampleCoverageARB(to.sampleCoverageValue, to.sampleCoverageInvert); },
               &S::sampleCoverageValue, &S::sampleCoverageInvert);
    });
}

void StencilWalk(DiffPass &p, CRStencilBits &b, CRContext *fromCtx, CRContext *toCtx)
{
    using S = CRStencilState;
    S &from = fromCtx->stencil;
    const S &to = toCtx->stencil;
    // Ahead of the early return, so that switching the test off is itself sent.
    p.block(b.enable, [&] { p.enable(from, to, GL_STENCIL_TEST, &S::stencilTest); });
    // Also ahead of the return: glClear uses this value whether or not the stencil test is on.
    p.block(b.clearValue, [&] { p.item(from, to, [&] { p.gl().ClearStencil(to.clearValue); }, &S::clearValue); });
    // A difference leaves the test's settings pending while the test is off.
    if (!p.isSwitch() && !to.stencilTest)
        return;
    // One call carries all three fields. If only ref goes from 0 to 1, func and mask are sent
    // again with it.
    p.block(b.func, [&] {
        p.item(from, to, [&] { p.gl().StencilFunc(to.func, to.ref, to.mask); }, &S::func, &S::ref, &S::mask);
    });
    p.block(b.op, [&] {
        p.item(from, to, [&] { p.gl().StencilOp(to.fail, to.passDepthFail, to.passDepthPass); }, &S::fail,
               &S::passDepthFail, &S::passDepthPass);
    });
    // Not the mask of StencilFunc, which is applied in the comparison; this one selects the
    // stencil bits that may be written.
    p.block(b.writeMask, [&] { p.item(from, to, [&] { p.gl().StencilMask(to.writeMask); }, &S::writeMask); });
}

// Unlike the stencil and line walks this one has no early return, so offset, modes and pattern go
// out even while their enables are off.
void PolygonWalk(DiffPass &p, CRPolygonBits &b, CRContext *fromCtx, CRContext *toCtx)
{
    using S = CRPolygonState;
    S &from = fromCtx->polygon;
    const S &to = toCtx->polygon;
    p.block(b.enable, [&] {
        p.enable(from, to, GL_POLYGON_SMOOTH, &S::polygonSmooth);
        p.enable(from, to, GL_POLYGON_OFFSET_FILL, &S::polygonOffsetFill);
        p.enable(from, to, GL_POLYGON_OFFSET_LINE, &S::polygonOffsetLine);
        p.enable(from, to, GL_POLYGON_OFFSET_POINT, &S::polygonOffsetPoint);
        p.enable(from, to, GL_POLYGON_STIPPLE, &S::polygonStipple);
        p.enable(from, to, GL_CULL_FACE, &S::cullFace);
    });
    p.block(b.offset, [&] {
        p.item(from, to, [&] { p.gl().PolygonOffset(to.offsetFactor, to.offsetUnits); }, &S::offsetFactor,
               &S::offsetUnits);
    });
    // Four items share one mark, yet each compares its own field: after a change to the front mode
    // alone, a difference sends just PolygonMode(GL_FRONT).
    p.block(b.mode, [&] {
        p.item(from, to, [&] { p.gl().FrontFace(to.frontFace); }, &S::frontFace);
        p.item(from, to, [&] { p.gl().CullFace(to.cullFaceMode); }, &S::cullFaceMode);
        p.item(from, to, [&] { p.gl().PolygonMode(GL_BACK, to.backMode); }, &S::backMode);
        p.item(from, to, [&] { p.gl().PolygonMode(GL_FRONT, to.frontMode); }, &S::frontMode);
    });
    // The pattern goes out whenever its block runs: 32 words are not worth comparing.
    p.block(b.stipple, [&] {
        // The first callback sends the pattern, the second brings the from-context's copy in line
        // with it.
        p.always([&] { p.gl().PolygonStipple(reinterpret_cast<const GLubyte *>(to.stipple)); },
                 [&] { crstate::copyValue(from.stipple, to.stipple); });
    });
}

void PointWalk(DiffPass &p, CRPointBits &b, CRContext *fromCtx, CRContext *toCtx)
{
    using S = CRPointState;
    S &from = fromCtx->point;
    const S &to = toCtx->point;
    p.block(b.enableSmooth, [&] { p.enable(from, to, GL_POINT_SMOOTH, &S::pointSmooth); });
    p.block(b.size, [&] { p.item(from, to, [&] { p.gl().PointSize(to.pointSize); }, &S::pointSize); });
    // Ties a mark to the field it covers and the name GL knows it by, so that one loop serves the
    // scalar parameters. For minSize the loop looks at b.minSize, compares minSize in both
    // contexts and sends GL_POINT_SIZE_MIN_ARB.
    struct Param
    {
        CRBitVector CRPointBits::*vector;
        GLfloat S::*value;
        GLenum pname;
    };
    static constexpr Param s_params[] = {
        { &CRPointBits::minSize, &S::minSize, GL_POINT_SIZE_MIN_ARB },
        { &CRPointBits::maxSize, &S::maxSize, GL_POINT_SIZE_MAX_ARB },
        { &CRPointBits::fadeThresholdSize, &S::fadeThresholdSize, GL_POINT_FADE_THRESHOLD_SIZE_ARB },
    };
    for (const Param &param : s_params)
        p.block(b.*param.vector, [&] {
            p.item(from, to, [&] { p.gl().PointParameterfARB(param.pname, to.*param.value); }, param.value);
        });
    // Kept out of the table because it is an array and needs the vector form of the call.
    p.block(b.distanceAttenuation, [&] {
        p.item(from, to, [&] { p.gl().PointParameterfvARB(GL_POINT_DISTANCE_ATTENUATION_ARB, to.distanceAttenuation); },
               &S::distanceAttenuation);
    });
    p.block(b.enableSprite, [&] { p.enable(from, to, GL_POINT_SPRITE_ARB, &S::pointSprite); });

    // Coordinate replacement: every marked unit is sent without comparison, on its own unit;
    // a switch neither copies nor marks it.
    int selected = -1;
    // The -1 equals no unit, so even unit 0 gets its ActiveTextureARB. With units 0 and 2 marked,
    // the calls are select 0, set, select 2, set.
    for (int u = 0; u < CR_MAX_TEXTURE_UNITS; u++)
    {
        if (!crBitTest(b.coordReplacement[u], p.bitID()))
            continue;
        if (selected != u)
        {
            p.gl().ActiveTextureARB(GL_TEXTURE0_ARB + u);
            selected = u;
        }
        // TexEnviv reads through a GLint pointer, so the value needs a GLint of its own.
        GLint const replace = to.coordReplacement[u];
        p.gl().TexEnviv(GL_POINT_SPRITE_ARB, GL_COORD_REPLACE_ARB, &replace);
        if (!p.isSwitch())
            from.coordReplacement[u] = to.coordReplacement[u];
        crBitClear(b.coordReplacement[u], p.bitID());
    }
    // Puts the receiver back on the to-context's active unit. If the loop ended on unit 2 and 2 is
    // active, no call is needed; if no unit was marked, selected is still -1 and the call is made
    // anyway.
    GLint const active = static_cast<GLint>(toCtx->texture.curTextureUnit);
    if (selected != active)
        p.gl().ActiveTextureARB(GL_TEXTURE0_ARB + active);
}

void LineWalk(DiffPass &p, CRLineBits &b, CRContext *fromCtx, CRContext *toCtx)
{
    using S = CRLineState;
    S &from = fromCtx->line;
    const S &to = toCtx->line;
    p.block(b.enable, [&] {
        p.enable(from, to, GL_LINE_SMOOTH, &S::lineSmooth);
        p.enable(from, to, GL_LINE_STIPPLE, &S::lineStipple);
    });
    p.block(b.width, [&] { p.item(from, to, [&] { p.gl().LineWidth(to.width); }, &S::width); });
    // The width above applies to plain lines too, but repeat count and pattern matter only with
    // stippling on, so a difference leaves them pending.
    if (!p.isSwitch() && !to.lineStipple)
        return;
    p.block(b.stipple, [&] {
        p.item(from, to, [&] { p.gl().LineStipple(to.repeat, to.pattern); }, &S::repeat, &S::pattern);
    });
}

} // namespace

// The walks have internal linkage and nothing else in this file uses them, so a further walk would
// need its own line here to be reachable.
CRSTATE_DIFF_PAIR(Multisample, CRMultisampleBits)
CRSTATE_DIFF_PAIR(Stencil, CRStencilBits)
CRSTATE_DIFF_PAIR(Polygon, CRPolygonBits)
CRSTATE_DIFF_PAIR(Point, CRPointBits)
CRSTATE_DIFF_PAIR(Line, CRLineBits)
