// What the feedback and selection sources share: clipping and window mapping of the vertices
// being assembled, and the assembly step both modes drive.
#pragma once

#include "state_internal.h"

namespace crstate {

/** The most vertices that clipping a triangle against the six view-volume planes yields. */
constexpr int kMaxClippedVertices = 9;

/** Flags 1..32 for the six view-volume sides, 64 << i for user clip plane i. */
int computeClipFlags(CRContext *g, const CRVertex &v);
/** False when nothing of the segment is left; otherwise outA and outB are its ends. */
bool clipSegmentToVolume(CRContext *g, const CRVertex &a, const CRVertex &b, CRVertex &outA, CRVertex &outB);
/** Vertices written to out (at most kMaxClippedVertices); 0 when nothing is left or n < 3. */
int clipTriangleToVolume(const CRVertex *vertices, int n, CRVertex *out);
/** out = a + t (b - a) for the eye and clip positions, the colour, colour index and texture. */
void lerpVertex(GLfloat t, const CRVertex &a, const CRVertex &b, CRVertex &out);
/** Fills winPos from clipPos with the context's viewport and depth range. */
void mapToWindow(CRContext *g, CRVertex &v);

/** The bitmap move of the feedback and selection modes: the raster position only, once. */
inline void moveValidRasterPos(CRContext *g, GLfloat xmove, GLfloat ymove)
{
    if (!g->current.rasterPosValid)
        return;
    g->current.rasterPosAttrib[CR_ATTRIB_POS][0] += xmove;
    g->current.rasterPosAttrib[CR_ATTRIB_POS][1] += ymove;
}

/** What the assembly emits: feedback writes tokens, selection notes hits. */
struct PrimitiveSink
{
    void (*point)(CRContext *g, CRVertex &v);
    void (*line)(CRContext *g, CRVertex &a, CRVertex &b, bool reset);
    void (*triangle)(CRContext *g, CRVertex &a, CRVertex &b, CRVertex &c);
    bool feedbackMode;
};

/** Builds vertex[vCount] from the position and steps the current primitive. */
void assembleVertex(const PrimitiveSink &sink, GLfloat x, GLfloat y, GLfloat z, GLfloat w);
/** Begin of either mode: the tracker's Begin, then a fresh primitive. */
void assemblyBegin(GLenum mode);
/** Rect as a quad through the mode's vertex core and End. */
void assembleRect(const PrimitiveSink &sink, void (*end)(), GLfloat x1, GLfloat y1, GLfloat x2, GLfloat y2);

} // namespace crstate
