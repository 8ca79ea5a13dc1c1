// Transform state: matrix mode, the matrix calls on the selected stack, push and pop, the user
// clip planes (kept in eye coordinates) and the cached modelview-projection product.
#include "state_internal.h"

#include "cr_mem.h"

#include <cstring>
#include <initializer_list>

namespace {

CRTransformBits &xformBits()
{
    return crstate::g_stateBits->transform;
}

/**
 * The vector of the context's own current stack. The bits record's currentMatrix follows the
 * last glMatrixMode of any context; marking through the context's own stack keeps a change in
 * one context from landing on another context's stack vector.
 */
CRBitVector &xformStackVector(CRTransformState &t, CRTransformBits &tb)
{
    const CRMatrixStack *s = t.currentStack;
    if (s == &t.modelViewStack)
        return tb.modelViewMatrix;
    if (s == &t.projectionStack)
        return tb.projectionMatrix;
    if (s == &t.colorStack)
        return tb.colorMatrix;
    if (s >= t.textureStack && s < t.textureStack + CR_MAX_TEXTURE_UNITS)
        return tb.textureMatrix;
    return tb.programMatrix;
}

/** After a change of the current top: the cached product is stale, the stack's vector marked. */
void xformMatrixChanged(CRContext *g)
{
    g->transform.mvpValid = GL_FALSE;
    crstate::markChanged(g, xformStackVector(g->transform, xformBits()));
    crstate::markChanged(g, xformBits().dirty);
}

void xformAssertCurrent(const CRTransformState *t)
{
    CRSTATE_ASSERT(t->currentStack->top == t->currentStack->stack + t->currentStack->depth);
}

/** top := top x m, each product from values read before the first store. */
void xformMultiply(CRMatrix *top, const GLfloat *m)
{
    GLfloat const a[16] = { top->m[0], top->m[1], top->m[2], top->m[3], top->m[4], top->m[5],
                            top->m[6], top->m[7], top->m[8], top->m[9], top->m[10], top->m[11],
                            top->m[12], top->m[13], top->m[14], top->m[15] };
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            top->m[4 * c + r] = a[r] * m[4 * c] + a[4 + r] * m[4 * c + 1] + a[8 + r] * m[4 * c + 2]
                                + a[12 + r] * m[4 * c + 3];
}

template <typename T>
void xformTranspose(const T *in, T *out)
{
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            out[4 * c + r] = in[4 * r + c];
}

void xformFreeStack(CRMatrixStack &s)
{
    crFree(s.stack);
    s.stack = s.top = nullptr;
}

} // namespace

extern "C" void crStateInitMatrixStack(CRMatrixStack *stack, int maxDepth)
{
    stack->maxDepth = static_cast<GLuint>(maxDepth);
    stack->depth = 0;
    stack->stack = static_cast<CRMatrix *>(crAlloc(static_cast<unsigned>(maxDepth) * sizeof(CRMatrix)));
    crMatrixInit(&stack->stack[0]);
    stack->top = stack->stack;
}

extern "C" void crStateTransformInit(CRContext *ctx)
{
    CRTransformState *t = &ctx->transform;
    CRTransformBits &tb = xformBits();
    t->matrixMode = GL_MODELVIEW;
    crStateInitMatrixStack(&t->modelViewStack, CR_MAX_MODELVIEW_STACK_DEPTH);
    crStateInitMatrixStack(&t->projectionStack, CR_MAX_PROJECTION_STACK_DEPTH);
    crStateInitMatrixStack(&t->colorStack, CR_MAX_COLOR_STACK_DEPTH);
    for (int u = 0; u < ctx->limits.maxTextureUnits && u < CR_MAX_TEXTURE_UNITS; u++)
        crStateInitMatrixStack(&t->textureStack[u], CR_MAX_TEXTURE_STACK_DEPTH);
    for (CRMatrixStack &s : t->programStack)
        crStateInitMatrixStack(&s, CR_MAX_PROGRAM_MATRIX_STACK_DEPTH);
    t->currentStack = &t->modelViewStack;
    t->mvpValid = GL_FALSE;
    crMatrixInit(&t->mvpMatrix);
    t->rescaleNormal = GL_FALSE;
    t->rasterPosUnclipped = GL_FALSE;
    t->normalize = GL_FALSE;
    t->clipPlane = static_cast<GLdouble(*)[4]>(crCalloc(CR_MAX_CLIP_PLANES * sizeof(*t->clipPlane)));
    t->clipEnable = static_cast<GLboolean *>(crCalloc(CR_MAX_CLIP_PLANES * sizeof(GLboolean)));

    tb.currentMatrix = &tb.modelViewMatrix;
    for (CRBitVector *v : { &tb.matrixMode, &tb.modelViewMatrix, &tb.projectionMatrix, &tb.colorMatrix,
                            &tb.textureMatrix, &tb.programMatrix, &tb.enable, &tb.clipPlane, &tb.dirty })
        crBitOrIn(*v, ctx->bitID);
}

extern "C" void crStateTransformDestroy(CRContext *ctx)
{
    CRTransformState *t = &ctx->transform;
    xformFreeStack(t->modelViewStack);
    xformFreeStack(t->projectionStack);
    xformFreeStack(t->colorStack);
    for (int u = 0; u < ctx->limits.maxTextureUnits && u < CR_MAX_TEXTURE_UNITS; u++)
        xformFreeStack(t->textureStack[u]);
    for (CRMatrixStack &s : t->programStack)
        xformFreeStack(s);
    crFree(t->clipPlane);
    crFree(t->clipEnable);
    t->clipPlane = nullptr;
    t->clipEnable = nullptr;
}

extern "C" void crStateMatrixMode(GLenum mode)
{
    CRContext *g = crstate::setterContext("MatrixMode called in begin/end");
    if (!g)
        return;
    CRTransformState *t = &g->transform;
    CRTransformBits &tb = xformBits();
    CRMatrixStack *stack;
    CRBitVector *vector;
    if (mode == GL_MODELVIEW)
        stack = &t->modelViewStack, vector = &tb.modelViewMatrix;
    else if (mode == GL_PROJECTION)
        stack = &t->projectionStack, vector = &tb.projectionMatrix;
    else if (mode == GL_TEXTURE)
        stack = &t->textureStack[g->texture.curTextureUnit], vector = &tb.textureMatrix;
    else if (mode == GL_COLOR)
        stack = &t->colorStack, vector = &tb.colorMatrix;
    else if (mode >= GL_MATRIX0_NV && mode <= GL_MATRIX7_NV && g->extensions.NV_vertex_program)
        stack = &t->programStack[mode - GL_MATRIX0_NV], vector = &tb.programMatrix;
    else if (mode >= GL_MATRIX0_ARB && mode <= GL_MATRIX7_ARB && g->extensions.ARB_vertex_program)
        stack = &t->programStack[mode - GL_MATRIX0_ARB], vector = &tb.programMatrix;
    else
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "Invalid matrix mode: %d", mode);
        return;
    }
    t->currentStack = stack;
    t->matrixMode = mode;
    tb.currentMatrix = vector;
    crstate::markChanged(g, tb.matrixMode);
    crstate::markChanged(g, tb.dirty);
    xformAssertCurrent(t);
}

extern "C" void crStateLoadIdentity(void)
{
    CRContext *g = crstate::setterContext("LoadIdentity called in begin/end");
    if (!g)
        return;
    crMatrixInit(g->transform.currentStack->top);
    xformMatrixChanged(g);
}

extern "C" void crStateLoadMatrixf(const GLfloat *m)
{
    CRContext *g = crstate::setterContext("LoadMatrixf called in begin/end");
    if (!g)
        return;
    crMatrixInitFromFloats(g->transform.currentStack->top, m);
    xformMatrixChanged(g);
}

extern "C" void crStateLoadMatrixd(const GLdouble *m)
{
    CRContext *g = crstate::setterContext("LoadMatrixd called in begin/end");
    if (!g)
        return;
    crMatrixInitFromDoubles(g->transform.currentStack->top, m);
    xformMatrixChanged(g);
}

extern "C" void crStateLoadMatrix(const CRMatrix *m)
{
    CRContext *g = crstate::setterContext("LoadMatrix called in begin/end");
    if (!g)
        return;
    xformAssertCurrent(&g->transform);
    crMatrixCopy(g->transform.currentStack->top, m);
    xformMatrixChanged(g);
}

extern "C" void crStateMultMatrixf(const GLfloat *m)
{
    CRContext *g = crstate::setterContext("MultMatrixf called in begin/end");
    if (!g)
        return;
    xformMultiply(g->transform.currentStack->top, m);
    xformMatrixChanged(g);
}

extern "C" void crStateMultMatrixd(const GLdouble *m)
{
    CRContext *g = crstate::setterContext("MultMatrixd called in begin/end");
    if (!g)
        return;
    GLfloat f[16];
    for (int i = 0; i < 16; i++)
        f[i] = static_cast<GLfloat>(m[i]);
    xformMultiply(g->transform.currentStack->top, f);
    xformMatrixChanged(g);
}

// The transposed forms hand a transposed copy to the plain entry point, which does all checks;
// a null pointer is ignored before anything else.
extern "C" void crStateLoadTransposeMatrixfARB(const GLfloat *m)
{
    if (!m)
        return;
    GLfloat t[16];
    xformTranspose(m, t);
    crStateLoadMatrixf(t);
}

extern "C" void crStateLoadTransposeMatrixdARB(const GLdouble *m)
{
    if (!m)
        return;
    GLdouble t[16];
    xformTranspose(m, t);
    crStateLoadMatrixd(t);
}

extern "C" void crStateMultTransposeMatrixfARB(const GLfloat *m)
{
    if (!m)
        return;
    GLfloat t[16];
    xformTranspose(m, t);
    crStateMultMatrixf(t);
}

extern "C" void crStateMultTransposeMatrixdARB(const GLdouble *m)
{
    if (!m)
        return;
    GLdouble t[16];
    xformTranspose(m, t);
    crStateMultMatrixd(t);
}

namespace {

void xformTranslate(const char *pszInBeginEnd, GLfloat x, GLfloat y, GLfloat z,
                    crstate::CallSite where = crstate::CallSite::here())
{
    if (CRContext *g = crstate::setterContext(pszInBeginEnd, where))
    {
        crMatrixTranslate(g->transform.currentStack->top, x, y, z);
        xformMatrixChanged(g);
    }
}

void xformScale(const char *pszInBeginEnd, GLfloat x, GLfloat y, GLfloat z,
                crstate::CallSite where = crstate::CallSite::here())
{
    if (CRContext *g = crstate::setterContext(pszInBeginEnd, where))
    {
        crMatrixScale(g->transform.currentStack->top, x, y, z);
        xformMatrixChanged(g);
    }
}

void xformRotate(const char *pszInBeginEnd, GLfloat angle, GLfloat x, GLfloat y, GLfloat z,
                 crstate::CallSite where = crstate::CallSite::here())
{
    if (CRContext *g = crstate::setterContext(pszInBeginEnd, where))
    {
        crMatrixRotate(g->transform.currentStack->top, angle, x, y, z);
        xformMatrixChanged(g);
    }
}

GLfloat xformF(GLdouble v)
{
    return static_cast<GLfloat>(v);
}

} // namespace

extern "C" void crStateTranslatef(GLfloat x, GLfloat y, GLfloat z)
{
    xformTranslate("Translatef called in begin/end", x, y, z);
}

extern "C" void crStateTranslated(GLdouble x, GLdouble y, GLdouble z)
{
    xformTranslate("Translated called in begin/end", xformF(x), xformF(y), xformF(z));
}

extern "C" void crStateScalef(GLfloat x, GLfloat y, GLfloat z)
{
    xformScale("Scalef called in begin/end", x, y, z);
}

extern "C" void crStateScaled(GLdouble x, GLdouble y, GLdouble z)
{
    xformScale("Scaled called in begin/end", xformF(x), xformF(y), xformF(z));
}

extern "C" void crStateRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z)
{
    xformRotate("Rotatef called in begin/end", angle, x, y, z);
}

extern "C" void crStateRotated(GLdouble angle, GLdouble x, GLdouble y, GLdouble z)
{
    xformRotate("Rotated called in begin/end", xformF(angle), xformF(x), xformF(y), xformF(z));
}

extern "C" void crStateFrustum(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear,
                               GLdouble zFar)
{
    CRContext *g = crstate::setterContext("Frustum called in begin/end");
    if (!g)
        return;
    crMatrixFrustum(g->transform.currentStack->top, xformF(left), xformF(right), xformF(bottom), xformF(top),
                    xformF(zNear), xformF(zFar));
    xformMatrixChanged(g);
}

extern "C" void crStateOrtho(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear,
                             GLdouble zFar)
{
    CRContext *g = crstate::setterContext("Ortho called in begin/end");
    if (!g)
        return;
    crMatrixOrtho(g->transform.currentStack->top, xformF(left), xformF(right), xformF(bottom), xformF(top),
                  xformF(zNear), xformF(zFar));
    xformMatrixChanged(g);
}

extern "C" void crStatePushMatrix(void)
{
    CRContext *g = crstate::setterContext("PushMatrix called in begin/end");
    if (!g)
        return;
    CRTransformState *t = &g->transform;
    CRMatrixStack *s = t->currentStack;
    if (s->depth + 1 >= s->maxDepth)
    {
        CRSTATE_ERROR(GL_STACK_OVERFLOW, "PushMatrix pass the end of allocated stack");
        return;
    }
    xformAssertCurrent(t);
    s->stack[s->depth + 1] = s->stack[s->depth];
    s->depth++;
    s->top = s->stack + s->depth;
    crstate::markChanged(g, xformStackVector(*t, xformBits()));
    crstate::markChanged(g, xformBits().dirty);
}

extern "C" void crStatePopMatrix(void)
{
    CRContext *g = crstate::setterContext("PopMatrix called in begin/end");
    if (!g)
        return;
    CRTransformState *t = &g->transform;
    CRMatrixStack *s = t->currentStack;
    if (s->depth == 0)
    {
        CRSTATE_ERROR(GL_STACK_UNDERFLOW, "PopMatrix of empty stack.");
        return;
    }
    xformAssertCurrent(t);
    s->depth--;
    s->top = s->stack + s->depth;
    xformMatrixChanged(g);
}

extern "C" void crStateClipPlane(GLenum plane, const GLdouble *equation)
{
    CRContext *g = crstate::setterContext("ClipPlane called in begin/end");
    if (!g)
        return;
    GLuint const i = plane - GL_CLIP_PLANE0;
    if (i >= static_cast<GLuint>(g->limits.maxClipPlanes) || i >= CR_MAX_CLIP_PLANES)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "ClipPlane called with bad enumerant: %d", plane);
        return;
    }
    // Planes are kept in eye coordinates: through the inverse transpose of the modelview.
    CRMatrix inv;
    crMatrixInvertTranspose(&inv, g->transform.modelViewStack.top);
    GLdouble eq[4] = { equation[0], equation[1], equation[2], equation[3] };
    crStateTransformXformPointMatrixd(&inv, eq);
    memcpy(g->transform.clipPlane[i], eq, sizeof(eq));
    crstate::markChanged(g, xformBits().clipPlane);
    crstate::markChanged(g, xformBits().dirty);
}

extern "C" void crStateGetClipPlane(GLenum plane, GLdouble *equation)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glGetClipPlane called in begin/end"))
        return;
    GLuint const i = plane - GL_CLIP_PLANE0;
    if (i >= static_cast<GLuint>(g->limits.maxClipPlanes) || i >= CR_MAX_CLIP_PLANES)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "GetClipPlane called with bad enumerant: %d", plane);
        return;
    }
    memcpy(equation, g->transform.clipPlane[i], 4 * sizeof(GLdouble));
}

extern "C" void crStateTransformXformPointMatrixf(const CRMatrix *m, GLfloat *p)
{
    GLfloat const x = p[0], y = p[1], z = p[2], w = p[3];
    for (int r = 0; r < 4; r++)
        p[r] = m->m[r] * x + m->m[4 + r] * y + m->m[8 + r] * z + m->m[12 + r] * w;
}

extern "C" void crStateTransformXformPointMatrixd(const CRMatrix *m, GLdouble *p)
{
    GLdouble const x = p[0], y = p[1], z = p[2], w = p[3];
    for (int r = 0; r < 4; r++)
        p[r] = static_cast<GLdouble>(m->m[r]) * x + static_cast<GLdouble>(m->m[4 + r]) * y
               + static_cast<GLdouble>(m->m[8 + r]) * z + static_cast<GLdouble>(m->m[12 + r]) * w;
}

extern "C" void crStateTransformUpdateTransform(CRTransformState *t)
{
    crMatrixMultiply(&t->mvpMatrix, t->projectionStack.top, t->modelViewStack.top);
    t->mvpValid = GL_TRUE;
}

extern "C" void crStateTransformXformPoint(CRTransformState *t, GLfloat *p)
{
    if (!t->mvpValid)
        crStateTransformUpdateTransform(t);
    crStateTransformXformPointMatrixf(&t->mvpMatrix, p);
}
