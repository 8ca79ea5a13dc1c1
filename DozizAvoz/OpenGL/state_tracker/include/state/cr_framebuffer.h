// Framebuffer and renderbuffer objects of the shared tables and a context's bindings.
#pragma once

#include "state/cr_statetypes.h"

// Describes framebuffer and renderbuffer objects, which live in shared tables and are reached from
// each context through three binding pointers. Attachment calls fill the attachment points of a
// framebuffer, and its completeness is cached in the object. Each object carries two names, id and
// hwid, and the lookup functions translate between them in both directions. Reference counts cover
// the table and the bindings, so an object deleted in one context can outlive its table entry
// while another still binds it.
#define CR_MAX_COLOR_ATTACHMENTS 16

struct CRFramebufferAttachmentPoint
{
    /** 0 (nothing), GL_TEXTURE or GL_RENDERBUFFER_EXT. */
    GLenum type;
    // A texture or renderbuffer name, depending on type. It is a name and not a pointer, and it
    // adds nothing to a renderbuffer's refCount.
    GLuint name;
    GLint level;
    // Matters for cube map textures, where it selects one of the six faces.
    GLenum face;
    // The slice of a 3D texture; only the 3D attach call has a parameter for it.
    GLint zoffset;
};

struct CRFramebufferObject
{
    GLuint id;
    GLuint hwid;
    CRFramebufferAttachmentPoint color[CR_MAX_COLOR_ATTACHMENTS];
    CRFramebufferAttachmentPoint depth;
    CRFramebufferAttachmentPoint stencil;
    GLenum readbuffer;
    GLenum drawbuffer;
    /** Cached completeness; GL_FRAMEBUFFER_UNDEFINED means "ask the host". */
    GLenum status;
    /** The table's reference and one per binding of any context (see CRTextureObject). */
    GLint refCount;
};

struct CRRenderbufferObject
{
    GLuint id;
    GLuint hwid;
    GLsizei width;
    GLsizei height;
    GLenum internalformat;
    /** The table's reference and one per binding of any context. */
    GLint refCount;
};

/** Null bindings mean the window-system framebuffer. */
struct CRFramebufferObjectState
{
    CRFramebufferObject *readFB;
    CRFramebufferObject *drawFB;
    // One slot per context: a renderbuffer in the table and bound in two contexts has a refCount
    // of 3.
    CRRenderbufferObject *renderbuffer;
};

extern "C" {

void crStateFramebufferObjectInit(CRContext *ctx);
void crStateFramebufferObjectDestroy(CRContext *ctx);
void crStateBindFramebufferEXT(GLenum target, GLuint framebuffer);
void crStateDeleteFramebuffersEXT(GLsizei n, const GLuint *framebuffers);
void crStateBindRenderbufferEXT(GLenum target, GLuint renderbuffer);
void crStateDeleteRenderbuffersEXT(GLsizei n, const GLuint *renderbuffers);
void crStateRenderbufferStorageEXT(GLenum target, GLenum internalformat, GLsizei width, GLsizei height);
void crStateGetRenderbufferParameterivEXT(GLenum target, GLenum pname, GLint *params);
void crStateFramebufferTexture1DEXT(GLenum target, GLenum attachment, GLenum textarget, GLuint texture,
                                    GLint level);
void crStateFramebufferTexture2DEXT(GLenum target, GLenum attachment, GLenum textarget, GLuint texture,
                                    GLint level);
void crStateFramebufferTexture3DEXT(GLenum target, GLenum attachment, GLenum textarget, GLuint texture,
                                    GLint level, GLint zoffset);
void crStateFramebufferRenderbufferEXT(GLenum target, GLenum attachment, GLenum renderbuffertarget,
                                       GLuint renderbuffer);
void crStateGetFramebufferAttachmentParameterivEXT(GLenum target, GLenum attachment, GLenum pname,
                                                   GLint *params);
void crStateGenerateMipmapEXT(GLenum target);
GLenum crStateCheckFramebufferStatusEXT(GLenum target);
GLenum crStateSetFramebufferStatus(GLenum target, GLenum status);
void crStateFramebufferObjectSwitch(CRContext *from, CRContext *to);
GLuint crStateGetFramebufferHWID(GLuint id);
GLuint crStateGetRenderbufferHWID(GLuint id);
GLuint crStateFBOHWIDtoID(GLuint hwid);
GLuint crStateRBOHWIDtoID(GLuint hwid);

} // extern "C"
