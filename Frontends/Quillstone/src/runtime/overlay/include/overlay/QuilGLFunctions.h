// The GL functions the overlay calls, resolved by name through the context (QuilGLContextIf)
// when the capability probe runs, so the library binds to no GL library at link time: the
// program draws through Qt's GL widgets, the tests through an off-screen software context.
// The 45 slots beyond GL 1.1 keep the core names; they stay null unless their group resolved.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

// Holds one typed pointer per GL function, so calls go through this table instead of linked
// symbols. The decltype operands are never evaluated, so they take the exact type and calling
// convention from the header without referring to the function itself. The probe fills the table
// inside the QuilGLCaps record, and other code reads it through quilGL() as const. Slots start
// null and a call through a null slot crashes, so check the matching capability before using a
// group beyond GL 1.1.
struct QuilGLFunctions
{
    /* GL 1.1, needed by everything (resolved before the version is read). */
    decltype(&::glGetString) glGetString = nullptr;
    decltype(&::glGetIntegerv) glGetIntegerv = nullptr;
    decltype(&::glGetError) glGetError = nullptr;
    decltype(&::glEnable) glEnable = nullptr;
    decltype(&::glDisable) glDisable = nullptr;
    decltype(&::glGenTextures) glGenTextures = nullptr;
    decltype(&::glDeleteTextures) glDeleteTextures = nullptr;
    decltype(&::glBindTexture) glBindTexture = nullptr;
    decltype(&::glTexParameteri) glTexParameteri = nullptr;
    // Unpack settings belong to the context and outlast the upload, so a row length set for one
    // texture must be put back to 0 before tightly packed data follows.
    decltype(&::glPixelStorei) glPixelStorei = nullptr;
    decltype(&::glTexEnvi) glTexEnvi = nullptr;
    decltype(&::glTexImage2D) glTexImage2D = nullptr;
    decltype(&::glTexSubImage2D) glTexSubImage2D = nullptr;
    decltype(&::glGenLists) glGenLists = nullptr;
    decltype(&::glNewList) glNewList = nullptr;
    decltype(&::glEndList) glEndList = nullptr;
    decltype(&::glCallList) glCallList = nullptr;
    decltype(&::glDeleteLists) glDeleteLists = nullptr;
    decltype(&::glBegin) glBegin = nullptr;
    decltype(&::glEnd) glEnd = nullptr;
    // Emits the vertex with the texture coordinates current at that moment, so those have to be
    // set first.
    decltype(&::glVertex2i) glVertex2i = nullptr;
    decltype(&::glTexCoord2f) glTexCoord2f = nullptr;
    decltype(&::glTexCoord2i) glTexCoord2i = nullptr;
    decltype(&::glPushAttrib) glPushAttrib = nullptr;
    decltype(&::glPopAttrib) glPopAttrib = nullptr;
    decltype(&::glMatrixMode) glMatrixMode = nullptr;
    decltype(&::glPushMatrix) glPushMatrix = nullptr;
    decltype(&::glPopMatrix) glPopMatrix = nullptr;
    decltype(&::glLoadIdentity) glLoadIdentity = nullptr;
    // Multiplies the current matrix instead of replacing it, hence the need for glLoadIdentity
    // before it.
    decltype(&::glOrtho) glOrtho = nullptr;
    decltype(&::glViewport) glViewport = nullptr;

    /* Multitexture. */
    PFNGLACTIVETEXTUREPROC glActiveTexture = nullptr;
    decltype(&::glMultiTexCoord2i) glMultiTexCoord2i = nullptr;
    decltype(&::glMultiTexCoord2d) glMultiTexCoord2d = nullptr;
    decltype(&::glMultiTexCoord2f) glMultiTexCoord2f = nullptr;

    /* Pixel-buffer objects. */
    PFNGLGENBUFFERSPROC glGenBuffers = nullptr;
    PFNGLDELETEBUFFERSPROC glDeleteBuffers = nullptr;
    PFNGLBINDBUFFERPROC glBindBuffer = nullptr;
    PFNGLBUFFERDATAPROC glBufferData = nullptr;
    // Can return null, so the result needs a check before anything is copied into it.
    PFNGLMAPBUFFERPROC glMapBuffer = nullptr;
    // GL_FALSE means the buffer's contents were lost while mapped and have to be written again.
    PFNGLUNMAPBUFFERPROC glUnmapBuffer = nullptr;

    /* Shaders and programs. */
    PFNGLCREATESHADERPROC glCreateShader = nullptr;
    PFNGLSHADERSOURCEPROC glShaderSource = nullptr;
    PFNGLCOMPILESHADERPROC glCompileShader = nullptr;
    // A shader still attached to a program is only marked here and goes away once it is detached.
    PFNGLDELETESHADERPROC glDeleteShader = nullptr;
    PFNGLCREATEPROGRAMPROC glCreateProgram = nullptr;
    PFNGLATTACHSHADERPROC glAttachShader = nullptr;
    PFNGLDETACHSHADERPROC glDetachShader = nullptr;
    PFNGLLINKPROGRAMPROC glLinkProgram = nullptr;
    PFNGLUSEPROGRAMPROC glUseProgram = nullptr;
    PFNGLDELETEPROGRAMPROC glDeleteProgram = nullptr;
    PFNGLISSHADERPROC glIsShader = nullptr;
    PFNGLGETSHADERIVPROC glGetShaderiv = nullptr;
    PFNGLISPROGRAMPROC glIsProgram = nullptr;
    PFNGLGETPROGRAMIVPROC glGetProgramiv = nullptr;
    PFNGLGETATTACHEDSHADERSPROC glGetAttachedShaders = nullptr;
    PFNGLGETSHADERINFOLOGPROC glGetShaderInfoLog = nullptr;
    PFNGLGETPROGRAMINFOLOGPROC glGetProgramInfoLog = nullptr;
    // Valid only after a successful link; -1 stands for a name that is not an active uniform, and
    // the glUniform calls silently ignore that location.
    PFNGLGETUNIFORMLOCATIONPROC glGetUniformLocation = nullptr;
    // This and the other setters act on the program made current with glUseProgram, not on one
    // passed in.
    PFNGLUNIFORM1FPROC glUniform1f = nullptr;
    PFNGLUNIFORM2FPROC glUniform2f = nullptr;
    PFNGLUNIFORM3FPROC glUniform3f = nullptr;
    PFNGLUNIFORM4FPROC glUniform4f = nullptr;
    // Also the call for sampler uniforms, which take a texture unit's index such as 0 or 1, not
    // GL_TEXTURE0 or a texture name.
    PFNGLUNIFORM1IPROC glUniform1i = nullptr;
    PFNGLUNIFORM2IPROC glUniform2i = nullptr;
    PFNGLUNIFORM3IPROC glUniform3i = nullptr;
    PFNGLUNIFORM4IPROC glUniform4i = nullptr;

    /* Framebuffer objects. */
    PFNGLISFRAMEBUFFERPROC glIsFramebuffer = nullptr;
    // Binding 0 sends drawing back to the context's default framebuffer.
    PFNGLBINDFRAMEBUFFERPROC glBindFramebuffer = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC glDeleteFramebuffers = nullptr;
    PFNGLGENFRAMEBUFFERSPROC glGenFramebuffers = nullptr;
    // Drawing into a framebuffer object is valid only when this answers GL_FRAMEBUFFER_COMPLETE,
    // so ask after attaching the textures.
    PFNGLCHECKFRAMEBUFFERSTATUSPROC glCheckFramebufferStatus = nullptr;
    PFNGLFRAMEBUFFERTEXTURE1DPROC glFramebufferTexture1D = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC glFramebufferTexture2D = nullptr;
    PFNGLFRAMEBUFFERTEXTURE3DPROC glFramebufferTexture3D = nullptr;
    PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC glGetFramebufferAttachmentParameteriv = nullptr;
};

/** The process-wide table (that of QuilGLCaps::record()). */
const QuilGLFunctions &quilGL() noexcept;
