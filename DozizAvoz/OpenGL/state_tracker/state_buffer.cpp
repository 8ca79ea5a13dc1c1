// Framebuffer operations: alpha and depth functions, blending, logic op, draw and read
// buffers, write masks and clear values.
#include "state_internal.h"

namespace {

/** The setter pattern's last step: the item's vector and the group's, for every other context. */
void markBufferItem(CRContext *g, CRBitVector CRBufferBits::*item)
{
    // These marks are shared by all contexts: each vector holds bits for many of them, while the
    // values themselves live in each CRContext.
    CRBufferBits &bb = crstate::g_stateBits->buffer;
    // Setters get here only after storing their value, so a refused call marks nothing.
    crBitMark(bb.*item, g->negBitID);
    crBitMark(bb.dirty, g->negBitID);
}

/** The current context, once it has passed the Begin/End test and run the flush callback. */
CRContext *bufferSetterContext(const char *beginEndMessage,
                               crstate::CallSite where = crstate::CallSite::here())
{
    CRContext *g = crstate::currentContext();
    // A null result means the call was refused, and the setter must return without touching any
    // state.
    if (crstate::refusedInBeginEnd(g, beginEndMessage, where))
        return nullptr;
    // The flush comes before the setter checks its arguments, so a call later rejected for a bad
    // enum has flushed as well.
    crstate::flush(g);
    return g;
}

/** Clamps without touching a NaN, which fails both comparisons. */
GLfloat clampBufferValue(GLfloat v, GLfloat lo, GLfloat hi)
{
    // With limits 0 and 1, 1.5 becomes 1 and -0.2 becomes 0; with limits -1 and 1, -0.2 is kept.
    return v < lo ? lo : v > hi ? hi : v;
}

// The four constant factors have consecutive values, 0x8001 to 0x8004, so two comparisons cover
// them. Without the extension they are refused like any unknown enum.
bool isBlendConstant(const CRContext *g, GLenum factor)
{
    return g->extensions.EXT_blend_color && factor >= GL_CONSTANT_COLOR_EXT
        && factor <= GL_ONE_MINUS_CONSTANT_ALPHA_EXT;
}

/** Source factors: GL_ZERO, GL_ONE, GL_SRC_ALPHA to GL_SRC_ALPHA_SATURATE. */
bool isBlendSource(const CRContext *g, GLenum factor)
{
    // GL_ZERO and GL_ONE are 0 and 1, far from the range 0x0302 to 0x0308, and need tests of their
    // own. GL_SRC_COLOR (0x0300) and its complement (0x0301) lie below the range and are refused
    // as sources.
    return factor == GL_ZERO || factor == GL_ONE || (factor >= GL_SRC_ALPHA && factor <= GL_SRC_ALPHA_SATURATE)
        || isBlendConstant(g, factor);
}

/** Destination factors: GL_ZERO, GL_ONE, GL_SRC_COLOR up to last (inclusive). */
bool isBlendDestination(const CRContext *g, GLenum factor, GLenum last)
{
    // The caller sets the upper end. GL_DST_COLOR (0x0306) is refused when last is
    // GL_ONE_MINUS_DST_ALPHA (0x0305), as in crStateBlendFunc, and accepted when it is
    // GL_SRC_ALPHA_SATURATE (0x0308), as in the separate form.
    return factor == GL_ZERO || factor == GL_ONE || (factor >= GL_SRC_COLOR && factor <= last)
        || isBlendConstant(g, factor);
}

bool isWindowBuffer(GLenum mode)
{
    // The range 0x0400 to 0x040C runs from the single left and right buffers through GL_FRONT,
    // GL_BACK and GL_FRONT_AND_BACK to the four auxiliary ones.
    return mode == GL_NONE || (mode >= GL_FRONT_LEFT && mode <= GL_AUX3);
}

bool isColorAttachment(GLenum mode)
{
    // Tests only that the name is one of sixteen, 0x8CE0 to 0x8CEF, not whether something is
    // attached there.
    return mode >= GL_COLOR_ATTACHMENT0_EXT && mode <= GL_COLOR_ATTACHMENT15_EXT;
}

} // namespace

// Fills in the starting values and then marks every buffer vector for this context. The context's
// bitID and the shared g_stateBits must be in place before the call.
extern "C" void crStateBufferInit(CRContext *ctx)
{
    CRBufferState &b = ctx->buffer;
    b.depthTest = GL_FALSE;
    b.blend = GL_FALSE;
    b.alphaTest = GL_FALSE;
    b.logicOp = GL_FALSE;
    b.indexLogicOp = GL_FALSE;
    // The one capability in this group that starts enabled, as GL specifies.
    b.dither = GL_TRUE;
    b.depthMask = GL_TRUE;
    b.alphaTestFunc = GL_ALWAYS;
    b.alphaTestRef = 0.0f;
    b.depthFunc = GL_LESS;
    // One and zero for both colour and alpha make blending pass the source through unchanged until
    // the factors are set.
    b.blendSrcRGB = GL_ONE;
    b.blendDstRGB = GL_ZERO;
    b.blendSrcA = GL_ONE;
    b.blendDstA = GL_ZERO;
    b.logicOpMode = GL_COPY;
    b.drawBuffer = GL_BACK;
    b.readBuffer = GL_BACK;
    // All ones: every bit of a colour index may be written.
    b.indexWriteMask = 0xFFFFFFFFu;
    for (int i = 0; i < 4; i++)
    {
        b.colorWriteMask[i] = GL_TRUE;
        b.colorClearValue[i] = 0.0f;
        b.accumClearValue[i] = 0.0f;
        b.blendColor[i] = 0.0f;
    }
    b.indexClearValue = 0.0f;
    // The far end of the depth range. Together with GL_LESS above, the first fragment nearer than
    // that passes after a clear.
    b.depthClearValue = 1.0f;
    b.blendEquation = GL_FUNC_ADD_EXT;
    b.width = 640;
    b.height = 480;
    b.storedWidth = b.storedHeight = 0;
    b.pFrontImg = b.pBackImg = nullptr;

    // Lists each vector once by member pointer, the group's own dirty included, so that the loop
    // below can reach them all.
    static constexpr CRBitVector CRBufferBits::*kAllVectors[] = {
        &CRBufferBits::dirty, &CRBufferBits::enable, &CRBufferBits::alphaFunc, &CRBufferBits::depthFunc,
        &CRBufferBits::blendFunc, &CRBufferBits::logicOp, &CRBufferBits::indexLogicOp,
        &CRBufferBits::drawBuffer, &CRBufferBits::readBuffer, &CRBufferBits::indexMask,
        &CRBufferBits::colorWriteMask, &CRBufferBits::clearColor, &CRBufferBits::clearIndex,
        &CRBufferBits::clearDepth, &CRBufferBits::clearAccum, &CRBufferBits::depthMask,
        &CRBufferBits::blendColor, &CRBufferBits::blendEquation, &CRBufferBits::blendFuncSeparate,
    };
    // Stops the build if a vector is added to CRBufferBits but not here. It compares sizes only:
    // one entry listed twice in place of another would still pass.
    static_assert(sizeof(kAllVectors) / sizeof(kAllVectors[0]) * sizeof(CRBitVector) == sizeof(CRBufferBits));
    // Uses the context's own bit, where the setters mark all the others. Or-ing it in leaves the
    // bits of existing contexts as they were.
    for (CRBitVector CRBufferBits::*v : kAllVectors)
        crBitOrIn(crstate::g_stateBits->buffer.*v, ctx->bitID);
}

extern "C" void crStateAlphaFunc(GLenum func, GLclampf ref)
{
    CRContext *g = bufferSetterContext("glAlphaFunc called in begin/end");
    if (!g)
        return;
    // The eight comparison functions are consecutive, 0x0200 to 0x0207, so the two ends are enough
    // to check.
    if (func < GL_NEVER || func > GL_ALWAYS)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glAlphaFunc:  Invalid func: %d", func);
        return;
    }
    g->buffer.alphaTestFunc = func;
    // The reference is stored clamped: 1.5 is kept as 1.0, and that is what a later difference
    // compares and sends.
    g->buffer.alphaTestRef = clampBufferValue(ref, 0.0f, 1.0f);
    markBufferItem(g, &CRBufferBits::alphaFunc);
}

extern "C" void crStateDepthFunc(GLenum func)
{
    CRContext *g = bufferSetterContext("glDepthFunc called in begin/end");
    if (!g)
        return;
    if (func < GL_NEVER || func > GL_ALWAYS)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glDepthFunc:  Invalid func: %d", func);
        return;
    }
    g->buffer.depthFunc = func;
    markBufferItem(g, &CRBufferBits::depthFunc);
}

// Both factors are checked before either is stored, so a bad dfactor leaves the old pair whole.
extern "C" void crStateBlendFunc(GLenum sfactor, GLenum dfactor)
{
    CRContext *g = bufferSetterContext("glBlendFunc called in begin/end");
    if (!g)
        return;
    if (!isBlendSource(g, sfactor))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "Invalid sfactor passed to glBlendFunc: %d", sfactor);
        return;
    }
    if (!isBlendDestination(g, dfactor, GL_ONE_MINUS_DST_ALPHA))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "Invalid dfactor passed to glBlendFunc: %d", dfactor);
        return;
    }
    // One source and one destination serve colour and alpha alike, so each value is written to
    // both fields.
    g->buffer.blendSrcRGB = g->buffer.blendSrcA = sfactor;
    g->buffer.blendDstRGB = g->buffer.blendDstA = dfactor;
    markBufferItem(g, &CRBufferBits::blendFunc);
}

// Checks both sources, then both destinations, and reports only the first bad one. Nothing is
// stored until all four have passed.
extern "C" void crStateBlendFuncSeparateEXT(GLenum sfactorRGB, GLenum dfactorRGB, GLenum sfactorA, GLenum dfactorA)
{
    CRContext *g = bufferSetterContext("BlendFuncSeparateEXT called inside a Begin/End");
    if (!g)
        return;
    if (!isBlendSource(g, sfactorRGB))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "Invalid sfactorRGB passed to glBlendFuncSeparateEXT: %d", sfactorRGB);
        return;
    }
    if (!isBlendSource(g, sfactorA))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "Invalid sfactorA passed to glBlendFuncSeparateEXT: %d", sfactorA);
        return;
    }
    if (!isBlendDestination(g, dfactorRGB, GL_SRC_ALPHA_SATURATE))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "Invalid dfactorRGB passed to glBlendFuncSeparateEXT: %d", dfactorRGB);
        return;
    }
    if (!isBlendDestination(g, dfactorA, GL_SRC_ALPHA_SATURATE))
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "Invalid dfactorA passed to glBlendFuncSeparateEXT: %d", dfactorA);
        return;
    }
    g->buffer.blendSrcRGB = sfactorRGB;
    g->buffer.blendDstRGB = dfactorRGB;
    g->buffer.blendSrcA = sfactorA;
    g->buffer.blendDstA = dfactorA;
    // Has a vector of its own, apart from blendFunc, so the walk can tell which of the two GL
    // calls to consider.
    markBufferItem(g, &CRBufferBits::blendFuncSeparate);
}

extern "C" void crStateBlendColorEXT(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha)
{
    // Runs no flush callback.
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "BlendColorEXT called inside a Begin/End"))
        return;
    // Stored as passed, without the clamping that the clear colour gets.
    g->buffer.blendColor[0] = red;
    g->buffer.blendColor[1] = green;
    g->buffer.blendColor[2] = blue;
    g->buffer.blendColor[3] = alpha;
    markBufferItem(g, &CRBufferBits::blendColor);
}

extern "C" void crStateBlendEquationEXT(GLenum mode)
{
    // Runs no flush callback and needs no extension.
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "BlendEquationEXT called inside a Begin/End"))
        return;
    // A list rather than a range: between GL_MAX_EXT (0x8008) and GL_FUNC_SUBTRACT_EXT (0x800A)
    // lies 0x8009, which is the name of the blend equation query and not a mode.
    switch (mode)
    {
        case GL_LOGIC_OP:
        case GL_FUNC_ADD_EXT:
        case GL_MIN_EXT:
        case GL_MAX_EXT:
        case GL_FUNC_SUBTRACT_EXT:
        case GL_FUNC_REVERSE_SUBTRACT_EXT:
            break;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "BlendEquationEXT: mode called with illegal parameter: 0x%x", mode);
            return;
    }
    g->buffer.blendEquation = mode;
    markBufferItem(g, &CRBufferBits::blendEquation);
}

extern "C" void crStateLogicOp(GLenum opcode)
{
    CRContext *g = bufferSetterContext("glLogicOp called in begin/end");
    if (!g)
        return;
    // The sixteen opcodes are consecutive, 0x1500 to 0x150F.
    if (opcode < GL_CLEAR || opcode > GL_SET)
    {
        CRSTATE_ERROR(GL_INVALID_ENUM, "glLogicOp called with bogus opcode: %d", opcode);
        return;
    }
    g->buffer.logicOpMode = opcode;
    markBufferItem(g, &CRBufferBits::logicOp);
    // One stored opcode serves both the colour and the index logic op, so the second vector is
    // marked too. The group is already marked by the line above.
    crBitMark(crstate::g_stateBits->buffer.indexLogicOp, g->negBitID);
}

// The kind of name decides where the value goes: window buffers into the context, colour
// attachments into the bound draw framebuffer object. A known name of the wrong kind gives
// GL_INVALID_OPERATION, an unknown one GL_INVALID_ENUM.
extern "C" void crStateDrawBuffer(GLenum mode)
{
    CRContext *g = bufferSetterContext("glDrawBuffer called in begin/end");
    if (!g)
        return;
    // Null means that no framebuffer object is bound for drawing and the window's buffers are in
    // use.
    CRFramebufferObject *fbo = g->framebufferobject.drawFB;
    if (isWindowBuffer(mode))
    {
        if (fbo)
        {
            CRSTATE_ERROR(GL_INVALID_OPERATION, "glDrawBuffer invalid mode while fbo is active");
            return;
        }
        g->buffer.drawBuffer = mode;
        markBufferItem(g, &CRBufferBits::drawBuffer);
    }
    else if (isColorAttachment(mode))
    {
        if (!fbo)
        {
            CRSTATE_ERROR(GL_INVALID_OPERATION, "glDrawBuffer invalid mode while fbo is inactive");
            return;
        }
        // The choice belongs to the object, so the context's own drawBuffer keeps its value and no
        // buffer vector is marked.
        fbo->drawbuffer = mode;
    }
    else
        CRSTATE_ERROR(GL_INVALID_ENUM, "glDrawBuffer called with bogus mode: %d", mode);
}

extern "C" void crStateReadBuffer(GLenum mode)
{
    CRContext *g = bufferSetterContext("glReadBuffer called in begin/end");
    if (!g)
        return;
    // The read binding is separate from the draw binding, so glReadBuffer may act on an object
    // while glDrawBuffer acts on the window, or the reverse.
    CRFramebufferObject *fbo = g->framebufferobject.readFB;
    if (isWindowBuffer(mode))
    {
        if (fbo)
        {
            CRSTATE_ERROR(GL_INVALID_OPERATION, "glReadBuffer invalid mode while fbo is active");
            return;
        }
        g->buffer.readBuffer = mode;
        markBufferItem(g, &CRBufferBits::readBuffer);
    }
    else if (isColorAttachment(mode))
    {
        if (!fbo)
        {
            CRSTATE_ERROR(GL_INVALID_OPERATION, "glReadBuffer invalid mode while fbo is inactive");
            return;
        }
        fbo->readbuffer = mode;
    }
    else
        CRSTATE_ERROR(GL_INVALID_ENUM, "glReadBuffer called with bogus mode: %d", mode);
}

extern "C" void crStateIndexMask(GLuint mask)
{
    CRContext *g = bufferSetterContext("called in begin/end");
    if (!g)
        return;
    // Any bit pattern is a valid mask, so there is nothing to check.
    g->buffer.indexWriteMask = mask;
    markBufferItem(g, &CRBufferBits::indexMask);
}

extern "C" void crStateColorMask(GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha)
{
    CRContext *g = bufferSetterContext("called in begin/end");
    if (!g)
        return;
    g->buffer.colorWriteMask[0] = red;
    g->buffer.colorWriteMask[1] = green;
    g->buffer.colorWriteMask[2] = blue;
    g->buffer.colorWriteMask[3] = alpha;
    markBufferItem(g, &CRBufferBits::colorWriteMask);
}

extern "C" void crStateClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha)
{
    CRContext *g = bufferSetterContext("glClearColor called in begin/end");
    if (!g)
        return;
    g->buffer.colorClearValue[0] = clampBufferValue(red, 0.0f, 1.0f);
    g->buffer.colorClearValue[1] = clampBufferValue(green, 0.0f, 1.0f);
    g->buffer.colorClearValue[2] = clampBufferValue(blue, 0.0f, 1.0f);
    g->buffer.colorClearValue[3] = clampBufferValue(alpha, 0.0f, 1.0f);
    markBufferItem(g, &CRBufferBits::clearColor);
}

extern "C" void crStateClearIndex(GLfloat c)
{
    // Runs no flush callback.
    CRContext *g = crstate::currentContext();
    if (crstate::refusedInBeginEnd(g, "glClearIndex called in begin/end"))
        return;
    // Kept as a float and not clamped, since a colour index is not confined to 0 to 1.
    g->buffer.indexClearValue = c;
    markBufferItem(g, &CRBufferBits::clearIndex);
}

extern "C" void crStateClearDepth(GLclampd depth)
{
    CRContext *g = bufferSetterContext("glClearDepth called in begin/end");
    if (!g)
        return;
    // Clamped in double precision and only then narrowed to the stored float. A NaN fails both
    // tests and is stored as it is.
    g->buffer.depthClearValue = static_cast<GLfloat>(depth < 0.0 ? 0.0 : depth > 1.0 ? 1.0 : depth);
    markBufferItem(g, &CRBufferBits::clearDepth);
}

extern "C" void crStateClearAccum(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha)
{
    CRContext *g = bufferSetterContext("glClearAccum called in begin/end");
    if (!g)
        return;
    // Accumulation values are signed, hence the lower limit of -1: a red of -2 is stored as -1,
    // and -0.5 is kept.
    g->buffer.accumClearValue[0] = clampBufferValue(red, -1.0f, 1.0f);
    g->buffer.accumClearValue[1] = clampBufferValue(green, -1.0f, 1.0f);
    g->buffer.accumClearValue[2] = clampBufferValue(blue, -1.0f, 1.0f);
    g->buffer.accumClearValue[3] = clampBufferValue(alpha, -1.0f, 1.0f);
    markBufferItem(g, &CRBufferBits::clearAccum);
}

extern "C" void crStateDepthMask(GLboolean flag)
{
    CRContext *g = bufferSetterContext("DepthMask called in begin/end");
    if (!g)
        return;
    g->buffer.depthMask = flag;
    markBufferItem(g, &CRBufferBits::depthMask);
}
