// The context drivers: bring one context's state onto another through the difference table,
// group by group. A group is visited only when its overall vector holds the chosen bit id;
// the order of the groups is what a receiver sees, and the two modes differ in it.
#include "state_internal.h"

#include "cr_mem.h"

namespace {

/** Calls fn for the group when its dirty vector holds the bit id. */
template <class Bits>
inline void visitGroup(Bits &bits, void (*fn)(Bits *, const CRBitVector &, CRContext *, CRContext *),
                       const CRBitVector &bitID, CRContext *from, CRContext *to)
{
    if (crBitTest(bits.dirty, bitID))
        fn(&bits, bitID, from, to);
}

/** The unpack settings, in the order they are zeroed and restored. */
constexpr GLenum kFbUnpackNames[8] = { GL_UNPACK_SKIP_ROWS,    GL_UNPACK_SKIP_PIXELS, GL_UNPACK_ALIGNMENT,
                                       GL_UNPACK_ROW_LENGTH,   GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES,
                                       GL_UNPACK_SWAP_BYTES,   GL_UNPACK_LSB_FIRST };

void fbDrawImage(GLenum buffer, CRBufferState &b, void *&image, const char *pszWhat)
{
    const SPUDispatchTable &gl = crstate::g_diffDispatch;
    gl.DrawBuffer(buffer);
    gl.WindowPos2iARB(0, 0);
    gl.DrawPixels(b.storedWidth, b.storedHeight, GL_RGBA, GL_UNSIGNED_BYTE, image);
    crDebug("Applied %ix%i %s image", b.storedWidth, b.storedHeight, pszWhat);
    crFree(image);
    image = nullptr;
}

} // namespace

extern "C" void crStateDiffContext(CRContext *from, CRContext *to)
{
    CRStateBits &sb = *crstate::g_stateBits;
    const CRBitVector &bitID = from->bitID;
    visitGroup(sb.transform, crStateTransformDiff, bitID, from, to);
    visitGroup(sb.pixel, crStatePixelDiff, bitID, from, to);
    visitGroup(sb.viewport, crStateViewportDiff, bitID, from, to);
    visitGroup(sb.fog, crStateFogDiff, bitID, from, to);
    visitGroup(sb.texture, crStateTextureDiff, bitID, from, to);
    visitGroup(sb.lists, crStateListsDiff, bitID, from, to);
    visitGroup(sb.buffer, crStateBufferDiff, bitID, from, to);
    visitGroup(sb.bufferobject, crStateBufferObjectDiff, bitID, from, to);
    visitGroup(sb.client, crStateClientDiff, bitID, from, to);
    visitGroup(sb.hint, crStateHintDiff, bitID, from, to);
    visitGroup(sb.lighting, crStateLightingDiff, bitID, from, to);
    visitGroup(sb.line, crStateLineDiff, bitID, from, to);
    visitGroup(sb.occlusion, crStateOcclusionDiff, bitID, from, to);
    visitGroup(sb.point, crStatePointDiff, bitID, from, to);
    visitGroup(sb.polygon, crStatePolygonDiff, bitID, from, to);
    visitGroup(sb.program, crStateProgramDiff, bitID, from, to);
    visitGroup(sb.stencil, crStateStencilDiff, bitID, from, to);
    visitGroup(sb.eval, crStateEvaluatorDiff, bitID, from, to);
    // A group skipped for its extension keeps its bits for the next difference.
    if (to->extensions.NV_register_combiners)
        visitGroup(sb.regcombiner, crStateRegCombinerDiff, bitID, from, to);
    if (from->extensions.ARB_multisample)
        visitGroup(sb.multisample, crStateMultisampleDiff, bitID, from, to);
    visitGroup(sb.current, crStateCurrentDiff, bitID, from, to);
}

extern "C" void crStateSwitchContext(CRContext *from, CRContext *to)
{
    CRStateBits &sb = *crstate::g_stateBits;
    const CRBitVector &bitID = to->bitID;
    visitGroup(sb.attrib, crStateAttribSwitch, bitID, from, to);
    visitGroup(sb.transform, crStateTransformSwitch, bitID, from, to);
    visitGroup(sb.pixel, crStatePixelSwitch, bitID, from, to);
    visitGroup(sb.viewport, crStateViewportSwitch, bitID, from, to);
    visitGroup(sb.fog, crStateFogSwitch, bitID, from, to);
    visitGroup(sb.texture, crStateTextureSwitch, bitID, from, to);
    visitGroup(sb.lists, crStateListsSwitch, bitID, from, to);
    visitGroup(sb.buffer, crStateBufferSwitch, bitID, from, to);
    visitGroup(sb.bufferobject, crStateBufferObjectSwitch, bitID, from, to);
    visitGroup(sb.client, crStateClientSwitch, bitID, from, to);
    visitGroup(sb.hint, crStateHintSwitch, bitID, from, to);
    visitGroup(sb.lighting, crStateLightingSwitch, bitID, from, to);
    visitGroup(sb.occlusion, crStateOcclusionSwitch, bitID, from, to);
    visitGroup(sb.line, crStateLineSwitch, bitID, from, to);
    visitGroup(sb.point, crStatePointSwitch, bitID, from, to);
    visitGroup(sb.polygon, crStatePolygonSwitch, bitID, from, to);
    visitGroup(sb.program, crStateProgramSwitch, bitID, from, to);
    visitGroup(sb.stencil, crStateStencilSwitch, bitID, from, to);
    visitGroup(sb.eval, crStateEvaluatorSwitch, bitID, from, to);
    if (to->extensions.NV_register_combiners)
        visitGroup(sb.regcombiner, crStateRegCombinerSwitch, bitID, from, to);
    // No extension condition here, unlike the difference.
    visitGroup(sb.multisample, crStateMultisampleSwitch, bitID, from, to);
    // These two groups keep no dirty bits: they compare the contexts directly.
    crStateFramebufferObjectSwitch(from, to);
    crStateGLSLSwitch(from, to);
    visitGroup(sb.current, crStateCurrentSwitch, bitID, from, to);
    crStateApplyFBImage(to);
}

extern "C" void crStateApplyFBImage(CRContext *to)
{
    CRBufferState &b = to->buffer;
    if (!b.pFrontImg && !b.pBackImg)
        return;
    const SPUDispatchTable &gl = crstate::g_diffDispatch;
    const CRPixelStoreState &unpack = to->client.unpack;
    GLint const saved[8] = { unpack.skipRows,  unpack.skipPixels, unpack.alignment, unpack.rowLength,
                             unpack.imageHeight, unpack.skipImages, unpack.swapBytes, unpack.lsbFirst };
    static constexpr GLint s_plain[8] = { 0, 0, 1, 0, 0, 0, 0, 0 };
    for (int i = 0; i < 8; i++)
        gl.PixelStorei(kFbUnpackNames[i], s_plain[i]);

    const CRFramebufferObject *drawFB = to->framebufferobject.drawFB;
    GLuint const unpackHwid = to->bufferobject.unpackBuffer ? to->bufferobject.unpackBuffer->hwid : 0;
    if (drawFB)
        gl.BindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, 0);
    if (unpackHwid)
        gl.BindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
    for (GLenum cap : { GL_ALPHA_TEST, GL_SCISSOR_TEST, GL_BLEND, GL_COLOR_LOGIC_OP })
        gl.Disable(cap);

    if (b.pFrontImg)
        fbDrawImage(GL_FRONT, b, b.pFrontImg, "fb");
    if (b.pBackImg)
        fbDrawImage(GL_BACK, b, b.pBackImg, "bb");

    gl.WindowPos3fvARB(to->current.rasterPosAttrib[0]);
    if (unpackHwid)
        gl.BindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, unpackHwid);
    if (drawFB)
        gl.BindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, drawFB->hwid);
    gl.DrawBuffer(drawFB ? drawFB->drawbuffer : b.drawBuffer);
    struct Restore
    {
        GLenum cap;
        GLboolean on;
    };
    for (const Restore &r : { Restore{ GL_ALPHA_TEST, b.alphaTest }, Restore{ GL_SCISSOR_TEST, to->viewport.scissorTest },
                              Restore{ GL_BLEND, b.blend }, Restore{ GL_COLOR_LOGIC_OP, b.logicOp } })
        if (r.on)
            gl.Enable(r.cap);
    for (int i = 0; i < 8; i++)
        gl.PixelStorei(kFbUnpackNames[i], saved[i]);
    gl.Finish();
}
