// Evaluators: Map1 and Map2 with their checks, a compact copy of the control points, the map
// grids, the local answers of glGetMap, and the group's difference and switch.
#include "state_internal.h"

#include "cr_mem.h"

#include <cstring>

namespace {

/** Components of target i, the same for both dimensions. */
constexpr GLint kEvalSizes[GLEVAL_TOT] = { 4, 1, 3, 1, 2, 3, 4, 3, 4 };

/** The default control point of target i. */
constexpr GLfloat kEvalDefaults[GLEVAL_TOT][4] = {
    { 1, 1, 1, 1 }, { 1 }, { 0, 0, 1 }, { 0 }, { 0, 0 }, { 0, 0, 0 }, { 0, 0, 0, 1 }, { 0, 0, 0 }, { 0, 0, 0, 1 },
};

CREvaluatorBits &evalBits()
{
    return crstate::g_stateBits->eval;
}

/** The index of a 1D or 2D target (base GL_MAP1_COLOR_4 or GL_MAP2_COLOR_4), or -1. */
int evalIndex(GLenum target, GLenum base)
{
    return target >= base && target < base + GLEVAL_TOT ? static_cast<int>(target - base) : -1;
}

GLfloat *evalDefaultPoint(int i)
{
    auto *p = static_cast<GLfloat *>(crAlloc(static_cast<unsigned>(kEvalSizes[i]) * sizeof(GLfloat)));
    if (p)
        memcpy(p, kEvalDefaults[i], static_cast<size_t>(kEvalSizes[i]) * sizeof(GLfloat));
    return p;
}

/** A copy of count floats (null for none or when the allocation fails). */
GLfloat *evalCopy(const GLfloat *src, size_t count)
{
    if (!src || !count)
        return nullptr;
    auto *p = static_cast<GLfloat *>(crAlloc(static_cast<unsigned>(count * sizeof(GLfloat))));
    if (p)
        memcpy(p, src, count * sizeof(GLfloat));
    return p;
}

template <typename T>
void evalMap1(GLenum target, GLfloat u1, GLfloat u2, GLint stride, GLint order, const T *points)
{
    CRContext *g = crstate::setterContext("Map1d called in begin/end");
    if (!g)
        return;
    if (u1 == u2)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glMap1d(u1==u2)");
        return;
    }
    if (order < 1 || order > CR_MAX_EVAL_ORDER)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glMap1d(bad uorder)");
        return;
    }
    if (!points)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glMap1d(null points)");
        return;
    }
    int const i = evalIndex(target, GL_MAP1_COLOR_4);
    if (i < 0)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glMap1d(bad target)");
        return;
    }
    GLint const k = kEvalSizes[i];
    if (stride < k)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glMap1d(bad ustride");
        return;
    }
    if (g->texture.curTextureUnit != 0)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "glMap1d(current texture unit must be zero)");
        return;
    }
    CREvaluator1D &e = g->evaluator.eval1D[i];
    auto *coeff = static_cast<GLfloat *>(crAlloc(static_cast<unsigned>(order * k) * sizeof(GLfloat)));
    if (coeff)
        for (GLint j = 0; j < order; j++)
            for (GLint c = 0; c < k; c++)
                coeff[j * k + c] = static_cast<GLfloat>(points[j * stride + c]);
    e.order = order;
    e.u1 = u1;
    e.u2 = u2;
    e.du = 1.0f / (u2 - u1);
    crFree(e.coeff);
    e.coeff = coeff;
    crstate::markChanged(g, evalBits().eval1D[i], evalBits().dirty);
}

template <typename T>
void evalMap2(GLenum target, GLfloat u1, GLfloat u2, GLint ustride, GLint uorder, GLfloat v1, GLfloat v2,
              GLint vstride, GLint vorder, const T *points)
{
    CRContext *g = crstate::setterContext("glMap2d()");
    if (!g)
        return;
    int const i = evalIndex(target, GL_MAP2_COLOR_4);
    GLint const k = i < 0 ? 0 : kEvalSizes[i];
    GLenum error = GL_NO_ERROR;
    if (u1 == u2 || v1 == v2)
        error = GL_INVALID_VALUE;
    else if (uorder < 1 || uorder > CR_MAX_EVAL_ORDER || vorder < 1 || vorder > CR_MAX_EVAL_ORDER)
        error = GL_INVALID_VALUE;
    else if (i < 0)
        error = GL_INVALID_ENUM;
    else if (ustride < k || vstride < k)
        error = GL_INVALID_VALUE;
    if (error != GL_NO_ERROR)
    {
        CRSTATE_ERROR(error, "glMap2d()");
        return;
    }
    CREvaluator2D &e = g->evaluator.eval2D[i];
    GLfloat *coeff = nullptr;
    if (points)
    {
        coeff = static_cast<GLfloat *>(crAlloc(static_cast<unsigned>(uorder * vorder * k) * sizeof(GLfloat)));
        if (coeff)
            for (GLint a = 0; a < uorder; a++)
                for (GLint b = 0; b < vorder; b++)
                    for (GLint c = 0; c < k; c++)
                        coeff[(a * vorder + b) * k + c] = static_cast<GLfloat>(points[a * ustride + b * vstride + c]);
    }
    e.uorder = uorder;
    e.vorder = vorder;
    e.u1 = u1;
    e.u2 = u2;
    e.v1 = v1;
    e.v2 = v2;
    e.du = 1.0f / (u2 - u1);
    e.dv = 1.0f / (v2 - v1);
    crFree(e.coeff);
    e.coeff = coeff;
    crstate::markChanged(g, evalBits().eval2D[i], evalBits().dirty);
}

/** The values glGetMap answers, as floats, through put(index, value); false when refused. */
template <typename Put>
bool evalGetMap(GLenum target, GLenum query, Put put)
{
    CRContext *g = crstate::setterContext("Map1d called in begin/end");
    if (!g)
        return true;
    const CREvaluatorState &s = g->evaluator;
    if (int const i = evalIndex(target, GL_MAP1_COLOR_4); i >= 0)
    {
        const CREvaluator1D &e = s.eval1D[i];
        switch (query)
        {
            case GL_COEFF:
                for (GLint n = 0; e.coeff && n < e.order * kEvalSizes[i]; n++)
                    put(n, e.coeff[n]);
                return true;
            case GL_ORDER: put(0, static_cast<GLfloat>(e.order)); return true;
            case GL_DOMAIN: put(0, e.u1); put(1, e.u2); return true;
            default: return false;
        }
    }
    if (int const i = evalIndex(target, GL_MAP2_COLOR_4); i >= 0)
    {
        const CREvaluator2D &e = s.eval2D[i];
        switch (query)
        {
            case GL_COEFF:
                for (GLint n = 0; e.coeff && n < e.uorder * e.vorder * kEvalSizes[i]; n++)
                    put(n, e.coeff[n]);
                return true;
            case GL_ORDER: put(0, static_cast<GLfloat>(e.uorder)); put(1, static_cast<GLfloat>(e.vorder)); return true;
            case GL_DOMAIN: put(0, e.u1); put(1, e.u2); put(2, e.v1); put(3, e.v2); return true;
            default: return false;
        }
    }
    return false;
}

} // namespace

extern "C" void crStateEvaluatorInit(CRContext *ctx)
{
    CREvaluatorState *e = &ctx->evaluator;
    CREvaluatorBits &eb = evalBits();
    e->autoNormal = GL_FALSE;
    crBitOrIn(eb.enable, ctx->bitID);
    for (int i = 0; i < GLEVAL_TOT; i++)
    {
        e->eval1D[i] = { 0.0f, 1.0f, 0.0f, 1, evalDefaultPoint(i) };
        e->eval2D[i] = { 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1, 1, evalDefaultPoint(i) };
        crBitOrIn(eb.eval1D[i], ctx->bitID);
        crBitOrIn(eb.eval2D[i], ctx->bitID);
    }
    e->un1D = 1;
    e->u11D = 0.0f;
    e->u21D = 1.0f;
    e->un2D = e->vn2D = 1;
    e->u12D = e->v12D = 0.0f;
    e->u22D = e->v22D = 1.0f;
    crBitOrIn(eb.grid1D, ctx->bitID);
    crBitOrIn(eb.grid2D, ctx->bitID);
    crBitOrIn(eb.dirty, ctx->bitID);
}

extern "C" void crStateEvaluatorDestroy(CRContext *ctx)
{
    for (int i = 0; i < GLEVAL_TOT; i++)
    {
        crFree(ctx->evaluator.eval1D[i].coeff);
        crFree(ctx->evaluator.eval2D[i].coeff);
        ctx->evaluator.eval1D[i].coeff = ctx->evaluator.eval2D[i].coeff = nullptr;
    }
}

extern "C" void crStateMap1f(GLenum target, GLfloat u1, GLfloat u2, GLint stride, GLint order, const GLfloat *points)
{
    evalMap1(target, u1, u2, stride, order, points);
}

extern "C" void crStateMap1d(GLenum target, GLdouble u1, GLdouble u2, GLint stride, GLint order,
                             const GLdouble *points)
{
    evalMap1(target, static_cast<GLfloat>(u1), static_cast<GLfloat>(u2), stride, order, points);
}

extern "C" void crStateMap2f(GLenum target, GLfloat u1, GLfloat u2, GLint ustride, GLint uorder, GLfloat v1,
                             GLfloat v2, GLint vstride, GLint vorder, const GLfloat *points)
{
    evalMap2(target, u1, u2, ustride, uorder, v1, v2, vstride, vorder, points);
}

extern "C" void crStateMap2d(GLenum target, GLdouble u1, GLdouble u2, GLint ustride, GLint uorder, GLdouble v1,
                             GLdouble v2, GLint vstride, GLint vorder, const GLdouble *points)
{
    evalMap2(target, static_cast<GLfloat>(u1), static_cast<GLfloat>(u2), ustride, uorder, static_cast<GLfloat>(v1),
             static_cast<GLfloat>(v2), vstride, vorder, points);
}

extern "C" void crStateMapGrid1f(GLint un, GLfloat u1, GLfloat u2)
{
    CRContext *g = crstate::setterContext("Map1d called in begin/end");
    if (!g)
        return;
    if (un < 1)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glMapGrid1f(bad un)");
        return;
    }
    g->evaluator.un1D = un;
    g->evaluator.u11D = u1;
    g->evaluator.u21D = u2;
    crstate::markChanged(g, evalBits().grid1D, evalBits().dirty);
}

extern "C" void crStateMapGrid1d(GLint un, GLdouble u1, GLdouble u2)
{
    crStateMapGrid1f(un, static_cast<GLfloat>(u1), static_cast<GLfloat>(u2));
}

extern "C" void crStateMapGrid2f(GLint un, GLfloat u1, GLfloat u2, GLint vn, GLfloat v1, GLfloat v2)
{
    CRContext *g = crstate::setterContext("Map1d called in begin/end");
    if (!g)
        return;
    if (un < 1)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glMapGrid2f(bad un)");
        return;
    }
    if (vn < 1)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "glMapGrid2f(bad vn)");
        return;
    }
    CREvaluatorState &e = g->evaluator;
    e.un2D = un;
    e.vn2D = vn;
    e.u12D = u1;
    e.u22D = u2;
    e.v12D = v1;
    e.v22D = v2;
    crstate::markChanged(g, evalBits().grid2D, evalBits().dirty);
}

extern "C" void crStateMapGrid2d(GLint un, GLdouble u1, GLdouble u2, GLint vn, GLdouble v1, GLdouble v2)
{
    crStateMapGrid2f(un, static_cast<GLfloat>(u1), static_cast<GLfloat>(u2), vn, static_cast<GLfloat>(v1),
                     static_cast<GLfloat>(v2));
}

extern "C" void crStateGetMapdv(GLenum target, GLenum query, GLdouble *v)
{
    if (!evalGetMap(target, query, [&](int n, GLfloat f) { v[n] = f; }))
        CRSTATE_ERROR(GL_INVALID_ENUM, "GetMapdv: invalid target: %d", target);
}

extern "C" void crStateGetMapfv(GLenum target, GLenum query, GLfloat *v)
{
    if (!evalGetMap(target, query, [&](int n, GLfloat f) { v[n] = f; }))
        CRSTATE_ERROR(GL_INVALID_ENUM, "GetMapfv: invalid target: %d", target);
}

extern "C" void crStateGetMapiv(GLenum target, GLenum query, GLint *v)
{
    if (!evalGetMap(target, query, [&](int n, GLfloat f) { v[n] = crstate::truncateToInt(f); }))
        CRSTATE_ERROR(GL_INVALID_ENUM, "GetMapiv: invalid target: %d", target);
}

namespace {

bool eval1DDiffers(const CREvaluator1D &a, const CREvaluator1D &b, GLint k)
{
    if (a.order != b.order || a.u1 != b.u1 || a.u2 != b.u2)
        return true;
    if (!a.coeff || !b.coeff)
        return a.coeff != b.coeff;
    return memcmp(a.coeff, b.coeff, static_cast<size_t>(a.order * k) * sizeof(GLfloat)) != 0;
}

bool eval2DDiffers(const CREvaluator2D &a, const CREvaluator2D &b, GLint k)
{
    if (a.uorder != b.uorder || a.vorder != b.vorder || a.u1 != b.u1 || a.u2 != b.u2 || a.v1 != b.v1
        || a.v2 != b.v2)
        return true;
    if (!a.coeff || !b.coeff)
        return a.coeff != b.coeff;
    return memcmp(a.coeff, b.coeff, static_cast<size_t>(a.uorder * a.vorder * k) * sizeof(GLfloat)) != 0;
}

/** The shared steps of the difference (fUpdate: from takes to's values) and the switch. */
void evalCompare(CREvaluatorBits *eb, const CRBitVector &bitID, CRContext *fromCtx, CRContext *toCtx, bool fUpdate)
{
    SPUDispatchTable &d = crstate::g_diffDispatch;
    CREvaluatorState &from = fromCtx->evaluator;
    const CREvaluatorState &to = toCtx->evaluator;
    auto emitted = [&](CRBitVector &v) {
        if (!fUpdate)
        {
            crBitFill(v);
            crBitFill(eb->dirty);
        }
    };
    auto enable = [&](GLenum cap, GLboolean &f, GLboolean t, CRBitVector &v) {
        if (!crBitTest(v, bitID))
            return;
        if (f != t)
        {
            if (t)
                d.Enable(cap);
            else
                d.Disable(cap);
            if (fUpdate)
                f = t;
            emitted(v);
        }
        crBitClear(v, bitID);
    };
    enable(GL_AUTO_NORMAL, from.autoNormal, to.autoNormal, eb->enable);
    for (int i = 0; i < GLEVAL_TOT; i++)
    {
        GLenum const target = GL_MAP1_COLOR_4 + i;
        GLint const k = kEvalSizes[i];
        // The switch neither compares nor sends the map enables.
        if (fUpdate)
            enable(target, from.enable1D[i], to.enable1D[i], eb->enable1D[i]);
        // The difference sends only maps that are enabled in to; the others stay marked.
        if (!crBitTest(eb->eval1D[i], bitID) || (fUpdate && !to.enable1D[i]))
            continue;
        const CREvaluator1D &t = to.eval1D[i];
        CREvaluator1D &f = from.eval1D[i];
        if (eval1DDiffers(f, t, k))
        {
            d.Map1f(target, t.u1, t.u2, k, t.order, t.coeff);
            if (fUpdate)
            {
                crFree(f.coeff);
                f = t;
                f.coeff = evalCopy(t.coeff, static_cast<size_t>(t.order * k));
            }
            emitted(eb->eval1D[i]);
        }
        crBitClear(eb->eval1D[i], bitID);
    }
    for (int i = 0; i < GLEVAL_TOT; i++)
    {
        GLenum const target = GL_MAP2_COLOR_4 + i;
        GLint const k = kEvalSizes[i];
        if (fUpdate)
            enable(target, from.enable2D[i], to.enable2D[i], eb->enable2D[i]);
        if (!crBitTest(eb->eval2D[i], bitID) || (fUpdate && !to.enable2D[i]))
            continue;
        const CREvaluator2D &t = to.eval2D[i];
        CREvaluator2D &f = from.eval2D[i];
        if (eval2DDiffers(f, t, k))
        {
            d.Map2f(target, t.u1, t.u2, k * t.vorder, t.uorder, t.v1, t.v2, k, t.vorder, t.coeff);
            if (fUpdate)
            {
                crFree(f.coeff);
                f = t;
                f.coeff = evalCopy(t.coeff, static_cast<size_t>(t.uorder * t.vorder * k));
            }
            emitted(eb->eval2D[i]);
        }
        crBitClear(eb->eval2D[i], bitID);
    }
    if (crBitTest(eb->grid1D, bitID))
    {
        if (from.un1D != to.un1D || from.u11D != to.u11D || from.u21D != to.u21D)
        {
            d.MapGrid1d(to.un1D, to.u11D, to.u21D);
            if (fUpdate)
            {
                from.un1D = to.un1D;
                from.u11D = to.u11D;
                from.u21D = to.u21D;
            }
            emitted(eb->grid1D);
        }
        crBitClear(eb->grid1D, bitID);
    }
    if (crBitTest(eb->grid2D, bitID))
    {
        if (from.un2D != to.un2D || from.vn2D != to.vn2D || from.u12D != to.u12D || from.u22D != to.u22D
            || from.v12D != to.v12D || from.v22D != to.v22D)
        {
            d.MapGrid2d(to.un2D, to.u12D, to.u22D, to.vn2D, to.v12D, to.v22D);
            if (fUpdate)
            {
                from.un2D = to.un2D;
                from.vn2D = to.vn2D;
                from.u12D = to.u12D;
                from.u22D = to.u22D;
                from.v12D = to.v12D;
                from.v22D = to.v22D;
            }
            emitted(eb->grid2D);
        }
        crBitClear(eb->grid2D, bitID);
    }
    crBitClear(eb->dirty, bitID);
}

} // namespace

extern "C" void crStateEvaluatorDiff(CREvaluatorBits *e, const CRBitVector &bitID, CRContext *fromCtx,
                                     CRContext *toCtx)
{
    evalCompare(e, bitID, fromCtx, toCtx, true);
}

extern "C" void crStateEvaluatorSwitch(CREvaluatorBits *e, const CRBitVector &bitID, CRContext *fromCtx,
                                       CRContext *toCtx)
{
    evalCompare(e, bitID, fromCtx, toCtx, false);
}
