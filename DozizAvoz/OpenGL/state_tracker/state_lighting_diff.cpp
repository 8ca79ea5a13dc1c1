// Difference and switch of the lighting group: colour material, the enables, the shade and
// light models, the materials and the eight lights, each light with bit vectors of its own.
#include "state_diff_pass.h"

namespace {

using crstate::DiffPass;

/** Positions and spot directions are stored in eye space: the receiver takes them under an identity modelview. */
template <class Items>
void lightingUnderIdentity(DiffPass &p, GLenum restoreMode, Items &&items)
{
    p.gl().MatrixMode(GL_MODELVIEW);
    p.gl().PushMatrix();
    p.gl().LoadIdentity();
    items();
    p.gl().PopMatrix();
    p.gl().MatrixMode(restoreMode);
}

void lightingLight(DiffPass &p, CRLightBits &lb, GLenum light, CRLight &from, const CRLight &to, GLenum restoreMode)
{
    using L = CRLight;
    p.setExtra(&lb.dirty);
    p.block(lb.enable, [&] { p.enable(from, to, light, &L::enable); });
    struct Colour
    {
        CRBitVector CRLightBits::*vector;
        GLfloat (L::*value)[4];
        GLenum pname;
    };
    static constexpr Colour s_colours[] = {
        { &CRLightBits::ambient, &L::ambient, GL_AMBIENT },
        { &CRLightBits::diffuse, &L::diffuse, GL_DIFFUSE },
        { &CRLightBits::specular, &L::specular, GL_SPECULAR },
    };
    for (const Colour &c : s_colours)
        p.block(lb.*c.vector, [&] { p.item(from, to, [&] { p.gl().Lightfv(light, c.pname, to.*c.value); }, c.value); });
    p.block(lb.attenuation, [&] {
        p.item(from, to, [&] { p.gl().Lightf(light, GL_CONSTANT_ATTENUATION, to.constantAttenuation); },
               &L::constantAttenuation);
        p.item(from, to, [&] { p.gl().Lightf(light, GL_LINEAR_ATTENUATION, to.linearAttenuation); },
               &L::linearAttenuation);
        p.item(from, to, [&] { p.gl().Lightf(light, GL_QUADRATIC_ATTENUATION, to.quadraticAttenuation); },
               &L::quadraticAttenuation);
    });
    p.block(lb.position, [&] {
        lightingUnderIdentity(p, restoreMode, [&] {
            p.item(from, to, [&] { p.gl().Lightfv(light, GL_POSITION, to.position); }, &L::position);
        });
    });
    p.block(lb.spot, [&] {
        lightingUnderIdentity(p, restoreMode, [&] {
            // Three components are the direction; the fourth is stored but means nothing.
            p.itemIf(crstate::valueDiffers(from.spotDirection[0], to.spotDirection[0])
                         || crstate::valueDiffers(from.spotDirection[1], to.spotDirection[1])
                         || crstate::valueDiffers(from.spotDirection[2], to.spotDirection[2]),
                     [&] { p.gl().Lightfv(light, GL_SPOT_DIRECTION, to.spotDirection); },
                     [&] { crstate::copyValue(from.spotDirection, to.spotDirection); });
            p.item(from, to, [&] { p.gl().Lightf(light, GL_SPOT_EXPONENT, to.spotExponent); }, &L::spotExponent);
            p.item(from, to, [&] { p.gl().Lightf(light, GL_SPOT_CUTOFF, to.spotCutoff); }, &L::spotCutoff);
        });
    });
    p.setExtra(nullptr);
    crBitClear(lb.dirty, p.bitID());
}

void LightingWalk(DiffPass &p, CRLightingBits &b, CRContext *fromCtx, CRContext *toCtx)
{
    using S = CRLightingState;
    S &from = fromCtx->lighting;
    const S &to = toCtx->lighting;
    p.block(b.colorMaterial, [&] {
        p.item(from, to, [&] { p.gl().ColorMaterial(to.colorMaterialFace, to.colorMaterialMode); },
               &S::colorMaterialFace, &S::colorMaterialMode);
    });
    p.block(b.enable, [&] {
        p.enable(from, to, GL_LIGHTING, &S::lighting);
        p.enable(from, to, GL_COLOR_MATERIAL, &S::colorMaterial);
        p.enable(from, to, GL_COLOR_SUM_EXT, &S::colorSumEXT);
    });
    p.block(b.shadeModel, [&] { p.item(from, to, [&] { p.gl().ShadeModel(to.shadeModel); }, &S::shadeModel); });
    p.block(b.lightModel, [&] {
        p.item(from, to, [&] { p.gl().LightModelfv(GL_LIGHT_MODEL_AMBIENT, to.lightModelAmbient); },
               &S::lightModelAmbient);
        p.item(from, to, [&] { p.gl().LightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, to.lightModelLocalViewer == GL_TRUE); },
               &S::lightModelLocalViewer);
        p.item(from, to, [&] { p.gl().LightModeli(GL_LIGHT_MODEL_TWO_SIDE, to.lightModelTwoSide == GL_TRUE); },
               &S::lightModelTwoSide);
        p.item(from, to,
               [&] { p.gl().LightModeli(GL_LIGHT_MODEL_COLOR_CONTROL_EXT, static_cast<GLint>(to.lightModelColorControlEXT)); },
               &S::lightModelColorControlEXT);
    });
    p.block(b.material, [&] {
        struct Colour
        {
            GLfloat (S::*value)[2][4];
            GLenum pname;
        };
        static constexpr Colour s_colours[] = {
            { &S::ambient, GL_AMBIENT }, { &S::diffuse, GL_DIFFUSE }, { &S::specular, GL_SPECULAR }, { &S::emission, GL_EMISSION }
        };
        for (const Colour &c : s_colours)
            for (int side = 0; side < 2; side++)
            {
                GLfloat(&f)[4] = (from.*c.value)[side];
                const GLfloat(&t)[4] = (to.*c.value)[side];
                p.itemIf(crstate::valueDiffers(f, t), [&] { p.gl().Materialfv(side ? GL_BACK : GL_FRONT, c.pname, t); },
                         [&] { crstate::copyValue(f, t); });
            }
        for (int side = 0; side < 2; side++)
            p.itemIf(crstate::valueDiffers(from.shininess[side], to.shininess[side]),
                     [&] { p.gl().Materialf(side ? GL_BACK : GL_FRONT, GL_SHININESS, to.shininess[side]); },
                     [&] { from.shininess[side] = to.shininess[side]; });
    });
    for (int i = 0; i < CR_MAX_LIGHTS; i++)
        if (crBitTest(b.light[i].dirty, p.bitID()))
            lightingLight(p, b.light[i], GL_LIGHT0 + i, from.light[i], to.light[i], toCtx->transform.matrixMode);
}

} // namespace

CRSTATE_DIFF_PAIR(Lighting, CRLightingBits)
