// Framebuffer objects: the tracker follows bindings and attachments so that it can keep the
// completeness status the host reported until an attachment changes.
#include "packspu.h"

#include "cr_error.h"
#include "cr_glstate.h"
#include "cr_packfunctions.h"

PACKSPU_STATE_THEN_PACK(BindFramebufferEXT, (GLenum target, GLuint framebuffer), (target, framebuffer))
PACKSPU_STATE_THEN_PACK(BindRenderbufferEXT, (GLenum target, GLuint renderbuffer), (target, renderbuffer))
PACKSPU_STATE_THEN_PACK(DeleteFramebuffersEXT, (GLsizei n, const GLuint *framebuffers), (n, framebuffers))
PACKSPU_STATE_THEN_PACK(FramebufferRenderbufferEXT,
            (GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer),
            (target, attachment, renderbuffertarget, renderbuffer))
PACKSPU_STATE_THEN_PACK(FramebufferTexture1DEXT, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level),
            (target, attachment, textarget, texture, level))
PACKSPU_STATE_THEN_PACK(FramebufferTexture2DEXT, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level),
            (target, attachment, textarget, texture, level))
PACKSPU_STATE_THEN_PACK(FramebufferTexture3DEXT,
            (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level, GLint zoffset),
            (target, attachment, textarget, texture, level, zoffset))

extern "C" GLenum APIENTRY packspu_CheckFramebufferStatusEXT(GLenum target)
{
    GLenum status = crStateCheckFramebufferStatusEXT(target);
    if (status != GL_FRAMEBUFFER_UNDEFINED)
        return status;
    PackThread *thread = packspuThread();
    int writeback = 1;
    PACKSPU_PACK(CheckFramebufferStatusEXT, target, &status, &writeback);
    packspuFlushAndWait(thread, &writeback);
    if (pack_spu.needs_swap)
        status = packspuSwapResult(status);
    return crStateSetFramebufferStatus(target, status);
}
