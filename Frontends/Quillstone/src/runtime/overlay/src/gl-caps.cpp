// QuilGLCaps: the capability probe. It reads the version and extension strings of the current
// context, resolves the entry points by name and derives what the overlay may use.
//
// A group of entry points with any name left unresolved counts as unsupported (its capability
// stays off), so the overlay never calls an empty slot; the missing names are still logged.
#include <overlay/QuilGLCaps.h>
#include <overlay/QuilGLContextIf.h>

#include <rt/log.h>

#include <algorithm>
#include <cstring>
#include <string>

// Finds out once per process what the GL offers the overlay and keeps the answer in one shared
// record. instance() starts the probe through initVHWA(), which runs initGL(); that reads the
// version and extension strings, then resolveEntryPoints() fills the function table and sets the
// capabilities. quilGL() returns the table of the same record, so its slots are of use only after
// the probe and under the capability that covers them. Both initialized flags are set before the
// work starts, so a failed probe is final and is not tried again.
const char *const QuilGLCaps::s_apszExtensions[QuilGLCaps::ExtensionCount] = {
    "GL_ARB_multitexture",
    "GL_ARB_shader_objects",
    "GL_ARB_fragment_shader",
    "GL_ARB_pixel_buffer_object",
    "GL_ARB_texture_rectangle",
    "GL_EXT_texture_rectangle",
    "GL_NV_texture_rectangle",
    "GL_ARB_texture_non_power_of_two",
    "GL_EXT_framebuffer_object",
};

namespace {

/** Looks names up through the context and counts those of the current group it missed. */
class Resolver
{
public:
    explicit Resolver(QuilGLContextIf *pContext) : m_pContext(pContext) {}

    /** Core name, then with "ARB", then with "EXT"; each miss logged. */
    template <class Fn> void chain(Fn &pfnSlot, const char *pszCore)
    {
        // The core name goes first and the first hit wins: for glUniform1f the lookups are
        // glUniform1f, glUniform1fARB, glUniform1fEXT.
        static const char *const s_apszSuffixes[] = {"", "ARB", "EXT"};
        for (const char *pszSuffix : s_apszSuffixes)
        {
            std::string const strName = std::string(pszCore) + pszSuffix;
            if (void *pv = m_pContext->getProcAddress(strName.c_str()))
            {
                pfnSlot = reinterpret_cast<Fn>(pv);
                return;
            }
            // Logged for each name tried, so a slot that resolves under its ARB name still leaves
            // one such line in the log.
            RTLogRelPrintf("ERROR: '%s' function not found\n", strName.c_str());
        }
        // Reached only when all three names failed; the slot then counts as one miss, not three,
        // and keeps its earlier value.
        ++m_cMissing;
    }

    /** Exactly one name. */
    template <class Fn> void single(Fn &pfnSlot, const char *pszName)
    {
        if (void *pv = m_pContext->getProcAddress(pszName))
            pfnSlot = reinterpret_cast<Fn>(pv);
        else
        {
            RTLogRelPrintf("ERROR: '%s' function is not found\n", pszName);
            ++m_cMissing;
        }
    }

    /** A silent lookup (the GL 1.1 functions everything needs); false when missing. */
    template <class Fn> bool base(Fn &pfnSlot, const char *pszName)
    {
        // Writes the slot even when the lookup fails and leaves m_cMissing alone, so the caller
        // has to act on the result.
        pfnSlot = reinterpret_cast<Fn>(m_pContext->getProcAddress(pszName));
        return pfnSlot != nullptr;
    }

    /** Whether the group since the last call resolved completely; starts the next group. */
    bool groupComplete()
    {
        // The count is cleared with the reading, so a miss in one group cannot switch off the
        // capability of the next. Each group therefore needs its own call before the next lookups
        // begin.
        bool const fComplete = m_cMissing == 0;
        m_cMissing = 0;
        return fComplete;
    }

private:
    QuilGLContextIf *m_pContext;
    unsigned m_cMissing = 0;
};

// Stops at the first missing name and leaves the later slots unfilled, so after false the table
// must not be used. initGL() passes a local table for this reason.
bool resolveBase(Resolver &r, QuilGLFunctions &f)
{
    return r.base(f.glGetString, "glGetString") && r.base(f.glGetIntegerv, "glGetIntegerv")
        && r.base(f.glGetError, "glGetError") && r.base(f.glEnable, "glEnable") && r.base(f.glDisable, "glDisable")
        && r.base(f.glGenTextures, "glGenTextures") && r.base(f.glDeleteTextures, "glDeleteTextures")
        && r.base(f.glBindTexture, "glBindTexture") && r.base(f.glTexParameteri, "glTexParameteri")
        && r.base(f.glPixelStorei, "glPixelStorei") && r.base(f.glTexEnvi, "glTexEnvi")
        && r.base(f.glTexImage2D, "glTexImage2D") && r.base(f.glTexSubImage2D, "glTexSubImage2D")
        && r.base(f.glGenLists, "glGenLists") && r.base(f.glNewList, "glNewList") && r.base(f.glEndList, "glEndList")
        && r.base(f.glCallList, "glCallList") && r.base(f.glDeleteLists, "glDeleteLists")
        && r.base(f.glBegin, "glBegin") && r.base(f.glEnd, "glEnd") && r.base(f.glVertex2i, "glVertex2i")
        && r.base(f.glTexCoord2f, "glTexCoord2f") && r.base(f.glTexCoord2i, "glTexCoord2i")
        && r.base(f.glPushAttrib, "glPushAttrib") && r.base(f.glPopAttrib, "glPopAttrib")
        && r.base(f.glMatrixMode, "glMatrixMode") && r.base(f.glPushMatrix, "glPushMatrix")
        && r.base(f.glPopMatrix, "glPopMatrix") && r.base(f.glLoadIdentity, "glLoadIdentity")
        && r.base(f.glOrtho, "glOrtho") && r.base(f.glViewport, "glViewport");
}

/** The 26 shader slots, by chain (GL 2.0 and later). */
void resolveShadersByChain(Resolver &r, QuilGLFunctions &f)
{
    // These lookups form one group: a single slot without any of its three names turns fragment
    // shader support off.
    r.chain(f.glCreateShader, "glCreateShader");
    r.chain(f.glShaderSource, "glShaderSource");
    r.chain(f.glCompileShader, "glCompileShader");
    r.chain(f.glDeleteShader, "glDeleteShader");
    r.chain(f.glCreateProgram, "glCreateProgram");
    r.chain(f.glAttachShader, "glAttachShader");
    r.chain(f.glDetachShader, "glDetachShader");
    r.chain(f.glLinkProgram, "glLinkProgram");
    r.chain(f.glUseProgram, "glUseProgram");
    r.chain(f.glDeleteProgram, "glDeleteProgram");
    r.chain(f.glIsShader, "glIsShader");
    r.chain(f.glGetShaderiv, "glGetShaderiv");
    r.chain(f.glIsProgram, "glIsProgram");
    r.chain(f.glGetProgramiv, "glGetProgramiv");
    r.chain(f.glGetAttachedShaders, "glGetAttachedShaders");
    r.chain(f.glGetShaderInfoLog, "glGetShaderInfoLog");
    r.chain(f.glGetProgramInfoLog, "glGetProgramInfoLog");
    r.chain(f.glGetUniformLocation, "glGetUniformLocation");
    r.chain(f.glUniform1f, "glUniform1f");
    r.chain(f.glUniform2f, "glUniform2f");
    r.chain(f.glUniform3f, "glUniform3f");
    r.chain(f.glUniform4f, "glUniform4f");
    r.chain(f.glUniform1i, "glUniform1i");
    r.chain(f.glUniform2i, "glUniform2i");
    r.chain(f.glUniform3i, "glUniform3i");
    r.chain(f.glUniform4i, "glUniform4i");
}

/** The shader slots from the ARB shader-object interface (older GL); no glIs* there. */
void resolveShadersARB(Resolver &r, QuilGLFunctions &f)
{
    // The ARB interface has one kind of object for shaders and programs, so the delete, parameter
    // and info log functions each fill two slots here. glIsShader and glIsProgram are not looked
    // up and do not count as missing, so fragmentShaderSupported says nothing about those two on
    // this path.
    r.single(f.glCreateShader, "glCreateShaderObjectARB");
    r.single(f.glShaderSource, "glShaderSourceARB");
    r.single(f.glCompileShader, "glCompileShaderARB");
    r.single(f.glDeleteShader, "glDeleteObjectARB");
    r.single(f.glCreateProgram, "glCreateProgramObjectARB");
    r.single(f.glAttachShader, "glAttachObjectARB");
    r.single(f.glDetachShader, "glDetachObjectARB");
    r.single(f.glLinkProgram, "glLinkProgramARB");
    r.single(f.glUseProgram, "glUseProgramObjectARB");
    r.single(f.glDeleteProgram, "glDeleteObjectARB");
    r.single(f.glGetShaderiv, "glGetObjectParameterivARB");
    r.single(f.glGetProgramiv, "glGetObjectParameterivARB");
    r.single(f.glGetAttachedShaders, "glGetAttachedObjectsARB");
    r.single(f.glGetShaderInfoLog, "glGetInfoLogARB");
    r.single(f.glGetProgramInfoLog, "glGetInfoLogARB");
    r.single(f.glGetUniformLocation, "glGetUniformLocationARB");
    r.single(f.glUniform1f, "glUniform1fARB");
    r.single(f.glUniform2f, "glUniform2fARB");
    r.single(f.glUniform3f, "glUniform3fARB");
    r.single(f.glUniform4f, "glUniform4fARB");
    r.single(f.glUniform1i, "glUniform1iARB");
    r.single(f.glUniform2i, "glUniform2iARB");
    r.single(f.glUniform3i, "glUniform3iARB");
    r.single(f.glUniform4i, "glUniform4iARB");
}

} // namespace

QuilGLCaps &QuilGLCaps::record() noexcept
{
    // Built on the first call, so it does not depend on the order in which static objects of other
    // sources are set up.
    static QuilGLCaps s_caps;
    return s_caps;
}

// The reference stays good for the whole run; the slots behind it change when initGL() and
// resolveEntryPoints() fill them.
const QuilGLFunctions &quilGL() noexcept
{
    return QuilGLCaps::record().functions;
}

// The first call decides the outcome. Later calls return the same record and ignore pContext.
QuilGLCaps &QuilGLCaps::instance(QuilGLContextIf *pContext)
{
    QuilGLCaps &caps = record();
    if (caps.vhwaInitialized)
        return caps;
    if (pContext)
        caps.initVHWA(pContext);
    else
    {
        // Without a context from the caller a temporary one serves the probe; it lives to the end
        // of this block and so outlasts initVHWA().
        QuilGLTmpContext tmp;
        caps.initVHWA(tmp.makeCurrent());
    }
    return caps;
}

void QuilGLCaps::initGL(QuilGLContextIf *pContext)
{
    if (glInitialized)
        return;
    // Set before any check, so even a call without a usable context counts as the one attempt.
    glInitialized = true;

    if (!pContext || !pContext->hasOpenGL())
    {
        RTLogRelPrintf("no gl support available\n");
        return;
    }
    /* Without the basic functions no string can be read: as with no current context. */
    Resolver resolver(pContext);
    // Resolved into a local table first, so a failure leaves the shared one untouched.
    QuilGLFunctions resolved;
    // glGetString returns null when no context is current, so a missing basic function and a
    // missing current context end in the same branch below.
    const char *pszVersion = resolveBase(resolver, resolved)
                           ? reinterpret_cast<const char *>(resolved.glGetString(GL_VERSION)) : nullptr;
    if (!pszVersion)
    {
        RTLogRelPrintf("failed to make the context current, treating as unsupported\n");
        return;
    }
    // From here on the basic slots are usable through quilGL(), even if the version turns out to
    // be unreadable.
    functions = resolved;

    RTLogRelPrintf("gl version string: 0%s\n", pszVersion);
    glVersion = parseGLVersion(pszVersion);
    // An unreadable version is stored as 0, which isVHWASupported() reports as not initialized. No
    // extension is read and no further entry point is resolved.
    if (glVersion < 0)
    {
        glVersion = 0;
        return;
    }
    RTLogRelPrintf("gl version: 0x%x\n", glVersion);
    const char *pszExtensions = reinterpret_cast<const char *>(functions.glGetString(GL_EXTENSIONS));
    RTLogRelPrintf("gl extensions: %s\n", pszExtensions ? pszExtensions : "");
    for (int i = 0; i < ExtensionCount; ++i)
    {
        // One index serves the name and its flag, so s_apszExtensions has to keep the order of the
        // constants passed to hasExtension(). A null extension string leaves each flag false.
        extensions[i] = pszExtensions && std::strstr(pszExtensions, s_apszExtensions[i]);
        RTLogRelPrintf("%s: %d\n", s_apszExtensions[i], extensions[i] ? 1 : 0);
    }
    resolveEntryPoints(pContext);
}

void QuilGLCaps::resolveEntryPoints(QuilGLContextIf *pContext)
{
    QuilGLFunctions &f = functions;
    Resolver r(pContext);

    // One unit is the value without multitexturing; it is raised only after both the entry points
    // and the limits have passed.
    multiTexUnits = 1;
    bool fMultiTex = true;
    // The version decides first, and the extension is consulted only below it. The core path tries
    // suffixes, while the extension path asks for the exact ARB names.
    if (glVersion >= 0x10201)
    {
        r.chain(f.glActiveTexture, "glActiveTexture");
        r.chain(f.glMultiTexCoord2i, "glMultiTexCoord2i");
        r.chain(f.glMultiTexCoord2d, "glMultiTexCoord2d");
        r.chain(f.glMultiTexCoord2f, "glMultiTexCoord2f");
    }
    else if (hasExtension(ARB_multitexture))
    {
        r.single(f.glActiveTexture, "glActiveTextureARB");
        r.single(f.glMultiTexCoord2i, "glMultiTexCoord2iARB");
        r.single(f.glMultiTexCoord2d, "glMultiTexCoord2dARB");
        r.single(f.glMultiTexCoord2f, "glMultiTexCoord2fARB");
    }
    else
        fMultiTex = false;
    // With neither source nothing was looked up and the group counts as complete, so fMultiTex is
    // what keeps this block from running.
    if (r.groupComplete() && fMultiTex)
    {
        // Zero to start with, so a query that writes nothing ends as fewer than two units.
        GLint cCoords = 0, cUnits = 0;
        f.glGetIntegerv(GL_MAX_TEXTURE_COORDS, &cCoords);
        f.glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &cUnits);
        RTLogRelPrintf("Max Tex Coords (%d), Img Units (%d)\n", cCoords, cUnits);
        // A texture needs both a coordinate set and an image unit, so the smaller limit counts: 8
        // sets and 16 units give 8, while 1 set and 16 units leave multiTexUnits at 1.
        GLint const cUsable = std::min(cCoords, cUnits);
        if (cUsable >= 2)
            multiTexUnits = cUsable;
        else
            RTLogRelPrintf("Max Tex Coord or Img Units < 2 disabling MultiTex support\n");
    }

    pboSupported = false;
    if (hasExtension(ARB_pixel_buffer_object))
    {
        r.single(f.glGenBuffers, "glGenBuffersARB");
        r.single(f.glDeleteBuffers, "glDeleteBuffersARB");
        r.single(f.glBindBuffer, "glBindBufferARB");
        r.single(f.glBufferData, "glBufferDataARB");
        r.single(f.glMapBuffer, "glMapBufferARB");
        r.single(f.glUnmapBuffer, "glUnmapBufferARB");
        // The extension string alone is not enough: one missing buffer function keeps the
        // capability off.
        pboSupported = r.groupComplete();
    }

    fragmentShaderSupported = false;
    // The choice is made by version alone. If the chain lookups fail here, the ARB shader objects
    // are not tried as a second way, even when the extensions are listed.
    if (glVersion >= 0x20000)
    {
        resolveShadersByChain(r, f);
        fragmentShaderSupported = r.groupComplete();
    }
    else if (hasExtension(ARB_shader_objects) && hasExtension(ARB_fragment_shader))
    {
        resolveShadersARB(r, f);
        fragmentShaderSupported = r.groupComplete();
    }

    fboSupported = false;
    if (hasExtension(EXT_framebuffer_object))
    {
        r.single(f.glIsFramebuffer, "glIsFramebufferEXT");
        r.single(f.glBindFramebuffer, "glBindFramebufferEXT");
        r.single(f.glDeleteFramebuffers, "glDeleteFramebuffersEXT");
        r.single(f.glGenFramebuffers, "glGenFramebuffersEXT");
        r.single(f.glCheckFramebufferStatus, "glCheckFramebufferStatusEXT");
        r.single(f.glFramebufferTexture1D, "glFramebufferTexture1DEXT");
        r.single(f.glFramebufferTexture2D, "glFramebufferTexture2DEXT");
        r.single(f.glFramebufferTexture3D, "glFramebufferTexture3DEXT");
        r.single(f.glGetFramebufferAttachmentParameteriv, "glGetFramebufferAttachmentParameterivEXT");
        // All nine names are required, including the 1D and 3D attachment functions.
        fboSupported = r.groupComplete();
    }

    // Any one of the three extension names will do. Rectangle and non-power-of-two textures bring
    // no entry points of their own, so the extension string settles both.
    textureRectangleSupported = hasExtension(ARB_texture_rectangle) || hasExtension(EXT_texture_rectangle)
                             || hasExtension(NV_texture_rectangle);
    textureNP2Supported = hasExtension(ARB_texture_non_power_of_two);
}

// Runs the general probe first, since the format list is derived from its results. After a failed
// probe the list is empty.
void QuilGLCaps::initVHWA(QuilGLContextIf *pContext)
{
    if (vhwaInitialized)
        return;
    vhwaInitialized = true;
    initGL(pContext);
    fourccCount = 0;
    // The conversion shaders sample rectangle textures in a fragment program, so without either
    // capability no YUV format is offered.
    if (fragmentShaderSupported && textureRectangleSupported)
    {
        fourccs[0] = QUIL_FOURCC_AYUV;
        fourccs[1] = QUIL_FOURCC_UYVY;
        fourccs[2] = QUIL_FOURCC_YUY2;
        fourccCount = 3;
        // YV12 samples three planes, and a destination colour key adds the primary's texture as a
        // fourth. With 4 units the list grows from three formats to four; with 2 or 3 it stays at
        // three.
        if (multiTexUnits >= 4)
            fourccs[fourccCount++] = QUIL_FOURCC_YV12;
    }
}

// Logs the first requirement that fails and leaves the later ones unchecked, so one log line need
// not be the whole story. Pixel buffers, framebuffer objects and non-power-of-two textures are not
// required. Call it after the probe: before that the version test speaks for a probe that has not
// run.
bool QuilGLCaps::isVHWASupported() const
{
    if (glVersion <= 0)
        RTLogRelPrintf("2D not supported: gl version info not initialized properly\n");
    else if (!fragmentShaderSupported)
        RTLogRelPrintf("2D not supported: fragment shader unsupported\n");
    else if (multiTexUnits < 2)
        RTLogRelPrintf("2D not supported: multitexture unsupported\n");
    else if (!textureRectangleSupported)
        RTLogRelPrintf("2D not supported: texture rectangle unsupported\n");
    else
    {
        RTLogRelPrintf("2D is supported!\n");
        return true;
    }
    return false;
}
