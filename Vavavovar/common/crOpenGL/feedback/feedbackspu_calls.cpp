// The feedback unit's entries: tracked calls, the render-mode dependent calls, query routing,
// the pass-on functions of the switchable slots, and the named-function table.
#include "feedbackspu.h"

#include "cr_glstate.h"
#include "state/cr_feedback_modes.h"

// The named table and the dispatch slots share one generic function pointer type, so entries of
// every signature are cast to it.
#define FB_FN_(fn) reinterpret_cast<SPUSlotFunction>(fn)

// Calls the tracker follows in every render mode: track, then pass on to the super unit.
#define FB_TRACKED_(Name, params, args) \
    static void APIENTRY feedbackspu_##Name params \
    { \
        crState##Name args; \
        feedback_spu.superDispatch.Name args; \
    }
// Each line expands to one entry. Color3f, for example, becomes feedbackspu_Color3f, which calls
// crStateColor3f(r, g, b) and then superDispatch.Color3f(r, g, b). These entries do not look at
// renderMode, because feedback and selection are computed from the tracked matrices, colour and
// viewport, so that state has to be current at the moment the mode changes. A new tracked call
// needs a line here and an FB_ENTRY_ in the table below.
FB_TRACKED_(ClipPlane, (GLenum plane, const GLdouble *equation), (plane, equation))
FB_TRACKED_(Color3f, (GLfloat r, GLfloat g, GLfloat b), (r, g, b))
FB_TRACKED_(Color3fv, (const GLfloat *v), (v))
FB_TRACKED_(Color4f, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))
FB_TRACKED_(Color4fv, (const GLfloat *v), (v))
FB_TRACKED_(DepthRange, (GLclampd zNear, GLclampd zFar), (zNear, zFar))
FB_TRACKED_(Frustum, (GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f), (l, r, b, t, n, f))
FB_TRACKED_(LoadIdentity, (void), ())
FB_TRACKED_(LoadMatrixd, (const GLdouble *m), (m))
FB_TRACKED_(LoadMatrixf, (const GLfloat *m), (m))
FB_TRACKED_(LoadTransposeMatrixdARB, (const GLdouble *m), (m))
FB_TRACKED_(LoadTransposeMatrixfARB, (const GLfloat *m), (m))
FB_TRACKED_(MatrixMode, (GLenum mode), (mode))
FB_TRACKED_(MultMatrixd, (const GLdouble *m), (m))
FB_TRACKED_(MultMatrixf, (const GLfloat *m), (m))
FB_TRACKED_(MultTransposeMatrixdARB, (const GLdouble *m), (m))
FB_TRACKED_(MultTransposeMatrixfARB, (const GLfloat *m), (m))
FB_TRACKED_(Ortho, (GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f), (l, r, b, t, n, f))
FB_TRACKED_(PassThrough, (GLfloat token), (token))
FB_TRACKED_(PolygonMode, (GLenum face, GLenum mode), (face, mode))
FB_TRACKED_(PopAttrib, (void), ())
FB_TRACKED_(PopMatrix, (void), ())
FB_TRACKED_(PushAttrib, (GLbitfield mask), (mask))
FB_TRACKED_(PushMatrix, (void), ())
FB_TRACKED_(Rotated, (GLdouble a, GLdouble x, GLdouble y, GLdouble z), (a, x, y, z))
FB_TRACKED_(Rotatef, (GLfloat a, GLfloat x, GLfloat y, GLfloat z), (a, x, y, z))
FB_TRACKED_(Scaled, (GLdouble x, GLdouble y, GLdouble z), (x, y, z))
FB_TRACKED_(Scalef, (GLfloat x, GLfloat y, GLfloat z), (x, y, z))
FB_TRACKED_(Scissor, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))
FB_TRACKED_(Translated, (GLdouble x, GLdouble y, GLdouble z), (x, y, z))
FB_TRACKED_(Translatef, (GLfloat x, GLfloat y, GLfloat z), (x, y, z))
FB_TRACKED_(Viewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))

// The RasterPos entries of GL_RENDER: track, then pass on.
#define FB_RASTERPOS_(suffix, params, args, a, b, c, d) \
    void APIENTRY feedbackspu_RasterPos##suffix params \
    { \
        crStateRasterPos##suffix args; \
        feedback_spu.superDispatch.RasterPos##suffix args; \
    }
CR_FORMS_POSITION(FB_RASTERPOS_)

// The pass-on functions: control goes to the super unit with the arguments untouched.
#define FB_PASS_(Family, suffix, params, args) \
    void APIENTRY feedbackUnitPass##Family##suffix params \
    { \
        feedback_spu.superDispatch.Family##suffix args; \
    }
#define FB_PASS_RECT_(suffix, params, args, a, b, c, d) FB_PASS_(Rect, suffix, params, args)
#define FB_PASS_TEXCOORD_(suffix, params, args, a, b, c, d) FB_PASS_(TexCoord, suffix, params, args)
#define FB_PASS_VERTEX_(suffix, params, args, a, b, c, d) FB_PASS_(Vertex, suffix, params, args)
CR_FORMS_RECT(FB_PASS_RECT_)
CR_FORMS_TEXCOORD(FB_PASS_TEXCOORD_)
CR_FORMS_POSITION(FB_PASS_VERTEX_)

namespace {

// Feedback and selection are worked out by the state tracker alone, so in those modes the super
// unit sees no primitive and nothing is drawn. The mode tested is the unit-wide field that
// feedbackspu_RenderMode sets, not a value read from the current context.
void APIENTRY feedbackspu_Begin(GLenum mode)
{
    if (feedback_spu.renderMode == GL_FEEDBACK)
        crStateFeedbackBegin(mode);
    else if (feedback_spu.renderMode == GL_SELECT)
        crStateSelectBegin(mode);
    else
    {
        // The tracker has to know that a primitive is open even in GL_RENDER, since it reports
        // calls such as RasterPos made between Begin and End.
        crStateBegin(mode);
        feedback_spu.superDispatch.Begin(mode);
    }
}

// The branch is chosen again from renderMode, so Begin and End reach the same handler only while
// the mode stays unchanged between them.
void APIENTRY feedbackspu_End(void)
{
    if (feedback_spu.renderMode == GL_FEEDBACK)
        crStateFeedbackEnd();
    else if (feedback_spu.renderMode == GL_SELECT)
        crStateSelectEnd();
    else
    {
        crStateEnd();
        feedback_spu.superDispatch.End();
    }
}

// A bitmap also moves the current raster position. The tracker is therefore called in all three
// modes, and in GL_RENDER it runs next to the super unit, so that a later switch to feedback
// starts from the moved position.
void APIENTRY feedbackspu_Bitmap(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove,
                                 GLfloat ymove, const GLubyte *bitmap)
{
    if (feedback_spu.renderMode == GL_FEEDBACK)
        crStateFeedbackBitmap(width, height, xorig, yorig, xmove, ymove, bitmap);
    else if (feedback_spu.renderMode == GL_SELECT)
        crStateSelectBitmap(width, height, xorig, yorig, xmove, ymove, bitmap);
    else
    {
        crStateBitmap(width, height, xorig, yorig, xmove, ymove, bitmap);
        feedback_spu.superDispatch.Bitmap(width, height, xorig, yorig, xmove, ymove, bitmap);
    }
}

// Unlike Bitmap, copying pixels leaves the raster position alone, so GL_RENDER has nothing to
// track and the call goes straight to the super unit. DrawPixels below follows the same pattern.
void APIENTRY feedbackspu_CopyPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum type)
{
    if (feedback_spu.renderMode == GL_FEEDBACK)
        crStateFeedbackCopyPixels(x, y, width, height, type);
    else if (feedback_spu.renderMode == GL_SELECT)
        crStateSelectCopyPixels(x, y, width, height, type);
    else
        feedback_spu.superDispatch.CopyPixels(x, y, width, height, type);
}

void APIENTRY feedbackspu_DrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const void *pixels)
{
    if (feedback_spu.renderMode == GL_FEEDBACK)
        crStateFeedbackDrawPixels(width, height, format, type, pixels);
    else if (feedback_spu.renderMode == GL_SELECT)
        crStateSelectDrawPixels(width, height, format, type, pixels);
    else
        feedback_spu.superDispatch.DrawPixels(width, height, format, type, pixels);
}

/** Feedback sizes and types are answered locally; GL_VIEWPORT too when the option asks. */
inline bool feedbackspuAnsweredLocally(GLenum pname)
{
    // These values are set through FeedbackBuffer and SelectBuffer, which the named table points
    // straight at the tracker. The super unit does not receive those calls from here, so the
    // queries must not be passed on to it.
    return pname == GL_FEEDBACK_BUFFER_SIZE || pname == GL_FEEDBACK_BUFFER_TYPE || pname == GL_SELECTION_BUFFER_SIZE;
}

// One body serves all four value types, and the tests run in this order. After FeedbackBuffer(7,
// ...), a GetFloatv of GL_FEEDBACK_BUFFER_SIZE gives 7.0 from the feedback tracker. GL_VIEWPORT
// comes from the general tracker only while defaultViewport is non-zero. Every other name, and
// GL_VIEWPORT with the option off, is answered by the super unit.
#define FB_GET_(Type, ParamType) \
    void APIENTRY feedbackspu_Get##Type(GLenum pname, ParamType *params) \
    { \
        if (feedbackspuAnsweredLocally(pname)) \
            crStateFeedbackGet##Type(pname, params); \
        else if (pname == GL_VIEWPORT && feedback_spu.defaultViewport) \
            crStateGet##Type(pname, params); \
        else \
            feedback_spu.superDispatch.Get##Type(pname, params); \
    }
FB_GET_(Booleanv, GLboolean)
FB_GET_(Doublev, GLdouble)
FB_GET_(Floatv, GLfloat)
FB_GET_(Integerv, GLint)
#undef FB_GET_

} // namespace

// The name string and the function come from the same token, so the two cannot drift apart. The
// comma is part of the macro, which lets entries stand side by side in the table.
#define FB_ENTRY_(Name) {#Name, FB_FN_(feedbackspu_##Name)},
#define FB_ENTRY_RASTERPOS_(suffix, params, args, a, b, c, d) {"RasterPos" #suffix, FB_FN_(feedbackspu_RasterPos##suffix)},
// TexCoord starts out on the pass-on functions, while Rect and Vertex get no named entry. Until
// the first mode switch a slot such as Vertex3f therefore still holds the super unit's own
// function, and the pass-on versions of Rect and Vertex arrive only through
// feedbackspuInstallSlots.
#define FB_ENTRY_TEXCOORD_(suffix, params, args, a, b, c, d) \
    {"TexCoord" #suffix, FB_FN_(feedbackUnitPassTexCoord##suffix)},

// FeedbackBuffer, SelectBuffer and the name-stack calls are bound to the tracker itself, with no
// pass-on in any mode. The entries for RenderMode and the three context calls are the unit's own
// functions, declared in its header. The pair of null pointers ends the list, so new entries must
// go before it.
SPUNamedFunctionTable g_aFeedbackFunctions[] = {
    FB_ENTRY_(ClipPlane) FB_ENTRY_(Color3f) FB_ENTRY_(Color3fv) FB_ENTRY_(Color4f) FB_ENTRY_(Color4fv)
    FB_ENTRY_(DepthRange) FB_ENTRY_(Frustum) FB_ENTRY_(LoadIdentity) FB_ENTRY_(LoadMatrixd) FB_ENTRY_(LoadMatrixf)
    FB_ENTRY_(LoadTransposeMatrixdARB) FB_ENTRY_(LoadTransposeMatrixfARB) FB_ENTRY_(MatrixMode)
    FB_ENTRY_(MultMatrixd) FB_ENTRY_(MultMatrixf) FB_ENTRY_(MultTransposeMatrixdARB)
    FB_ENTRY_(MultTransposeMatrixfARB) FB_ENTRY_(Ortho) FB_ENTRY_(PassThrough) FB_ENTRY_(PolygonMode)
    FB_ENTRY_(PopAttrib) FB_ENTRY_(PopMatrix) FB_ENTRY_(PushAttrib) FB_ENTRY_(PushMatrix) FB_ENTRY_(Rotated)
    FB_ENTRY_(Rotatef) FB_ENTRY_(Scaled) FB_ENTRY_(Scalef) FB_ENTRY_(Scissor) FB_ENTRY_(Translated)
    FB_ENTRY_(Translatef) FB_ENTRY_(Viewport)
    CR_FORMS_POSITION(FB_ENTRY_RASTERPOS_)
    CR_FORMS_TEXCOORD(FB_ENTRY_TEXCOORD_)
    FB_ENTRY_(Begin) FB_ENTRY_(End) FB_ENTRY_(Bitmap) FB_ENTRY_(CopyPixels) FB_ENTRY_(DrawPixels)
    FB_ENTRY_(GetBooleanv) FB_ENTRY_(GetDoublev) FB_ENTRY_(GetFloatv) FB_ENTRY_(GetIntegerv)
    {"FeedbackBuffer", FB_FN_(crStateFeedbackBuffer)},
    {"SelectBuffer", FB_FN_(crStateSelectBuffer)},
    {"InitNames", FB_FN_(crStateInitNames)},
    {"LoadName", FB_FN_(crStateLoadName)},
    {"PushName", FB_FN_(crStatePushName)},
    {"PopName", FB_FN_(crStatePopName)},
    FB_ENTRY_(RenderMode) FB_ENTRY_(CreateContext) FB_ENTRY_(MakeCurrent) FB_ENTRY_(DestroyContext)
    {nullptr, nullptr},
};

#undef FB_FN_
#undef FB_TRACKED_
#undef FB_RASTERPOS_
#undef FB_PASS_
#undef FB_PASS_RECT_
#undef FB_PASS_TEXCOORD_
#undef FB_PASS_VERTEX_
#undef FB_ENTRY_
#undef FB_ENTRY_RASTERPOS_
#undef FB_ENTRY_TEXCOORD_
