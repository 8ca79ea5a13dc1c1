// The transform group's difference and switch: enables, clip planes and the matrix stacks are
// brought onto a receiver through the difference table, identity levels as LoadIdentity.
#include "state_internal.h"

#include <cstring>

namespace {

SPUDispatchTable &xdiffTable()
{
    return crstate::g_diffDispatch;
}

/** LoadIdentity for a level equal to the identity (-0 equals 0, NaN never does), else LoadMatrixf. */
void xdiffEmitMatrix(const CRMatrix *m)
{
    static const GLfloat s_identity[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
    if (!crstate::floatsDiffer(m->m, s_identity, 16))
    {
        xdiffTable().LoadIdentity();
        return;
    }
    GLfloat values[16];
    memcpy(values, m->m, sizeof(values));
    xdiffTable().LoadMatrixf(values);
}

void xdiffEnable(GLenum cap, GLboolean on)
{
    if (on)
        xdiffTable().Enable(cap);
    else
        xdiffTable().Disable(cap);
}

/** Compares the enables; fUpdate: copy to's values into from. Returns whether any was emitted. */
bool xdiffEnables(CRTransformState &from, const CRTransformState &to, bool fUpdate)
{
    bool fEmitted = false;
    auto one = [&](GLenum cap, GLboolean &f, GLboolean t) {
        if (f == t)
            return;
        xdiffEnable(cap, t);
        fEmitted = true;
        if (fUpdate)
            f = t;
    };
    for (int i = 0; i < CR_MAX_CLIP_PLANES; i++)
        one(GL_CLIP_PLANE0 + i, from.clipEnable[i], to.clipEnable[i]);
    one(GL_NORMALIZE, from.normalize, to.normalize);
    one(GL_RESCALE_NORMAL, from.rescaleNormal, to.rescaleNormal);
    one(GL_RASTER_POSITION_UNCLIPPED_IBM, from.rasterPosUnclipped, to.rasterPosUnclipped);
    return fEmitted;
}

bool xdiffPlaneDiffers(const GLdouble *a, const GLdouble *b)
{
    for (int k = 0; k < 4; k++)
        if (!(a[k] == b[k]))
            return true;
    return false;
}

/** The planes that differ, between MatrixMode/PushMatrix/LoadIdentity and PopMatrix. */
void xdiffPlanes(CRTransformState &from, const CRTransformState &to, bool fUpdate)
{
    for (int i = 0; i < CR_MAX_CLIP_PLANES; i++)
    {
        if (!xdiffPlaneDiffers(from.clipPlane[i], to.clipPlane[i]))
            continue;
        xdiffTable().ClipPlane(GL_CLIP_PLANE0 + i, to.clipPlane[i]);
        if (fUpdate)
            memcpy(from.clipPlane[i], to.clipPlane[i], sizeof(to.clipPlane[i]));
    }
}

/** Diff: select mode on the receiver unless from records it already. */
void xdiffSelect(CRTransformState &from, GLenum mode)
{
    if (from.matrixMode == mode)
        return;
    xdiffTable().MatrixMode(mode);
    from.matrixMode = mode;
}

/**
 * Brings the receiver's stack from from's levels to to's: pops down to a shallower to, then
 * loads each level from the common depth up (pushing between). beforeEmit runs before the pops
 * and before every level; fUpdate copies the levels and depth into from.
 */
template <typename BeforeEmit>
void xdiffStack(CRMatrixStack &from, const CRMatrixStack &to, bool fUpdate, BeforeEmit beforeEmit)
{
    GLuint start = from.depth;
    if (to.depth < from.depth)
    {
        beforeEmit();
        for (GLuint n = from.depth - to.depth; n > 0; n--)
            xdiffTable().PopMatrix();
        start = to.depth;
    }
    for (GLuint i = start; i <= to.depth; i++)
    {
        beforeEmit();
        xdiffEmitMatrix(&to.stack[i]);
        if (fUpdate)
            from.stack[i] = to.stack[i];
        if (i != to.depth)
            xdiffTable().PushMatrix();
    }
    if (fUpdate)
    {
        from.depth = to.depth;
        from.top = from.stack + from.depth;
    }
}

void xdiffNothing()
{
}

/** Whether the switch must resend a stack: another depth or a top that is not bitwise equal. */
bool xdiffStackChanged(const CRMatrixStack &from, const CRMatrixStack &to)
{
    return from.depth != to.depth || !crMatrixIsEqual(from.top, to.top);
}

int xdiffUnits(const CRContext *to)
{
    return to->limits.maxTextureUnits < CR_MAX_TEXTURE_UNITS ? to->limits.maxTextureUnits : CR_MAX_TEXTURE_UNITS;
}

bool xdiffTextureDepthsDiffer(const CRTransformState &from, const CRTransformState &to, int units)
{
    for (int u = 0; u < units; u++)
        if (from.textureStack[u].depth != to.textureStack[u].depth)
            return true;
    return false;
}

/** Keeps from's current stack on the stack its recorded mode selects (same unit or index as to's). */
void xdiffFollowCurrentStack(CRTransformState &from, const CRTransformState &to)
{
    auto const offset = reinterpret_cast<const char *>(to.currentStack) - reinterpret_cast<const char *>(&to);
    from.currentStack = reinterpret_cast<CRMatrixStack *>(reinterpret_cast<char *>(&from) + offset);
}

/** A stack that is sent on its own: its mode, where the stack is, and its vector. */
struct XdiffPlain
{
    GLenum mode;
    CRMatrixStack CRTransformState::*stack;
    CRBitVector CRTransformBits::*vector;
};

void xdiffAssertStacks(const CRContext *fromCtx)
{
    const CRTransformState *from = &fromCtx->transform;
    CRSTATE_ASSERT(from->modelViewStack.top == from->modelViewStack.stack + from->modelViewStack.depth);
    CRSTATE_ASSERT(from->projectionStack.top == from->projectionStack.stack + from->projectionStack.depth);
}

} // namespace

extern "C" void crStateTransformDiff(CRTransformBits *t, const CRBitVector &bitID, CRContext *fromCtx,
                                     CRContext *toCtx)
{
    CRTransformState &from = fromCtx->transform;
    CRTransformState &to = toCtx->transform;
    int const units = xdiffUnits(toCtx);

    if (crBitTest(t->enable, bitID))
    {
        xdiffEnables(from, to, true);
        crBitClear(t->enable, bitID);
    }
    if (crBitTest(t->clipPlane, bitID))
    {
        // The identity makes the receiver store the eye-space planes as they are.
        xdiffSelect(from, GL_MODELVIEW);
        xdiffTable().PushMatrix();
        xdiffTable().LoadIdentity();
        xdiffPlanes(from, to, true);
        xdiffTable().PopMatrix();
        crBitClear(t->clipPlane, bitID);
    }
    auto plain = [&](const XdiffPlain &p) {
        CRMatrixStack &f = from.*p.stack;
        const CRMatrixStack &s = to.*p.stack;
        if (f.depth == s.depth && !crBitTest(t->*p.vector, bitID))
            return;
        xdiffSelect(from, p.mode);
        xdiffStack(f, s, true, xdiffNothing);
        crBitClear(t->*p.vector, bitID);
    };
    plain({ GL_MODELVIEW, &CRTransformState::modelViewStack, &CRTransformBits::modelViewMatrix });
    plain({ GL_PROJECTION, &CRTransformState::projectionStack, &CRTransformBits::projectionMatrix });
    if (xdiffTextureDepthsDiffer(from, to, units) || crBitTest(t->textureMatrix, bitID))
    {
        xdiffSelect(from, GL_TEXTURE);
        GLuint &fromUnit = fromCtx->texture.curTextureUnit;
        for (int u = 0; u < units; u++)
            xdiffStack(from.textureStack[u], to.textureStack[u], true, [&] {
                if (fromUnit != static_cast<GLuint>(u))
                {
                    xdiffTable().ActiveTextureARB(GL_TEXTURE0_ARB + u);
                    fromUnit = static_cast<GLuint>(u);
                }
            });
        xdiffTable().ActiveTextureARB(GL_TEXTURE0_ARB + toCtx->texture.curTextureUnit);
        crBitClear(t->textureMatrix, bitID);
    }
    plain({ GL_COLOR, &CRTransformState::colorStack, &CRTransformBits::colorMatrix });

    to.mvpValid = GL_FALSE;
    crBitClear(t->dirty, bitID);
    if (from.matrixMode != to.matrixMode)
    {
        xdiffTable().MatrixMode(to.matrixMode);
        from.matrixMode = to.matrixMode;
    }
    xdiffFollowCurrentStack(from, to);
    xdiffAssertStacks(fromCtx);
}

extern "C" void crStateTransformSwitch(CRTransformBits *t, const CRBitVector &bitID, CRContext *fromCtx,
                                       CRContext *toCtx)
{
    CRTransformState &from = fromCtx->transform;
    CRTransformState &to = toCtx->transform;
    int const units = xdiffUnits(toCtx);
    // Whatever goes out must be resent to every other context later.
    auto resync = [&](CRBitVector &v) {
        crBitFill(v);
        crBitFill(t->dirty);
    };

    if (crBitTest(t->enable, bitID))
    {
        if (xdiffEnables(from, to, false))
            resync(t->enable);
        crBitClear(t->enable, bitID);
    }
    if (crBitTest(t->clipPlane, bitID))
    {
        xdiffTable().MatrixMode(GL_MODELVIEW);
        xdiffTable().PushMatrix();
        xdiffTable().LoadIdentity();
        xdiffPlanes(from, to, false);
        xdiffTable().PopMatrix();
        resync(t->clipPlane);
        crBitClear(t->clipPlane, bitID);
    }
    auto plain = [&](const XdiffPlain &p) {
        CRMatrixStack &f = from.*p.stack;
        const CRMatrixStack &s = to.*p.stack;
        if (f.depth == s.depth && !crBitTest(t->*p.vector, bitID))
            return;
        if (xdiffStackChanged(f, s))
        {
            xdiffTable().MatrixMode(p.mode);
            xdiffStack(f, s, false, xdiffNothing);
            resync(t->*p.vector);
        }
        crBitClear(t->*p.vector, bitID);
    };
    plain({ GL_MODELVIEW, &CRTransformState::modelViewStack, &CRTransformBits::modelViewMatrix });
    plain({ GL_PROJECTION, &CRTransformState::projectionStack, &CRTransformBits::projectionMatrix });
    if (xdiffTextureDepthsDiffer(from, to, units) || crBitTest(t->textureMatrix, bitID))
    {
        for (int u = 0; u < units; u++)
        {
            if (!xdiffStackChanged(from.textureStack[u], to.textureStack[u]))
                continue;
            xdiffTable().MatrixMode(GL_TEXTURE);
            xdiffTable().ActiveTextureARB(GL_TEXTURE0_ARB + u);
            xdiffStack(from.textureStack[u], to.textureStack[u], false, xdiffNothing);
            resync(t->textureMatrix);
        }
        xdiffTable().ActiveTextureARB(GL_TEXTURE0_ARB + toCtx->texture.curTextureUnit);
        crBitClear(t->textureMatrix, bitID);
    }
    plain({ GL_COLOR, &CRTransformState::colorStack, &CRTransformBits::colorMatrix });

    to.mvpValid = GL_FALSE;
    crBitClear(t->dirty, bitID);
    xdiffTable().MatrixMode(to.matrixMode);
    xdiffAssertStacks(fromCtx);
}
