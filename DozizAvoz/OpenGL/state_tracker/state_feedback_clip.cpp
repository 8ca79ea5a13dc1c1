// Clipping of feedback and selection vertices against the view volume and the window mapping.
#include "state_feedback_internal.h"

#include <cstring>

namespace {

/** Signed distance of a clip position to view-volume plane p (+X, -X, +Y, -Y, +Z, -Z). */
inline GLfloat clipPlaneDistance(int p, const GLfloat *c)
{
    switch (p)
    {
        case 0: return c[3] - c[0];
        case 1: return c[3] + c[0];
        case 2: return c[3] - c[1];
        case 3: return c[3] + c[1];
        case 4: return c[3] - c[2];
        default: return c[3] + c[2];
    }
}

constexpr int kClipScratch = 20;

} // namespace

namespace crstate {

int computeClipFlags(CRContext *g, const CRVertex &v)
{
    int flags = 0;
    const CRTransformState &t = g->transform;
    for (int i = 0; i < g->limits.maxClipPlanes && i < CR_MAX_CLIP_PLANES; i++)
    {
        if (!t.clipEnable[i])
            continue;
        const GLdouble *p = t.clipPlane[i];
        const GLdouble d = p[0] * static_cast<GLdouble>(v.eyePos[0]) + p[1] * static_cast<GLdouble>(v.eyePos[1])
                         + p[2] * static_cast<GLdouble>(v.eyePos[2]) + p[3] * static_cast<GLdouble>(v.eyePos[3]);
        if (d < 0)
            flags |= 64 << i;
    }
    const GLfloat *c = v.clipPos;
    if (c[0] > c[3])
        flags |= 2;
    if (c[0] < -c[3])
        flags |= 1;
    if (c[1] > c[3])
        flags |= 8;
    if (c[1] < -c[3])
        flags |= 4;
    if (c[2] > c[3])
        flags |= 32;
    if (c[2] < -c[3])
        flags |= 16;
    return flags;
}

void lerpVertex(GLfloat t, const CRVertex &a, const CRVertex &b, CRVertex &out)
{
    for (int i = 0; i < 4; i++)
    {
        out.eyePos[i] = a.eyePos[i] + t * (b.eyePos[i] - a.eyePos[i]);
        out.clipPos[i] = a.clipPos[i] + t * (b.clipPos[i] - a.clipPos[i]);
        out.attrib[CR_ATTRIB_COLOR0][i] =
            a.attrib[CR_ATTRIB_COLOR0][i] + t * (b.attrib[CR_ATTRIB_COLOR0][i] - a.attrib[CR_ATTRIB_COLOR0][i]);
        out.attrib[CR_ATTRIB_TEX0][i] =
            a.attrib[CR_ATTRIB_TEX0][i] + t * (b.attrib[CR_ATTRIB_TEX0][i] - a.attrib[CR_ATTRIB_TEX0][i]);
    }
    out.colorIndex = a.colorIndex + t * (b.colorIndex - a.colorIndex);
}

bool clipSegmentToVolume(CRContext *g, const CRVertex &a, const CRVertex &b, CRVertex &outA, CRVertex &outB)
{
    const int fa = computeClipFlags(g, a);
    const int fb = computeClipFlags(g, b);
    if (fa & fb)
        return false;
    outA = a;
    outB = b;
    if (fa == 0 && fb == 0)
        return true;
    for (int p = 0; p < 6; p++)
    {
        const GLfloat da = clipPlaneDistance(p, outA.clipPos);
        const GLfloat db = clipPlaneDistance(p, outB.clipPos);
        if (da < 0 && db < 0)
            return false;
        if (da < 0)
        {
            // Interpolate from the inside end; the copy keeps lerpVertex's inputs intact.
            const CRVertex inside = outB, outside = outA;
            lerpVertex(db / (db - da), inside, outside, outA);
        }
        else if (db < 0)
        {
            const CRVertex inside = outA, outside = outB;
            lerpVertex(da / (da - db), inside, outside, outB);
        }
    }
    return true;
}

int clipTriangleToVolume(const CRVertex *vertices, int n, CRVertex *out)
{
    if (n < 3)
        return 0;
    static thread_local CRVertex s_aScratch[2][kClipScratch];
    const CRVertex *cur = vertices;
    int curCount = n;
    for (int p = 0; p < 6; p++)
    {
        CRVertex *next = s_aScratch[p & 1];
        int nextCount = 0;
        const CRVertex *prev = &cur[curCount - 1];
        GLfloat dPrev = clipPlaneDistance(p, prev->clipPos);
        for (int i = 0; i < curCount; i++)
        {
            const CRVertex *v = &cur[i];
            const GLfloat dCur = clipPlaneDistance(p, v->clipPos);
            // A convex polygon gains at most one vertex per plane, so 20 entries never fill.
            if (dPrev >= 0 && dCur >= 0)
                next[nextCount++] = *v;
            else if (dPrev < 0 && dCur >= 0)
            {
                lerpVertex(dCur / (dCur - dPrev), *v, *prev, next[nextCount++]);
                next[nextCount++] = *v;
            }
            else if (dPrev >= 0 && dCur < 0)
                lerpVertex(dPrev / (dPrev - dCur), *prev, *v, next[nextCount++]);
            prev = v;
            dPrev = dCur;
        }
        if (nextCount < 3)
            return 0;
        cur = next;
        curCount = nextCount;
    }
    if (curCount > kMaxClippedVertices)
        curCount = kMaxClippedVertices;
    std::memcpy(static_cast<void *>(out), cur, sizeof(CRVertex) * static_cast<size_t>(curCount));
    return curCount;
}

void mapToWindow(CRContext *g, CRVertex &v)
{
    const CRViewportState &vp = g->viewport;
    const GLfloat *c = v.clipPos;
    const GLfloat qx = c[0] / c[3], qy = c[1] / c[3], qz = c[2] / c[3];
    v.winPos[0] = static_cast<GLfloat>((static_cast<double>(qx) + 1.0) * vp.viewportW * 0.5 + vp.viewportX);
    v.winPos[1] = static_cast<GLfloat>((static_cast<double>(qy) + 1.0) * vp.viewportH * 0.5 + vp.viewportY);
    v.winPos[2] = static_cast<GLfloat>((static_cast<double>(qz) + 1.0) * (vp.farClip - vp.nearClip) * 0.5
                                       + vp.nearClip);
    v.winPos[3] = c[3];
}

} // namespace crstate
