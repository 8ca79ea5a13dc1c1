// Difference and switch of the hint, buffer (framebuffer operations), fog and viewport groups.
// Items that compare the same fields come in a fixed order: in a difference, a BlendFunc that
// went out has already copied the RGB factors, so BlendFuncSeparateEXT follows only for a
// changed alpha factor, and the second LogicOp never repeats the first.
#include "state_diff_pass.h"

namespace {

using crstate::DiffPass;

// Each hint is one mark, one field and one target, so the walk is a single loop over a table.
void HintWalk(DiffPass &p, CRHintBits &b, CRContext *fromCtx, CRContext *toCtx)
{
    using S = CRHintState;
    // The member pointers pick the same field out of the marks and out of both contexts. A new
    // hint needs only another row.
    struct Hint
    {
        CRBitVector CRHintBits::*vector;
        GLenum S::*mode;
        GLenum target;
    };
    // Visiting order, not record order.
    static constexpr Hint s_hints[] = {
        { &CRHintBits::lineSmooth, &S::lineSmooth, GL_LINE_SMOOTH_HINT },
        { &CRHintBits::pointSmooth, &S::pointSmooth, GL_POINT_SMOOTH_HINT },
        { &CRHintBits::polygonSmooth, &S::polygonSmooth, GL_POLYGON_SMOOTH_HINT },
        { &CRHintBits::perspectiveCorrection, &S::perspectiveCorrection, GL_PERSPECTIVE_CORRECTION_HINT },
        { &CRHintBits::fog, &S::fog, GL_FOG_HINT },
        { &CRHintBits::clipVolumeClipping, &S::clipVolumeClipping, GL_CLIP_VOLUME_CLIPPING_HINT_EXT },
        { &CRHintBits::generateMipmap, &S::generateMipmap, GL_GENERATE_MIPMAP_HINT_SGIS },
        { &CRHintBits::textureCompression, &S::textureCompression, GL_TEXTURE_COMPRESSION_HINT_ARB },
    };
    S &from = fromCtx->hint;
    const S &to = toCtx->hint;
    // For the fog row this looks at b.fog, compares the fog mode of both contexts and sends
    // Hint(GL_FOG_HINT, to.fog). The member pointer serves twice: to read the value to send, and
    // to name the field to compare.
    for (const Hint &h : s_hints)
        p.block(b.*h.vector, [&] { p.item(from, to, [&] { p.gl().Hint(h.target, to.*h.mode); }, h.mode); });
}

// Has no early return: functions, factors and masks go out even while their tests or blending are
// disabled. The order of the blend blocks matters, since the first changes what the second
// compares.
void BufferWalk(DiffPass &p, CRBufferBits &b, CRContext *fromCtx, CRContext *toCtx)
{
    using S = CRBufferState;
    S &from = fromCtx->buffer;
    const S &to = toCtx->buffer;
    SPUDispatchTable &gl = p.gl();
    p.block(b.enable, [&] {
        p.enable(from, to, GL_DEPTH_TEST, &S::depthTest);
        p.enable(from, to, GL_BLEND, &S::blend);
        p.enable(from, to, GL_ALPHA_TEST, &S::alphaTest);
        p.enable(from, to, GL_COLOR_LOGIC_OP, &S::logicOp);
        p.enable(from, to, GL_INDEX_LOGIC_OP, &S::indexLogicOp);
        p.enable(from, to, GL_DITHER, &S::dither);
    });
    p.block(b.alphaFunc, [&] {
        p.item(from, to, [&] { gl.AlphaFunc(to.alphaTestFunc, to.alphaTestRef); }, &S::alphaTestFunc, &S::alphaTestRef);
    });
    p.block(b.depthFunc, [&] { p.item(from, to, [&] { gl.DepthFunc(to.depthFunc); }, &S::depthFunc); });
    p.block(b.blendFunc, [&] {
        // BlendFunc sets the alpha factors as well: the from-context records what the receiver now holds.
        p.itemIf(from.blendSrcRGB != to.blendSrcRGB || from.blendDstRGB != to.blendDstRGB,
                 [&] { gl.BlendFunc(to.blendSrcRGB, to.blendDstRGB); },
                 [&] {
                     // Take from with ONE, ZERO throughout, and to with SRC_ALPHA,
                     // ONE_MINUS_SRC_ALPHA for RGB but ONE, ZERO for alpha. BlendFunc changes the
                     // receiver's alpha factors as well. Recording that lets the separate block
                     // see the alpha mismatch; had only RGB been copied, alpha would look equal
                     // and the receiver would keep the wrong factors.
                     from.blendSrcRGB = from.blendSrcA = to.blendSrcRGB;
                     from.blendDstRGB = from.blendDstA = to.blendDstRGB;
                 });
    });
    p.block(b.blendFuncSeparate, [&] {
        // Compares all four factors, so a difference in any one sends the whole set.
        p.item(from, to, [&] { gl.BlendFuncSeparateEXT(to.blendSrcRGB, to.blendDstRGB, to.blendSrcA, to.blendDstA); },
               &S::blendSrcRGB, &S::blendDstRGB, &S::blendSrcA, &S::blendDstA);
    });
    p.block(b.logicOp, [&] { p.item(from, to, [&] { gl.LogicOp(to.logicOpMode); }, &S::logicOpMode); });
    p.block(b.indexLogicOp, [&] { p.item(from, to, [&] { gl.LogicOp(to.logicOpMode); }, &S::logicOpMode); });
    p.block(b.drawBuffer, [&] { p.item(from, to, [&] { gl.DrawBuffer(to.drawBuffer); }, &S::drawBuffer); });
    p.block(b.readBuffer, [&] { p.item(from, to, [&] { gl.ReadBuffer(to.readBuffer); }, &S::readBuffer); });
    p.block(b.indexMask, [&] { p.item(from, to, [&] { gl.IndexMask(to.indexWriteMask); }, &S::indexWriteMask); });
    // The array is compared as one item: a change to one channel sends all four.
    p.block(b.colorWriteMask, [&] {
        p.item(from, to,
               [&] { gl.ColorMask(to.colorWriteMask[0], to.colorWriteMask[1], to.colorWriteMask[2], to.colorWriteMask[3]); },
               &S::colorWriteMask);
    });
    p.block(b.clearColor, [&] {
        p.item(from, to,
               [&] { gl.ClearColor(to.colorClearValue[0], to.colorClearValue[1], to.colorClearValue[2], to.colorClearValue[3]); },
               &S::colorClearValue);
    });
    p.block(b.clearIndex, [&] { p.item(from, to, [&] { gl.ClearIndex(to.indexClearValue); }, &S::indexClearValue); });
    // Compared as stored (single precision), sent widened.
    p.block(b.clearDepth, [&] {
        // Widening a float to double is exact, so the receiver gets precisely the stored value.
        p.item(from, to, [&] { gl.ClearDepth(static_cast<GLclampd>(to.depthClearValue)); }, &S::depthClearValue);
    });
    p.block(b.clearAccum, [&] {
        p.item(from, to,
               [&] { gl.ClearAccum(to.accumClearValue[0], to.accumClearValue[1], to.accumClearValue[2], to.accumClearValue[3]); },
               &S::accumClearValue);
    });
    p.block(b.depthMask, [&] { p.item(from, to, [&] { gl.DepthMask(to.depthMask); }, &S::depthMask); });
    p.block(b.blendEquation, [&] { p.item(from, to, [&] { gl.BlendEquationEXT(to.blendEquation); }, &S::blendEquation); });
    p.block(b.blendColor, [&] {
        p.item(from, to, [&] { gl.BlendColorEXT(to.blendColor[0], to.blendColor[1], to.blendColor[2], to.blendColor[3]); },
               &S::blendColor);
    });
}

// Sends colour, density and the rest even while fog is disabled. Scalar floats and enums are
// driven by two small tables, as they need different GL calls; the other fields are written out.
void FogWalk(DiffPass &p, CRFogBits &b, CRContext *fromCtx, CRContext *toCtx)
{
    using S = CRFogState;
    S &from = fromCtx->fog;
    const S &to = toCtx->fog;
    p.block(b.enable, [&] { p.enable(from, to, GL_FOG, &S::enable); });
    p.block(b.color, [&] { p.item(from, to, [&] { p.gl().Fogfv(GL_FOG_COLOR, to.color); }, &S::color); });
    p.block(b.index, [&] { p.item(from, to, [&] { p.gl().Fogi(GL_FOG_INDEX, to.index); }, &S::index); });
    // For the density row the loop looks at b.density, compares density in both contexts and sends
    // Fogf(GL_FOG_DENSITY, to.density).
    struct FloatItem
    {
        CRBitVector CRFogBits::*vector;
        GLfloat S::*value;
        GLenum pname;
    };
    static constexpr FloatItem s_floats[] = {
        { &CRFogBits::density, &S::density, GL_FOG_DENSITY },
        { &CRFogBits::start, &S::start, GL_FOG_START },
        { &CRFogBits::end, &S::end, GL_FOG_END },
    };
    for (const FloatItem &f : s_floats)
        p.block(b.*f.vector, [&] { p.item(from, to, [&] { p.gl().Fogf(f.pname, to.*f.value); }, f.value); });
    p.block(b.mode, [&] { p.item(from, to, [&] { p.gl().Fogi(GL_FOG_MODE, to.mode); }, &S::mode); });
    // A table apart from the float one because the fields are GLenum and go out through Fogi.
    struct EnumItem
    {
        CRBitVector CRFogBits::*vector;
        GLenum S::*value;
        GLenum pname;
    };
    static constexpr EnumItem s_enums[] = {
        { &CRFogBits::fogDistanceMode, &S::fogDistanceMode, GL_FOG_DISTANCE_MODE_NV },
        { &CRFogBits::fogCoordinateSource, &S::fogCoordinateSource, GL_FOG_COORDINATE_SOURCE_EXT },
    };
    for (const EnumItem &e : s_enums)
        p.block(b.*e.vector, [&] {
            // Fogi takes a GLint, so the enum is converted explicitly; enum values of this size
            // fit without change.
            p.item(from, to, [&] { p.gl().Fogi(e.pname, static_cast<GLint>(to.*e.value)); }, e.value);
        });
}

// The scissor box goes out even while the scissor test is off, so it is already in place when the
// test is enabled.
void ViewportWalk(DiffPass &p, CRViewportBits &b, CRContext *fromCtx, CRContext *toCtx)
{
    using S = CRViewportState;
    S &from = fromCtx->viewport;
    const S &to = toCtx->viewport;
    p.block(b.enable, [&] { p.enable(from, to, GL_SCISSOR_TEST, &S::scissorTest); });
    p.block(b.s_dims, [&] {
        p.item(from, to, [&] { p.gl().Scissor(to.scissorX, to.scissorY, to.scissorW, to.scissorH); }, &S::scissorX,
               &S::scissorY, &S::scissorW, &S::scissorH);
    });
    // Position and size form one item: moving only viewportX sends all four numbers again.
    p.block(b.v_dims, [&] {
        p.item(from, to, [&] { p.gl().Viewport(to.viewportX, to.viewportY, to.viewportW, to.viewportH); },
               &S::viewportX, &S::viewportY, &S::viewportW, &S::viewportH);
    });
    // Near and far are set by one GL call, so they are compared and sent as a pair.
    p.block(b.depth, [&] {
        p.item(from, to, [&] { p.gl().DepthRange(to.nearClip, to.farClip); }, &S::nearClip, &S::farClip);
    });
}

} // namespace

// As with the other walks, these functions are local to the file, and these lines are the only
// place that puts them to use.
CRSTATE_DIFF_PAIR(Hint, CRHintBits)
CRSTATE_DIFF_PAIR(Buffer, CRBufferBits)
CRSTATE_DIFF_PAIR(Fog, CRFogBits)
CRSTATE_DIFF_PAIR(Viewport, CRViewportBits)
