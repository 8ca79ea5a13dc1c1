// Framebuffer operations: checks, clamps and stores of the setters.
#include "state-fixture.h"

#include <cmath>
#include <functional>

using crtest::StateTest;

namespace {

using crtest::errorOf;

// Each row makes one call and pins both the error code and the exact text. Where a call has two
// bad arguments, the text shows which check ran first: with 0x1234 and 0x4321 the message carries
// 17185, which is 0x4321, so the source alpha is tested before the destination RGB.
TEST_F(StateTest, FramebufferSettersCheckTheirArgumentsInOrder)
{
    struct Case
    {
        const char *what;
        // A function object instead of a function and arguments, so that one row can hold several
        // calls.
        std::function<void()> call;
        GLenum error;
        const char *message;
    };
    // Messages print the refused value in decimal, except the blend equation's, which is in hex.
    // 520 is 0x208, one above GL_ALWAYS, and 511 is 0x1FF, one below GL_NEVER, so these rows test
    // both ends of the range of compare functions.
    const Case cases[] = {
        { "alpha func", [] { crStateAlphaFunc(0x208, 0.5f); }, GL_INVALID_ENUM, "glAlphaFunc:  Invalid func: 520" },
        { "depth func", [] { crStateDepthFunc(0x1FF); }, GL_INVALID_ENUM, "glDepthFunc:  Invalid func: 511" },
        { "source colour as sfactor", [] { crStateBlendFunc(GL_SRC_COLOR, GL_ONE); }, GL_INVALID_ENUM,
          "Invalid sfactor passed to glBlendFunc: 768" },
        { "dst colour as dfactor", [] { crStateBlendFunc(GL_ONE, GL_DST_COLOR); }, GL_INVALID_ENUM,
          "Invalid dfactor passed to glBlendFunc: 774" },
        { "separate: source alpha before destination RGB",
          [] { crStateBlendFuncSeparateEXT(GL_ONE, 0x1234, 0x4321, GL_ZERO); }, GL_INVALID_ENUM,
          "Invalid sfactorA passed to glBlendFuncSeparateEXT: 17185" },
        { "separate: saturate as destination", [] {
              // Saturate is accepted as a destination factor here, so this row expects no error
              // and an empty message.
              crStateBlendFuncSeparateEXT(GL_ONE, GL_SRC_ALPHA_SATURATE, GL_ONE, GL_SRC_ALPHA_SATURATE);
          }, GL_NO_ERROR, "" },
        { "equation min without any extension test", [] { crStateBlendEquationEXT(GL_MIN_EXT); }, GL_NO_ERROR, "" },
        { "equation 0x8009", [] { crStateBlendEquationEXT(0x8009); }, GL_INVALID_ENUM,
          "BlendEquationEXT: mode called with illegal parameter: 0x8009" },
        { "logic op", [] { crStateLogicOp(0x1510); }, GL_INVALID_ENUM, "glLogicOp called with bogus opcode: 5392" },
        { "draw buffer", [] { crStateDrawBuffer(0x0410); }, GL_INVALID_ENUM,
          "glDrawBuffer called with bogus mode: 1040" },
        { "read attachment without an fbo", [] { crStateReadBuffer(GL_COLOR_ATTACHMENT0_EXT); },
          GL_INVALID_OPERATION, "glReadBuffer invalid mode while fbo is inactive" },
        { "in begin/end", [] {
              crStateBegin(GL_POINTS);
              crStateClearColor(0, 0, 0, 0);
              // The end call belongs to the row: without it all later rows would fail for being
              // inside begin/end.
              crStateEnd();
          }, GL_INVALID_OPERATION, "glClearColor called in begin/end" },
    };
    for (const Case &c : cases)
    {
        // Taken anew for each row, because rows that succeed store their values and the next row
        // starts from those.
        CRBufferState const before = ctx->buffer;
        std::string message;
        EXPECT_EQ(errorOf(c.call, &message), c.error) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
        // Accepted calls are allowed to alter the group, so the comparison covers the refused ones
        // alone.
        if (c.error != GL_NO_ERROR)
        {
            EXPECT_EQ(memcmp(&before, &ctx->buffer, sizeof(before)), 0) << c.what << " changed state";
        }
    }
}

TEST_F(StateTest, FramebufferSettersStoreClampedValues)
{
    // The reference value is limited to 0..1, so 1.5 is stored as 1.
    crStateAlphaFunc(GL_GREATER, 1.5f);
    EXPECT_EQ(ctx->buffer.alphaTestFunc, static_cast<GLenum>(GL_GREATER));
    EXPECT_EQ(ctx->buffer.alphaTestRef, 1.0f);
    // Accumulation values are limited to -1..1, not 0..1: -2 becomes -1 and 2 becomes 1.
    crStateClearAccum(-2.0f, 0.5f, 2.0f, 0.0f);
    EXPECT_EQ(ctx->buffer.accumClearValue[0], -1.0f);
    EXPECT_EQ(ctx->buffer.accumClearValue[1], 0.5f);
    EXPECT_EQ(ctx->buffer.accumClearValue[2], 1.0f);
    EXPECT_EQ(ctx->buffer.accumClearValue[3], 0.0f);
    crStateClearDepth(-0.5);
    EXPECT_EQ(ctx->buffer.depthClearValue, 0.0f);
    crStateClearColor(NAN, 2.0f, -1.0f, 0.25f);
    // Comparisons with a NaN are false, so neither the lower nor the upper limit replaces it.
    EXPECT_TRUE(std::isnan(ctx->buffer.colorClearValue[0])); // a NaN passes every clamp
    EXPECT_EQ(ctx->buffer.colorClearValue[1], 1.0f);
    EXPECT_EQ(ctx->buffer.colorClearValue[2], 0.0f);
    crStateBlendColorEXT(2.0f, -1.0f, 0, 0); // unclamped
    EXPECT_EQ(ctx->buffer.blendColor[0], 2.0f);
    crStateClearIndex(-7.0f);
    EXPECT_EQ(ctx->buffer.indexClearValue, -7.0f);
    crStateBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The two-argument call fills the RGB and the alpha factors alike; one of each pair is read
    // here.
    EXPECT_EQ(ctx->buffer.blendSrcA, static_cast<GLenum>(GL_SRC_ALPHA));
    EXPECT_EQ(ctx->buffer.blendDstRGB, static_cast<GLenum>(GL_ONE_MINUS_SRC_ALPHA));
    crStateIndexMask(0xF0F0F0F0u);
    EXPECT_EQ(ctx->buffer.indexWriteMask, 0xF0F0F0F0u);
    // An error stays recorded until it is read, so this one check covers all the setters above.
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(StateTest, ConstantBlendFactorsNeedBlendColor)
{
    crStateBlendFunc(GL_CONSTANT_COLOR_EXT, GL_ZERO);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
    crStateSetExtensionString(ctx, reinterpret_cast<const GLubyte *>("GL_ARB_multitexture"));
    // Puts a known value in place first. The accepted call above left GL_CONSTANT_COLOR_EXT in
    // blendSrcRGB, so without this line a refused call could not be told from a stored one.
    crStateBlendFunc(GL_ONE, GL_ONE);
    crStateBlendFunc(GL_CONSTANT_COLOR_EXT, GL_ZERO);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(ctx->buffer.blendSrcRGB, static_cast<GLenum>(GL_ONE));
}

TEST_F(StateTest, DrawBufferFollowsTheBoundFramebufferObject)
{
    CRFramebufferObject fbo = {};
    // The object lives on the stack and is zeroed apart from its draw buffer; the setter reaches
    // it only through the drawFB pointer set below.
    fbo.drawbuffer = GL_COLOR_ATTACHMENT0_EXT;

    crStateDrawBuffer(GL_FRONT);
    EXPECT_EQ(ctx->buffer.drawBuffer, static_cast<GLenum>(GL_FRONT));
    // An attachment is a known mode that does not fit the window's framebuffer, hence an invalid
    // operation and not an invalid enum.
    crStateDrawBuffer(GL_COLOR_ATTACHMENT0_EXT + 1);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_INVALID_OPERATION));

    ctx->framebufferobject.drawFB = &fbo;
    // A copy of the dirty bits, to show that a draw buffer stored in the framebuffer object leaves
    // the buffer group's marks as they were.
    CRBitVector const marked = bits().buffer.drawBuffer;
    crStateDrawBuffer(GL_COLOR_ATTACHMENT0_EXT + 3);
    EXPECT_EQ(fbo.drawbuffer, static_cast<GLenum>(GL_COLOR_ATTACHMENT0_EXT + 3));
    EXPECT_EQ(ctx->buffer.drawBuffer, static_cast<GLenum>(GL_FRONT));
    EXPECT_EQ(memcmp(&marked, &bits().buffer.drawBuffer, sizeof(marked)), 0);
    // The rule also holds the other way round: window buffers are refused while a framebuffer
    // object is bound.
    crStateDrawBuffer(GL_BACK);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
    // The context must not keep a pointer to a local object once the test returns.
    ctx->framebufferobject.drawFB = nullptr;
}

} // namespace
