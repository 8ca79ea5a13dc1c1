// The render modes GL_FEEDBACK and GL_SELECT: buffers, RenderMode, PassThrough, the name stack,
// the queries, the primitive assembly both modes share, and the feedback tokens.
#include "state/cr_feedback_modes.h"
#include "state_feedback_internal.h"

namespace crstate {
/** Writes the pending hit record into the selection buffer (state_select.cpp). */
void writeHitRecord(CRContext *g);
} // namespace crstate

namespace {

/** Values after x and y for each feedback type, or -1 for another type. */
GLint feedbackTypeMask(GLenum type)
{
    switch (type)
    {
        case GL_2D: return 0;
        case GL_3D: return 1;
        case GL_3D_COLOR: return 9;
        case GL_3D_COLOR_TEXTURE: return 25;
        case GL_4D_COLOR_TEXTURE: return 27;
        default: return -1;
    }
}

/** The writing rule: nothing at or past the buffer's end, but the count goes on. */
inline void feedbackWrite(CRContext *g, GLfloat value)
{
    CRFeedbackState &f = g->feedback;
    if (f.count < static_cast<GLuint>(f.bufferSize))
        f.buffer[f.count] = value;
    f.count++;
}

void feedbackWriteVertex(CRContext *g, const CRVertex &v)
{
    const GLint mask = g->feedback.mask;
    feedbackWrite(g, v.winPos[0]);
    feedbackWrite(g, v.winPos[1]);
    if (mask & 1)
        feedbackWrite(g, v.winPos[2]);
    if (mask & 2)
        feedbackWrite(g, v.winPos[3]);
    if (mask & 4)
        feedbackWrite(g, v.colorIndex);
    if (mask & 8)
        for (int i = 0; i < 4; i++)
            feedbackWrite(g, v.attrib[CR_ATTRIB_COLOR0][i]);
    if (mask & 16)
    {
        GLfloat tc[4] = {v.attrib[CR_ATTRIB_TEX0][0], v.attrib[CR_ATTRIB_TEX0][1], v.attrib[CR_ATTRIB_TEX0][2],
                         v.attrib[CR_ATTRIB_TEX0][3]};
        crMatrixTransformPointf(g->transform.textureStack[0].top, tc);
        for (GLfloat c : tc)
            feedbackWrite(g, c);
    }
}

void feedbackPoint(CRContext *g, CRVertex &v)
{
    if (crstate::computeClipFlags(g, v))
        return;
    crstate::mapToWindow(g, v);
    feedbackWrite(g, static_cast<GLfloat>(GL_POINT_TOKEN));
    feedbackWriteVertex(g, v);
}

void feedbackLine(CRContext *g, CRVertex &a, CRVertex &b, bool reset)
{
    CRVertex ends[2];
    if (!crstate::clipSegmentToVolume(g, a, b, ends[0], ends[1]))
        return;
    crstate::mapToWindow(g, ends[0]);
    crstate::mapToWindow(g, ends[1]);
    feedbackWrite(g, static_cast<GLfloat>(reset ? GL_LINE_RESET_TOKEN : GL_LINE_TOKEN));
    feedbackWriteVertex(g, ends[0]);
    feedbackWriteVertex(g, ends[1]);
}

void feedbackTriangle(CRContext *g, CRVertex &a, CRVertex &b, CRVertex &c)
{
    const CRVertex in[3] = {a, b, c};
    CRVertex out[crstate::kMaxClippedVertices];
    const int n = crstate::clipTriangleToVolume(in, 3, out);
    if (n == 0)
        return;
    feedbackWrite(g, static_cast<GLfloat>(GL_POLYGON_TOKEN));
    feedbackWrite(g, static_cast<GLfloat>(n));
    for (int i = 0; i < n; i++)
    {
        crstate::mapToWindow(g, out[i]);
        feedbackWriteVertex(g, out[i]);
    }
}

const crstate::PrimitiveSink g_feedbackSink = {feedbackPoint, feedbackLine, feedbackTriangle, true};

/** The vertex for Bitmap, DrawPixels and CopyPixels, written without clipping. */
void feedbackWriteRasterVertex(CRContext *g)
{
    const CRCurrentState &c = g->current;
    CRVertex v;
    for (int i = 0; i < 4; i++)
    {
        v.winPos[i] = c.rasterPosAttrib[CR_ATTRIB_POS][i];
        v.attrib[CR_ATTRIB_COLOR0][i] = c.rasterPosAttrib[CR_ATTRIB_COLOR0][i];
        v.attrib[CR_ATTRIB_COLOR1][i] = c.rasterPosAttrib[CR_ATTRIB_COLOR1][i];
        v.attrib[CR_ATTRIB_TEX0][i] = g->assembly.vertex[g->assembly.vCount & 3].attrib[CR_ATTRIB_TEX0][i];
    }
    v.colorIndex = static_cast<GLfloat>(c.rasterPosIndex);
    feedbackWriteVertex(g, v);
}

/** The name-stack calls' common start: false when the call does nothing further. */
bool nameStackEntry(CRContext *g, const char *pszInBeginEnd, crstate::CallSite where = crstate::CallSite::here())
{
    if (crstate::refusedInBeginEnd(g, pszInBeginEnd, where))
        return false;
    return g->renderMode == GL_SELECT;
}

/** Flush, then the pending hit record: what every name-stack change does first. */
void nameStackFlushHit(CRContext *g)
{
    crstate::flush(g);
    if (g->selection.hitFlag)
        crstate::writeHitRecord(g);
}

/**
 * The checks FeedbackBuffer and SelectBuffer share, then the pending flush callback: false when
 * the call is refused. A null buffer empties the mode's buffer size.
 */
bool bufferCallAccepted(CRContext *g, const char *pszInBeginEnd, GLenum ownMode, const char *pszInOwnMode,
                        GLsizei size, bool haveBuffer, GLint &bufferSize)
{
    if (crstate::refusedInBeginEnd(g, pszInBeginEnd))
        return false;
    if (g->renderMode == ownMode)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "%s", pszInOwnMode);
        return false;
    }
    if (size < 0)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "Invalid Value size < 0");
        return false;
    }
    if (!haveBuffer)
    {
        CRSTATE_ERROR(GL_INVALID_VALUE, "Invalid Value buffer = NULL");
        bufferSize = 0;
        return false;
    }
    crstate::flush(g);
    return true;
}

template <typename T>
void feedbackQuery(GLenum pname, T *params)
{
    CRContext *g = crstate::currentContext();
    GLint value;
    switch (pname)
    {
        case GL_FEEDBACK_BUFFER_SIZE: value = g->feedback.bufferSize; break;
        case GL_FEEDBACK_BUFFER_TYPE: value = static_cast<GLint>(g->feedback.type); break;
        case GL_SELECTION_BUFFER_SIZE: value = g->selection.bufferSize; break;
        default: return;
    }
    if constexpr (sizeof(T) == sizeof(GLboolean))
        params[0] = value ? GL_TRUE : GL_FALSE;
    else
        params[0] = static_cast<T>(value);
}

} // namespace

namespace crstate {

void assemblyBegin(GLenum mode)
{
    crStateBegin(mode);
    CRFeedbackAssembly &as = currentContext()->assembly;
    as.vCount = 0;
    as.lineReset = GL_TRUE;
    as.loopHasTwo = GL_FALSE;
}

void assembleVertex(const PrimitiveSink &sink, GLfloat x, GLfloat y, GLfloat z, GLfloat w)
{
    CRContext *g = currentContext();
    CRFeedbackAssembly &as = g->assembly;
    GLenum mode = g->current.beginMode;
    if (mode == GL_POLYGON)
    {
        if (!sink.feedbackMode)
            mode = GL_TRIANGLE_FAN;
        else if (g->polygon.frontMode == GL_POINT)
            mode = GL_POINTS;
        else if (g->polygon.frontMode == GL_LINE)
            mode = GL_LINE_LOOP;
        else if (g->polygon.frontMode == GL_FILL)
            mode = GL_TRIANGLE_FAN;
        else
            return;
    }
    if (mode > GL_POLYGON)
        return;
    // A vertex arriving out of sequence (outside Begin/End after the polygon mode changed) may
    // find more held vertices than its primitive keeps: it then starts the primitive afresh.
    static const GLuint s_aMaxHeld[] = {0, 1, 2, 1, 2, 3, 2, 3, 3};
    if (as.vCount > s_aMaxHeld[mode])
        as.vCount = 0;

    CRVertex &v = as.vertex[as.vCount];
    v.attrib[CR_ATTRIB_POS][0] = x;
    v.attrib[CR_ATTRIB_POS][1] = y;
    v.attrib[CR_ATTRIB_POS][2] = z;
    v.attrib[CR_ATTRIB_POS][3] = w;
    for (int i = 0; i < 4; i++)
        v.attrib[CR_ATTRIB_COLOR0][i] = g->current.vertexAttrib[CR_ATTRIB_COLOR0][i];
    v.colorIndex = g->current.colorIndex;
    v.eyePos[0] = x, v.eyePos[1] = y, v.eyePos[2] = z, v.eyePos[3] = w;
    crMatrixTransformPointf(g->transform.modelViewStack.top, v.eyePos);
    for (int i = 0; i < 4; i++)
        v.clipPos[i] = v.eyePos[i];
    crMatrixTransformPointf(g->transform.projectionStack.top, v.clipPos);

    CRVertex *h = as.vertex;
    switch (mode)
    {
        case GL_POINTS:
            sink.point(g, v);
            break;
        case GL_LINES:
            if (as.vCount == 0)
                as.vCount = 1;
            else
            {
                sink.line(g, h[0], h[1], as.lineReset);
                as.vCount = 0;
            }
            break;
        case GL_LINE_STRIP:
            if (as.vCount == 0)
                as.vCount = 1;
            else
            {
                sink.line(g, h[0], h[1], as.lineReset);
                h[0] = h[1];
                as.lineReset = GL_FALSE;
            }
            break;
        case GL_LINE_LOOP:
            if (as.vCount == 0)
            {
                as.loopHasTwo = GL_FALSE;
                as.vCount = 1;
            }
            else if (as.vCount == 1)
            {
                sink.line(g, h[0], h[1], as.lineReset);
                as.lineReset = GL_FALSE;
                as.loopHasTwo = GL_TRUE;
                as.vCount = 2;
            }
            else
            {
                as.loopHasTwo = GL_FALSE;
                sink.line(g, h[1], h[2], as.lineReset);
                h[1] = h[2];
            }
            break;
        case GL_TRIANGLES:
            if (as.vCount < 2)
                as.vCount++;
            else
            {
                sink.triangle(g, h[0], h[1], h[2]);
                as.vCount = 0;
            }
            break;
        case GL_TRIANGLE_STRIP:
            if (as.vCount < 2)
                as.vCount++;
            else if (as.vCount == 2)
            {
                sink.triangle(g, h[0], h[1], h[2]);
                as.vCount = 3;
            }
            else
            {
                sink.triangle(g, h[1], h[3], h[2]);
                h[0] = h[2];
                h[1] = h[3];
                as.vCount = 2;
            }
            break;
        case GL_TRIANGLE_FAN:
            if (as.vCount < 2)
                as.vCount++;
            else
            {
                sink.triangle(g, h[0], h[1], h[2]);
                h[1] = h[2];
            }
            break;
        case GL_QUADS:
            if (as.vCount < 3)
                as.vCount++;
            else
            {
                sink.triangle(g, h[0], h[1], h[2]);
                sink.triangle(g, h[0], h[2], h[3]);
                as.vCount = 0;
            }
            break;
        case GL_QUAD_STRIP:
            if (as.vCount < 3)
                as.vCount++;
            else
            {
                sink.triangle(g, h[0], h[1], h[2]);
                sink.triangle(g, h[1], h[3], h[2]);
                h[0] = h[2];
                h[1] = h[3];
                as.vCount = 2;
            }
            break;
        default:
            break;
    }
}

void assembleRect(const PrimitiveSink &sink, void (*end)(), GLfloat x1, GLfloat y1, GLfloat x2, GLfloat y2)
{
    assemblyBegin(GL_QUADS);
    assembleVertex(sink, x1, y1, 0.0f, 1.0f);
    assembleVertex(sink, x1, y2, 0.0f, 1.0f);
    assembleVertex(sink, x2, y2, 0.0f, 1.0f);
    assembleVertex(sink, x2, y1, 0.0f, 1.0f);
    end();
}

} // namespace crstate

extern "C" void crStateFeedbackBuffer(GLsizei size, GLenum type, GLfloat *buffer)
{
    CRContext *g = crstate::currentContext();
    CRFeedbackState &f = g->feedback;
    if (!bufferCallAccepted(g, "FeedbackBuffer called in begin/end", GL_FEEDBACK, "Invalid Operation GL_FEEDBACK",
                            size, buffer != nullptr, f.bufferSize))
        return;
    const GLint mask = feedbackTypeMask(type);
    if (mask < 0)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "invalid type");
        return;
    }
    f.mask = mask;
    f.type = type;
    f.bufferSize = size;
    f.buffer = buffer;
    f.count = 0;
}

extern "C" void crStateSelectBuffer(GLsizei size, GLuint *buffer)
{
    CRContext *g = crstate::currentContext();
    CRSelectionState &s = g->selection;
    if (!bufferCallAccepted(g, "SelectBuffer called in begin/end", GL_SELECT,
                            "SelectBuffer called with RenderMode = GL_SELECT", size, buffer != nullptr, s.bufferSize))
        return;
    s.bufferSize = size;
    s.buffer = buffer;
    s.bufferCount = 0;
    s.hitFlag = GL_FALSE;
    s.hitMinZ = 1.0f;
    s.hitMaxZ = 0.0f;
}

extern "C" GLint crStateRenderMode(GLenum mode)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "RenderMode called in begin/end"))
        return 0;
    crstate::flush(g);
    GLint result = 0;
    if (g->renderMode == GL_FEEDBACK)
    {
        CRFeedbackState &f = g->feedback;
        result = f.count > static_cast<GLuint>(f.bufferSize) ? -1 : static_cast<GLint>(f.count);
        f.count = 0;
    }
    else if (g->renderMode == GL_SELECT)
    {
        CRSelectionState &s = g->selection;
        if (s.hitFlag)
            crstate::writeHitRecord(g);
        result = s.bufferCount > static_cast<GLuint>(s.bufferSize) ? -1 : static_cast<GLint>(s.hits);
        s.bufferCount = 0;
        s.hits = 0;
        s.nameStackDepth = 0;
    }
    switch (mode)
    {
        case GL_RENDER:
            break;
        case GL_FEEDBACK:
            if (g->feedback.bufferSize == 0)
                CRSTATE_ERROR(GL_INVALID_OPERATION, "buffersize = 0");
            break;
        case GL_SELECT:
            if (g->selection.bufferSize == 0)
                CRSTATE_ERROR(GL_INVALID_OPERATION, "buffersize = 0");
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "invalid rendermode");
            return 0;
    }
    g->renderMode = mode;
    return result;
}

extern "C" void crStatePassThrough(GLfloat token)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "PassThrough called in begin/end"))
        return;
    crstate::flush(g);
    if (g->renderMode == GL_FEEDBACK)
    {
        feedbackWrite(g, static_cast<GLfloat>(GL_PASS_THROUGH_TOKEN));
        feedbackWrite(g, token);
    }
}

extern "C" void crStateInitNames(void)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "InitNames called in begin/end"))
        return;
    crstate::flush(g);
    CRSelectionState &s = g->selection;
    if (g->renderMode == GL_SELECT && s.hitFlag)
        crstate::writeHitRecord(g);
    s.nameStackDepth = 0;
    s.hitFlag = GL_FALSE;
    s.hitMinZ = 1.0f;
    s.hitMaxZ = 0.0f;
}

extern "C" void crStateLoadName(GLuint name)
{
    CRContext *g = crstate::currentContext();
    if (!nameStackEntry(g, "LoadName called in begin/end"))
        return;
    CRSelectionState &s = g->selection;
    if (s.nameStackDepth == 0)
    {
        CRSTATE_ERROR(GL_INVALID_OPERATION, "nameStackDepth = 0");
        return;
    }
    nameStackFlushHit(g);
    const GLuint top = s.nameStackDepth > CR_MAX_NAME_STACK_DEPTH ? CR_MAX_NAME_STACK_DEPTH : s.nameStackDepth;
    s.nameStack[top - 1] = name;
}

extern "C" void crStatePushName(GLuint name)
{
    CRContext *g = crstate::currentContext();
    if (!nameStackEntry(g, "PushName called in begin/end"))
        return;
    nameStackFlushHit(g);
    CRSelectionState &s = g->selection;
    if (s.nameStackDepth >= CR_MAX_NAME_STACK_DEPTH)
    {
        CRSTATE_ERROR(GL_STACK_OVERFLOW, "nameStackDepth overflow");
        return;
    }
    s.nameStack[s.nameStackDepth++] = name;
}

extern "C" void crStatePopName(void)
{
    CRContext *g = crstate::currentContext();
    if (!nameStackEntry(g, "PopName called in begin/end"))
        return;
    nameStackFlushHit(g);
    CRSelectionState &s = g->selection;
    if (s.nameStackDepth == 0)
    {
        CRSTATE_ERROR(GL_STACK_UNDERFLOW, "nameStackDepth underflow");
        return;
    }
    s.nameStackDepth--;
}

extern "C" void crStateFeedbackGetBooleanv(GLenum pname, GLboolean *params)
{
    feedbackQuery(pname, params);
}

extern "C" void crStateFeedbackGetDoublev(GLenum pname, GLdouble *params)
{
    feedbackQuery(pname, params);
}

extern "C" void crStateFeedbackGetFloatv(GLenum pname, GLfloat *params)
{
    feedbackQuery(pname, params);
}

extern "C" void crStateFeedbackGetIntegerv(GLenum pname, GLint *params)
{
    feedbackQuery(pname, params);
}

extern "C" void crStateFeedbackBegin(GLenum mode)
{
    crstate::assemblyBegin(mode);
}

extern "C" void crStateFeedbackEnd(void)
{
    CRContext *g = crstate::currentContext();
    CRFeedbackAssembly &as = g->assembly;
    const GLenum mode = g->current.beginMode;
    const bool closes = mode == GL_LINE_LOOP || (mode == GL_POLYGON && g->polygon.frontMode == GL_LINE);
    if (g->current.insideBeginEnd && closes && as.vCount == 2)
        feedbackLine(g, as.loopHasTwo ? as.vertex[1] : as.vertex[2], as.vertex[0], false);
    crStateEnd();
}

extern "C" void crStateFeedbackBitmap(GLsizei, GLsizei, GLfloat, GLfloat, GLfloat xmove, GLfloat ymove,
                                      const GLubyte *)
{
    CRContext *g = crstate::currentContext();
    feedbackWrite(g, static_cast<GLfloat>(GL_BITMAP_TOKEN));
    feedbackWriteRasterVertex(g);
    crstate::moveValidRasterPos(g, xmove, ymove);
}

extern "C" void crStateFeedbackDrawPixels(GLsizei, GLsizei, GLenum, GLenum, const GLvoid *)
{
    CRContext *g = crstate::currentContext();
    feedbackWrite(g, static_cast<GLfloat>(GL_DRAW_PIXEL_TOKEN));
    feedbackWriteRasterVertex(g);
}

extern "C" void crStateFeedbackCopyPixels(GLint, GLint, GLsizei, GLsizei, GLenum)
{
    CRContext *g = crstate::currentContext();
    feedbackWrite(g, static_cast<GLfloat>(GL_COPY_PIXEL_TOKEN));
    feedbackWriteRasterVertex(g);
}

#define FEEDBACK_VERTEX_FORM_(suffix, params, args, a, b, c, d) \
    extern "C" void crStateFeedbackVertex##suffix params \
    { \
        crstate::assembleVertex(g_feedbackSink, static_cast<GLfloat>(a), static_cast<GLfloat>(b), \
                                static_cast<GLfloat>(c), static_cast<GLfloat>(d)); \
    }
#define FEEDBACK_TEXCOORD_FORM_(suffix, params, args, a, b, c, d) \
    extern "C" void crStateFeedbackTexCoord##suffix params \
    { \
        CRFeedbackAssembly &as = crstate::currentContext()->assembly; \
        GLfloat *tc = as.vertex[as.vCount & 3].attrib[CR_ATTRIB_TEX0]; \
        tc[0] = static_cast<GLfloat>(a), tc[1] = static_cast<GLfloat>(b); \
        tc[2] = static_cast<GLfloat>(c), tc[3] = static_cast<GLfloat>(d); \
    }
#define FEEDBACK_RECT_FORM_(suffix, params, args, a, b, c, d) \
    extern "C" void crStateFeedbackRect##suffix params \
    { \
        crstate::assembleRect(g_feedbackSink, crStateFeedbackEnd, static_cast<GLfloat>(a), static_cast<GLfloat>(b), \
                              static_cast<GLfloat>(c), static_cast<GLfloat>(d)); \
    }
CR_FORMS_POSITION(FEEDBACK_VERTEX_FORM_)
CR_FORMS_TEXCOORD(FEEDBACK_TEXCOORD_FORM_)
CR_FORMS_RECT(FEEDBACK_RECT_FORM_)
#undef FEEDBACK_VERTEX_FORM_
#undef FEEDBACK_TEXCOORD_FORM_
#undef FEEDBACK_RECT_FORM_
