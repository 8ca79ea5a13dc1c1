// The render mode GL_SELECT: hits of the primitives and raster positions that survive clipping,
// and the hit records written into the application's selection buffer.
#include "state/cr_feedback_modes.h"
#include "state_feedback_internal.h"

namespace {

/** The writing rule: nothing at or past the buffer's end, but the count goes on. */
inline void selectWrite(CRContext *g, GLuint value)
{
    CRSelectionState &s = g->selection;
    if (s.bufferCount < static_cast<GLuint>(s.bufferSize))
        s.buffer[s.bufferCount] = value;
    s.bufferCount++;
}

/** A window depth scaled to the full unsigned range; 1.0 and beyond give 2^32 - 1. */
GLuint selectScaleDepth(GLfloat z)
{
    const GLfloat scaled = z * 4294967296.0f;
    if (scaled >= 4294967296.0f)
        return 0xFFFFFFFFu;
    if (!(scaled > 0.0f))
        return 0;
    return static_cast<GLuint>(scaled);
}

void selectNoteZ(CRContext *g, GLfloat z)
{
    CRSelectionState &s = g->selection;
    s.hitFlag = GL_TRUE;
    if (z < s.hitMinZ)
        s.hitMinZ = z;
    if (z > s.hitMaxZ)
        s.hitMaxZ = z;
}

void selectPoint(CRContext *g, CRVertex &v)
{
    if (crstate::computeClipFlags(g, v))
        return;
    crstate::mapToWindow(g, v);
    selectNoteZ(g, v.winPos[2]);
}

void selectLine(CRContext *g, CRVertex &a, CRVertex &b, bool)
{
    CRVertex ends[2];
    if (!crstate::clipSegmentToVolume(g, a, b, ends[0], ends[1]))
        return;
    for (CRVertex &v : ends)
    {
        crstate::mapToWindow(g, v);
        selectNoteZ(g, v.winPos[2]);
    }
}

void selectTriangle(CRContext *g, CRVertex &a, CRVertex &b, CRVertex &c)
{
    const CRVertex in[3] = {a, b, c};
    CRVertex out[crstate::kMaxClippedVertices];
    const int n = crstate::clipTriangleToVolume(in, 3, out);
    for (int i = 0; i < n; i++)
    {
        crstate::mapToWindow(g, out[i]);
        selectNoteZ(g, out[i].winPos[2]);
    }
}

const crstate::PrimitiveSink g_selectSink = {selectPoint, selectLine, selectTriangle, false};

void selectRasterHit(CRContext *g)
{
    if (g->current.rasterPosValid)
        selectNoteZ(g, g->current.rasterPosAttrib[CR_ATTRIB_POS][2]);
}

void selectRasterPos(GLfloat x, GLfloat y, GLfloat z, GLfloat w)
{
    crStateRasterPos4f(x, y, z, w);
    selectRasterHit(crstate::currentContext());
}

} // namespace

namespace crstate {

void writeHitRecord(CRContext *g)
{
    CRSelectionState &s = g->selection;
    const GLuint depth = s.nameStackDepth > CR_MAX_NAME_STACK_DEPTH ? CR_MAX_NAME_STACK_DEPTH : s.nameStackDepth;
    selectWrite(g, depth);
    selectWrite(g, selectScaleDepth(s.hitMinZ));
    selectWrite(g, selectScaleDepth(s.hitMaxZ));
    for (GLuint i = 0; i < depth; i++)
        selectWrite(g, s.nameStack[i]);
    s.hits++;
    s.hitFlag = GL_FALSE;
    s.hitMinZ = 1.0f;
    s.hitMaxZ = -1.0f;
}

} // namespace crstate

extern "C" void crStateSelectBegin(GLenum mode)
{
    crstate::assemblyBegin(mode);
}

extern "C" void crStateSelectEnd(void)
{
    CRContext *g = crstate::currentContext();
    CRFeedbackAssembly &as = g->assembly;
    if (g->current.insideBeginEnd && g->current.beginMode == GL_LINE_LOOP && as.vCount == 2)
        selectLine(g, as.vertex[1], as.vertex[0], false);
    crStateEnd();
}

extern "C" void crStateSelectBitmap(GLsizei, GLsizei, GLfloat, GLfloat, GLfloat xmove, GLfloat ymove,
                                    const GLubyte *)
{
    CRContext *g = crstate::currentContext();
    selectRasterHit(g);
    crstate::moveValidRasterPos(g, xmove, ymove);
}

extern "C" void crStateSelectDrawPixels(GLsizei, GLsizei, GLenum, GLenum, const GLvoid *)
{
    selectRasterHit(crstate::currentContext());
}

extern "C" void crStateSelectCopyPixels(GLint, GLint, GLsizei, GLsizei, GLenum)
{
    selectRasterHit(crstate::currentContext());
}

#define SELECT_VERTEX_FORM_(suffix, params, args, a, b, c, d) \
    extern "C" void crStateSelectVertex##suffix params \
    { \
        crstate::assembleVertex(g_selectSink, static_cast<GLfloat>(a), static_cast<GLfloat>(b), \
                                static_cast<GLfloat>(c), static_cast<GLfloat>(d)); \
    }
#define SELECT_RASTERPOS_FORM_(suffix, params, args, a, b, c, d) \
    extern "C" void crStateSelectRasterPos##suffix params \
    { \
        selectRasterPos(static_cast<GLfloat>(a), static_cast<GLfloat>(b), static_cast<GLfloat>(c), \
                        static_cast<GLfloat>(d)); \
    }
#define SELECT_RECT_FORM_(suffix, params, args, a, b, c, d) \
    extern "C" void crStateSelectRect##suffix params \
    { \
        crstate::assembleRect(g_selectSink, crStateSelectEnd, static_cast<GLfloat>(a), static_cast<GLfloat>(b), \
                              static_cast<GLfloat>(c), static_cast<GLfloat>(d)); \
    }
CR_FORMS_POSITION(SELECT_VERTEX_FORM_)
CR_FORMS_POSITION(SELECT_RASTERPOS_FORM_)
CR_FORMS_RECT(SELECT_RECT_FORM_)
#undef SELECT_VERTEX_FORM_
#undef SELECT_RASTERPOS_FORM_
#undef SELECT_RECT_FORM_
