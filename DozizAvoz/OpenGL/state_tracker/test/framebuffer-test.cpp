// Framebuffer and renderbuffer objects: bindings, attachments, the cached status, the switch,
// and objects shared between contexts.
#include "state-fixture.h"

#include <functional>

namespace framebuffer_test {

using crtest::errorOf;
using crtest::StateTest;

TEST_F(StateTest, BindingsAndTheCachedStatus)
{
    CRFramebufferObjectState &fbs = ctx->framebufferobject;
    // GL_FRAMEBUFFER_EXT sets the draw and the read binding to one object. The name 3 was never
    // generated, so binding it is what creates the object.
    crStateBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 3);
    ASSERT_NE(fbs.drawFB, nullptr);
    EXPECT_EQ(fbs.readFB, fbs.drawFB);
    CRFramebufferObject *fbo = fbs.drawFB;
    EXPECT_EQ(fbo->hwid, 3u);
    // A fresh object has no known status. The tracker doesn't work one out: it answers
    // GL_FRAMEBUFFER_UNDEFINED until a status is handed to it through crStateSetFramebufferStatus.
    EXPECT_EQ(crStateCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), static_cast<GLenum>(GL_FRAMEBUFFER_UNDEFINED));

    EXPECT_EQ(crStateSetFramebufferStatus(GL_FRAMEBUFFER_EXT, GL_FRAMEBUFFER_COMPLETE_EXT),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_EXT));
    // Binding zero for reading must clear just that side, and the draw side keeps both its object
    // and its cached status.
    crStateBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, 0);
    EXPECT_EQ(fbs.readFB, nullptr);
    EXPECT_EQ(fbs.drawFB, fbo);
    EXPECT_EQ(crStateCheckFramebufferStatusEXT(GL_READ_FRAMEBUFFER_EXT), static_cast<GLenum>(GL_FRAMEBUFFER_UNDEFINED));
    EXPECT_EQ(crStateCheckFramebufferStatusEXT(GL_DRAW_FRAMEBUFFER_EXT),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_EXT));
    // A target that isn't a framebuffer target gives the same answer as an empty binding.
    EXPECT_EQ(crStateCheckFramebufferStatusEXT(GL_TEXTURE_2D), static_cast<GLenum>(GL_FRAMEBUFFER_UNDEFINED));
    EXPECT_EQ(crStateSetFramebufferStatus(GL_READ_FRAMEBUFFER_EXT, 0x1234), 0x1234u); // nothing bound: no store

    // The same texture, level and point keep the cached status; any change resets it.
    crStateBindTexture(GL_TEXTURE_2D, 8);
    // The first attachment to a point is a change, so the complete status cached earlier must not
    // survive it.
    crStateFramebufferTexture2DEXT(GL_DRAW_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 8, 0);
    EXPECT_EQ(fbo->status, static_cast<GLenum>(GL_FRAMEBUFFER_UNDEFINED));
    crStateSetFramebufferStatus(GL_DRAW_FRAMEBUFFER_EXT, GL_FRAMEBUFFER_COMPLETE_EXT);
    crStateFramebufferTexture2DEXT(GL_DRAW_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 8, 0);
    EXPECT_EQ(fbo->status, static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_EXT));
    // The level alone differs from the previous call, and that is enough to make the cached answer
    // stale.
    crStateFramebufferTexture2DEXT(GL_DRAW_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 8, 1);
    EXPECT_EQ(fbo->status, static_cast<GLenum>(GL_FRAMEBUFFER_UNDEFINED));

    GLint value = 0;
    crStateGetFramebufferAttachmentParameterivEXT(GL_DRAW_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT,
                                                  GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL_EXT, &value);
    EXPECT_EQ(value, 1);

    // Detaching the texture resets the status too; detaching an empty point keeps it.
    crStateSetFramebufferStatus(GL_DRAW_FRAMEBUFFER_EXT, GL_FRAMEBUFFER_COMPLETE_EXT);
    crStateFramebufferTexture2DEXT(GL_DRAW_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
    EXPECT_EQ(fbo->status, static_cast<GLenum>(GL_FRAMEBUFFER_UNDEFINED));
    crStateSetFramebufferStatus(GL_DRAW_FRAMEBUFFER_EXT, GL_FRAMEBUFFER_COMPLETE_EXT);
    crStateFramebufferTexture2DEXT(GL_DRAW_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
    EXPECT_EQ(fbo->status, static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_EXT));
}

TEST_F(StateTest, TextureAttachmentsAreCheckedInOrder)
{
    crStateBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 1);
    crStateBindTexture(GL_TEXTURE_2D, 2);
    crStateBindTexture(GL_TEXTURE_RECTANGLE_NV, 2);
    crStateBindTexture(GL_TEXTURE_CUBE_MAP_ARB, 4);
    GLuint generated = 0;
    // This name is reserved but has never been bound, so no target is tied to it yet and an
    // attachment to GL_TEXTURE_2D has to fail.
    crStateGenTextures(1, &generated);

    // Levels 13 and 14 mark the upper bound from both sides. The calls all work on one context, so
    // an accepted case leaves its attachment behind for the checks after the table.
    const crtest::ErrorCase cases[] = {
        { "level 14", [] { crStateFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 2, 14); },
          GL_INVALID_VALUE, "level too big" },
        { "level 13", [] { crStateFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 2, 13); },
          GL_NO_ERROR, "" },
        { "negative level", [] { crStateFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, 2, -1); },
          GL_INVALID_VALUE, "level<0" },
        { "rectangle level 1",
          [] { crStateFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT1_EXT, GL_TEXTURE_RECTANGLE_NV, 2, 1); },
          GL_INVALID_VALUE, "non zero mipmap level" },
        { "generated, never bound",
          [=] { crStateFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT1_EXT, GL_TEXTURE_2D, generated, 0); },
          GL_INVALID_OPERATION, "invalid textarget/texture combo" },
        { "bad attachment", [] { crStateFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT + 16, GL_TEXTURE_2D, 2, 0); },
          GL_INVALID_ENUM, "invalid attachment" },
        { "bad textarget", [] { crStateFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_ENV, 2, 0); },
          GL_INVALID_OPERATION, "invalid textarget" },
        { "1D target for 2D call", [] { crStateFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_1D, 2, 0); },
          GL_INVALID_OPERATION, "textarget" },
        { "zoffset", [] { crStateFramebufferTexture3DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_3D, 2, 0, 512); },
          GL_INVALID_VALUE, "zoffset too big" },
        { "cube face", [] { crStateFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y_ARB, 4, 0); },
          GL_NO_ERROR, "" },
        { "no framebuffer for reading", [] {
              // The read binding is emptied inside the case, and the draw binding that is examined
              // after the table stays in place.
              crStateBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, 0);
              crStateFramebufferRenderbufferEXT(GL_READ_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, 0);
          },
          GL_INVALID_OPERATION, "no fbo bound" },
        { "unknown renderbuffer", [] { crStateFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, 9); },
          GL_INVALID_OPERATION, "rb doesn't exist" },
        { "name of an empty point", [] {
              GLint v;
              crStateGetFramebufferAttachmentParameterivEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT5_EXT,
                                                            GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT, &v);
          },
          GL_INVALID_ENUM, "can't query object name when it's not bound" },
        { "delete n<0", [] { crStateDeleteFramebuffersEXT(-1, nullptr); }, GL_INVALID_OPERATION, "n<0" },
        { "storage without a renderbuffer", [] { crStateRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA, 4, 4); },
          GL_INVALID_OPERATION, "no bound renderbuffer" },
    };
    crtest::expectErrors(cases);
    CRFramebufferObject *fbo = ctx->framebufferobject.drawFB;
    // Level 13 is the one accepted attachment to colour point 0. That it is still there shows that
    // the refused calls on the same point changed nothing.
    EXPECT_EQ(fbo->color[0].level, 13);
    EXPECT_EQ(fbo->stencil.face, static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_NEGATIVE_Y_ARB));
    // A texture without faces still gets a value in the face field, the positive x one, and the
    // level is replaced as well.
    crStateFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 2, 0);
    EXPECT_EQ(fbo->color[0].face, static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB));
}

TEST_F(StateTest, DeletingAnAttachedRenderbufferDetachesItFromTheBoundFramebuffers)
{
    // Different framebuffers are bound for drawing and reading, so the deletion has to look
    // through both and not just one.
    crStateBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, 1);
    crStateBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, 2);
    crStateBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 5);
    // The storage call works on the bound renderbuffer, so it has to follow the bind.
    crStateRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, 64, 32);
    GLint width = 0;
    crStateGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_WIDTH_EXT, &width);
    EXPECT_EQ(width, 64);
    // One renderbuffer hangs on two objects at two different kinds of point, a colour point and
    // the depth point.
    crStateFramebufferRenderbufferEXT(GL_DRAW_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT2_EXT, GL_RENDERBUFFER_EXT, 5);
    crStateFramebufferRenderbufferEXT(GL_READ_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, 5);
    CRFramebufferObject *draw = ctx->framebufferobject.drawFB;
    CRFramebufferObject *read = ctx->framebufferobject.readFB;
    // Both statuses are set to complete after attaching, because attaching resets them. Without
    // this the undefined status after the deletion would prove nothing.
    crStateSetFramebufferStatus(GL_DRAW_FRAMEBUFFER_EXT, GL_FRAMEBUFFER_COMPLETE_EXT);
    crStateSetFramebufferStatus(GL_READ_FRAMEBUFFER_EXT, GL_FRAMEBUFFER_COMPLETE_EXT);

    GLuint const names[] = { 5 };
    crStateDeleteRenderbuffersEXT(1, names);
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Deletion clears the renderbuffer binding, both attachments and both cached statuses, and the
    // name no longer has a host id.
    EXPECT_EQ(ctx->framebufferobject.renderbuffer, nullptr);
    EXPECT_EQ(draw->color[2].type, 0u);
    EXPECT_EQ(read->depth.name, 0u);
    EXPECT_EQ(draw->status, static_cast<GLenum>(GL_FRAMEBUFFER_UNDEFINED));
    EXPECT_EQ(read->status, static_cast<GLenum>(GL_FRAMEBUFFER_UNDEFINED));
    EXPECT_EQ(crStateGetRenderbufferHWID(5), 0u);
}

TEST_F(StateTest, TheSwitchSendsOnlyDifferingBindings)
{
    installRecorder();
    CRContext *other = newContext();
    // The bindings of the two contexts agree at this point, so no call may be sent at all, not
    // even a repeated one.
    crStateFramebufferObjectSwitch(other, ctx);
    EXPECT_EQ(crtest::takeRecorded(), std::vector<std::string>{});

    crStateBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, 4);
    crStateBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, 6);
    crStateBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 2);
    crStateFramebufferObjectSwitch(other, ctx);
    // Draw and read differ, so each gets its own bind. The draw and read buffers are then pointed
    // at colour attachment 0 (0x8ce0), and the renderbuffer comes last.
    EXPECT_EQ(crtest::takeRecorded(),
              (std::vector<std::string>{ "BindFramebufferEXT(0x8ca9, 4)", "BindFramebufferEXT(0x8ca8, 6)",
                                         "DrawBuffer(0x8ce0)", "ReadBuffer(0x8ce0)",
                                         "BindRenderbufferEXT(0x8d41, 2)" }));
    // On the way back both framebuffers are zero, so a single bind of GL_FRAMEBUFFER_EXT (0x8d40)
    // covers them. The buffer selection then has to come from the target context's own state,
    // since colour attachments don't exist on the default framebuffer.
    crStateFramebufferObjectSwitch(ctx, other);
    EXPECT_EQ(crtest::takeRecorded(),
              (std::vector<std::string>{ "BindFramebufferEXT(0x8d40, 0)",
                                         crtest::format("DrawBuffer(0x%x)", other->buffer.drawBuffer),
                                         crtest::format("ReadBuffer(0x%x)", other->buffer.readBuffer),
                                         "BindRenderbufferEXT(0x8d41, 0)" }));
}

TEST_F(StateTest, SharingContextsSeeOneObjectOfEachKindAndKeepItForTheLiving)
{
    // Passing ctx makes the new context use the same shared tables, which the pointer comparison
    // on the next line confirms.
    CRContext *second = newContext(CR_RGB_BIT, ctx);
    EXPECT_EQ(second->shared, ctx->shared);
    crStateBindTexture(GL_TEXTURE_2D, 10);
    crStateBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 11);
    crStateBindBufferARB(GL_ARRAY_BUFFER_ARB, 12);
    CRTextureObject *tex = crStateTextureGet(GL_TEXTURE_2D, 10);

    crStateMakeCurrent(second);
    // The pointer itself must match: an equal name on a separate object would mean the contexts
    // don't share.
    EXPECT_EQ(crStateTextureGet(GL_TEXTURE_2D, 10), tex);
    EXPECT_TRUE(crStateIsTexture(10));
    EXPECT_EQ(crStateGetFramebufferHWID(11), 11u);
    EXPECT_TRUE(crStateIsBufferARB(12));
    // The second context takes bindings of its own here. They are what keeps both objects alive
    // through the deletion below.
    crStateBindTexture(GL_TEXTURE_2D, 10);
    crStateBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 11);

    // Deleting in one context leaves the other's bindings valid until they go.
    crStateMakeCurrent(ctx);
    GLuint const tex10 = 10, fb11 = 11;
    crStateDeleteTextures(1, &tex10);
    crStateDeleteFramebuffersEXT(1, &fb11);
    // The name is gone at once for glIsTexture, while the object remains for the context that
    // still has it bound. Reading tex->id below relies on that.
    EXPECT_FALSE(crStateIsTexture(10));
    EXPECT_EQ(second->texture.unit[0].currentTexture2D, tex);
    EXPECT_EQ(tex->id, 10u);
    EXPECT_EQ(second->framebufferobject.drawFB->id, 11u);

    // Destroying the context that made the objects keeps them for the other.
    crStateBindTexture(GL_TEXTURE_1D, 20);
    // The second context is made current and takes over ctx before the first is destroyed, so the
    // rest of the test and the fixture don't go on using a dead context.
    crStateMakeCurrent(second);
    CRContext *first = ctx;
    ctx = second;
    crStateDestroyContext(first);
    crStateMakeCurrent(second);
    EXPECT_TRUE(crStateIsTexture(20));
    EXPECT_TRUE(crStateIsBufferARB(12));
    // Binding name 20 again must find the object made by the destroyed context, so its id is read
    // back through the second context's unit.
    crStateBindTexture(GL_TEXTURE_1D, 20);
    EXPECT_EQ(second->texture.unit[0].currentTexture1D->id, 20u);
    // The context behind this pointer was destroyed above, so the fixture is told to drop it
    // rather than handle it a second time.
    forget(first);
}

} // namespace framebuffer_test
