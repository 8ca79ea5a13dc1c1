// Framebuffer and renderbuffer objects of the shared tables and a context's bindings.
#pragma once

#include "state/cr_statetypes.h"

#define CR_MAX_COLOR_ATTACHMENTS 16

struct CRFramebufferAttachmentPoint
{
    /** 0 (nothing), GL_TEXTURE or GL_RENDERBUFFER_EXT. */
    GLenum type;
    GLuint name;
    GLint level;
    GLenum face;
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
};

struct CRRenderbufferObject
{
    GLuint id;
    GLuint hwid;
    GLsizei width;
    GLsizei height;
    GLenum internalformat;
};

/** Null bindings mean the window-system framebuffer. */
struct CRFramebufferObjectState
{
    CRFramebufferObject *readFB;
    CRFramebufferObject *drawFB;
    CRRenderbufferObject *renderbuffer;
};
