// The raster position: RasterPos transforms, clips and maps a point to the window; WindowPos
// stores a window position as given.
#include "state/cr_feedback_modes.h"
#include "state_internal.h"

// Computes the position but marks nothing as changed; rasterPosSet does that for the RasterPos
// forms.
extern "C" void crStateRasterPosUpdate(GLfloat x, GLfloat y, GLfloat z, GLfloat w)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "RasterPos called in Begin/End"))
        return;
    crstate::flush(g);
    crStateCurrentRecover();

    // Transformed in place. The result is still homogeneous, which the comparison with v[3] below
    // relies on.
    GLfloat v[4] = {x, y, z, w};
    crStateTransformXformPoint(&g->transform, v);
    CRCurrentState &c = g->current;
    // Outside the view volume the position becomes invalid; the old values stay.
    if (v[0] > v[3] || v[1] > v[3] || v[2] > v[3] || v[0] < -v[3] || v[1] < -v[3] || v[2] < -v[3])
    {
        // (2, 0, 0, 1) is refused since 2 > 1, while (1, 0, 0, 1) lies on the boundary and passes.
        // A negative w fails for any x.
        c.rasterPosValid = GL_FALSE;
        return;
    }
    // Perspective divide: (1, -2, 0, 4) becomes (0.25, -0.5, 0, 1). v[3] is replaced last because
    // the other three still need it.
    v[0] /= v[3];
    v[1] /= v[3];
    v[2] /= v[3];
    v[3] = 1.0f;
    crStateViewportApply(&g->viewport, v);

    c.rasterPosValid = GL_TRUE;
    for (int i = 0; i < 4; i++)
    {
        c.rasterPosAttrib[CR_ATTRIB_POS][i] = v[i];
        c.rasterPosAttribPrevious[CR_ATTRIB_POS][i] = v[i];
    }
    // The other attributes are frozen along with the position, so later colour or texture
    // coordinate changes do not alter it. Slot 0 is left out.
    for (int a = 1; a < CR_MAX_VERTEX_ATTRIBS; a++)
        for (int i = 0; i < 4; i++)
            c.rasterPosAttrib[a][i] = c.vertexAttrib[a][i];
    // Must follow the loop, since it replaces the fog value copied there.
    c.rasterPosAttrib[CR_ATTRIB_FOG][0] =
        g->fog.fogCoordinateSource == GL_FOG_COORDINATE_EXT ? c.vertexAttrib[CR_ATTRIB_FOG][0] : 0.0f;
}

namespace {

void rasterPosSet(GLfloat x, GLfloat y, GLfloat z, GLfloat w)
{
    crStateRasterPosUpdate(x, y, z, w);
    // Marked whatever the update did, also after a refusal or a clipped position.
    CRContext *g = crstate::currentContext();
    crstate::markChanged(g, crstate::g_stateBits->current.rasterPos, crstate::g_stateBits->current.dirty);
}

// Skips transform, clipping and viewport, so a call that is not refused gives a valid position. A
// refused call marks nothing, unlike rasterPosSet.
void windowPosSet(GLfloat x, GLfloat y, GLfloat z)
{
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "WindowPos called in Begin/End"))
        return;
    crstate::flush(g);
    crstate::markChanged(g, crstate::g_stateBits->current.rasterPos, crstate::g_stateBits->current.dirty);
    CRCurrentState &c = g->current;
    const GLfloat pos[4] = {x, y, z, 1.0f};
    for (int i = 0; i < 4; i++)
    {
        c.rasterPosAttrib[CR_ATTRIB_POS][i] = pos[i];
        c.rasterPosAttribPrevious[CR_ATTRIB_POS][i] = pos[i];
    }
    c.rasterPosValid = GL_TRUE;
    for (int a = 1; a < CR_MAX_VERTEX_ATTRIBS; a++)
        for (int i = 0; i < 4; i++)
            c.rasterPosAttrib[a][i] = c.vertexAttrib[a][i];
}

} // namespace

// Each form casts its values to GLfloat without scaling, so an integer 5 becomes 5.0.
#define RASTERPOS_FORM_(suffix, params, args, a, b, c, d) \
    extern "C" void crStateRasterPos##suffix params \
    { \
        rasterPosSet(static_cast<GLfloat>(a), static_cast<GLfloat>(b), static_cast<GLfloat>(c), \
                     static_cast<GLfloat>(d)); \
    }
// Takes the same parameter list as the form above but drops d, because windowPosSet supplies w
// itself.
#define WINDOWPOS_FORM_(suffix, params, args, a, b, c, d) \
    extern "C" void crStateWindowPos##suffix##ARB params \
    { \
        windowPosSet(static_cast<GLfloat>(a), static_cast<GLfloat>(b), static_cast<GLfloat>(c)); \
    }
CR_FORMS_POSITION(RASTERPOS_FORM_)
CR_FORMS_WINDOWPOS(WINDOWPOS_FORM_)
#undef RASTERPOS_FORM_
#undef WINDOWPOS_FORM_
