// The overlay's GL programs: choosing the source parts of a (type, FOURCC) pair, compiling and
// linking them, and setting their uniforms. A program that fails to build stays in the cache
// without a GL name; drawing with it then uses fixed-function texturing.
//
// Compile and link logs go to the release log when a build fails, so a driver's complaint about
// a source part can be read afterwards.
#include <overlay/QuilGLCaps.h>
#include <overlay/QuilVHWAProgramCache.h>

#include <rt/err.h>
#include <rt/log.h>

#include <QFile>

namespace {

// Builds fragment programs out of source parts and caches them by type and FOURCC. get() searches
// the cache and, when allowed to, has create() choose the parts, whose texts compile() hands to GL
// in order as one shader; the base init() links, and the derived init() looks up the uniforms and
// assigns texture units. The parts belong to the cache and are shared by its programs, so each
// text is read once. Uniform calls act on the program in use, so start() has to precede the colour
// setters. This table is indexed by Part and must keep the order of that enumeration.
const char *const s_apszPartResources[QuilVHWAProgramCache::PartCount] = {
    ":/cconvApplyAYUV.c", ":/cconvAYUV.c", ":/cconvBGR.c", ":/cconvUYVY.c", ":/cconvYUY2.c",
    ":/cconvYV12.c", ":/splitBGRA.c", ":/ckeyDst.c", ":/ckeyDst2.c", ":/mainOverlay.c",
    ":/mainOverlayNoCKey.c", ":/mainOverlayNoDiscard.c", ":/mainOverlayNoDiscard2.c",
};

void logShaderInfo(GLuint uName, bool fProgram)
{
    const QuilGLFunctions &gl = quilGL();
    GLint cchLog = 0;
    if (fProgram)
        gl.glGetProgramiv(uName, GL_INFO_LOG_LENGTH, &cchLog);
    else
        gl.glGetShaderiv(uName, GL_INFO_LOG_LENGTH, &cchLog);
    // The length GL reports includes the terminating null, so 1 means an empty log.
    if (cchLog <= 1)
        return;
    std::string strLog(size_t(cchLog), '\0');
    GLsizei cchGot = 0;
    if (fProgram)
        gl.glGetProgramInfoLog(uName, cchLog, &cchGot, strLog.data());
    else
        gl.glGetShaderInfoLog(uName, cchLog, &cchGot, strLog.data());
    // The count GL returns leaves out the terminator, so this drops it from the string.
    strLog.resize(size_t(cchGot));
    RTLogRelPrintf("2D overlay: %s log:\n%s\n", fProgram ? "program link" : "shader compile", strLog.c_str());
}

} // namespace

// A second call keeps the text and returns an informational status, which RT_FAILURE does not
// treat as an error, so compile() can call this for each part without asking whether another
// program loaded it. After a failed open the part stays unloaded and the next call tries again.
int QuilVHWAShaderPart::load()
{
    if (m_fLoaded)
        return VINF_ALREADY_INITIALIZED;
    QFile file(QString::fromLatin1(m_pszResource));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return VERR_GENERAL_FAILURE;
    m_strSource = QString::fromUtf8(file.readAll()).toLatin1().toStdString();
    m_fLoaded = true;
    return VINF_SUCCESS;
}

QuilVHWAGlProgram::~QuilVHWAGlProgram()
{
    uninit();
}

// On success shader.name holds a compiled GL shader that uninit() deletes later; on failure it is
// 0.
int QuilVHWAGlProgram::compile(Shader &shader)
{
    std::vector<const GLchar *> apszSources;
    for (QuilVHWAShaderPart *pPart : shader.parts)
    {
        if (RT_FAILURE(pPart->load()))
            return VERR_GENERAL_FAILURE;
        // The pointer refers to the part's own string, which must stay unchanged until
        // glShaderSource has copied it.
        apszSources.push_back(pPart->source().c_str());
    }
    const QuilGLFunctions &gl = quilGL();
    shader.name = gl.glCreateShader(shader.type);
    if (!shader.name)
        return VERR_GENERAL_FAILURE;
    // With no length array GL takes each source as null-terminated and joins them in order, so a
    // part can use what an earlier one declares.
    gl.glShaderSource(shader.name, GLsizei(apszSources.size()), apszSources.data(), nullptr);
    gl.glCompileShader(shader.name);
    GLint iCompiled = GL_FALSE;
    gl.glGetShaderiv(shader.name, GL_COMPILE_STATUS, &iCompiled);
    if (iCompiled)
        return VINF_SUCCESS;
    // The log has to be fetched before the shader is deleted, as it goes with the object.
    logShaderInfo(shader.name, false);
    gl.glDeleteShader(shader.name);
    shader.name = 0;
    return VERR_GENERAL_FAILURE;
}

// Returns VINF_ALREADY_INITIALIZED for a program that is already linked, which the derived init()
// uses to skip its uniform setup. After a failed link m_uProgram is back at 0, while the compiled
// shaders stay in m_shaders until uninit().
int QuilVHWAGlProgram::init()
{
    if (m_uProgram)
        return VINF_ALREADY_INITIALIZED;
    if (m_shaders.empty() || !QuilGLCaps::record().fragmentShaderSupported)
        return VERR_GENERAL_FAILURE;
    for (Shader &shader : m_shaders)
        if (RT_FAILURE(compile(shader)))
            return VERR_GENERAL_FAILURE;
    const QuilGLFunctions &gl = quilGL();
    m_uProgram = gl.glCreateProgram();
    if (!m_uProgram)
        return VERR_GENERAL_FAILURE;
    for (const Shader &shader : m_shaders)
        gl.glAttachShader(m_uProgram, shader.name);
    gl.glLinkProgram(m_uProgram);
    GLint iLinked = GL_FALSE;
    gl.glGetProgramiv(m_uProgram, GL_LINK_STATUS, &iLinked);
    if (iLinked)
        return VINF_SUCCESS;
    logShaderInfo(m_uProgram, true);
    gl.glDeleteProgram(m_uProgram);
    m_uProgram = 0;
    return VERR_GENERAL_FAILURE;
}

// Sets each name to 0 after deleting it, so a repeated call, such as the destructor's after a
// failed init(), deletes nothing twice. The GL context must be current while names are left to
// delete.
void QuilVHWAGlProgram::uninit()
{
    const QuilGLFunctions &gl = quilGL();
    if (m_uProgram)
    {
        gl.glDeleteProgram(m_uProgram);
        m_uProgram = 0;
    }
    for (Shader &shader : m_shaders)
        if (shader.name)
        {
            gl.glDeleteShader(shader.name);
            shader.name = 0;
        }
}

void QuilVHWAGlProgram::start()
{
    /* A program that failed to build selects none: fixed-function texturing. */
    if (QuilGLCaps::record().fragmentShaderSupported)
        quilGL().glUseProgram(m_uProgram);
}

void QuilVHWAGlProgram::stop()
{
    if (QuilGLCaps::record().fragmentShaderSupported)
        quilGL().glUseProgram(0);
}

// A missing uSrcTex, source key or destination key uniform fails the whole setup and undoes the
// link, so m_uProgram is 0 and the setters refuse to work. The YV12 plane samplers are optional: a
// location below 0 is skipped.
int QuilVHWAGlProgramVHWA::init()
{
    int rc = QuilVHWAGlProgram::init();
    if (RT_FAILURE(rc) || rc == VINF_ALREADY_INITIALIZED)
        return rc;

    const QuilGLFunctions &gl = quilGL();
    // glUniform calls change the program in use, so it has to be selected before the values below
    // are set.
    start();
    rc = VINF_SUCCESS;
    // Unit 0 is the source texture; the others are handed out in order of need. YV12 with a
    // destination key gets V on 1, U on 2 and the destination on 3; without the planes the
    // destination is on 1.
    int iNextUnit = 1;
    m_iSrcTexLoc = gl.glGetUniformLocation(m_uProgram, "uSrcTex");
    if (m_iSrcTexLoc < 0)
        rc = VERR_GENERAL_FAILURE;
    else
    {
        m_iSrcTexUnit = 0;
        gl.glUniform1i(m_iSrcTexLoc, 0);
    }
    if (RT_SUCCESS(rc) && (m_uType & QUIL_VHWA_PROGRAM_SRCCOLORKEY))
    {
        m_iSrcClrLoc = gl.glGetUniformLocation(m_uProgram, "uSrcClr");
        if (m_iSrcClrLoc < 0)
            rc = VERR_GENERAL_FAILURE;
        else
            gl.glUniform4f(m_iSrcClrLoc, 0.0f, 0.0f, 0.0f, 0.0f);
    }
    if (RT_SUCCESS(rc) && (m_uType & QUIL_VHWA_PROGRAM_COLORCONV) && m_uFourcc == QUIL_FOURCC_YV12)
    {
        m_iVTexLoc = gl.glGetUniformLocation(m_uProgram, "uVTex");
        if (m_iVTexLoc >= 0)
        {
            m_iVTexUnit = iNextUnit++;
            gl.glUniform1i(m_iVTexLoc, m_iVTexUnit);
        }
        m_iUTexLoc = gl.glGetUniformLocation(m_uProgram, "uUTex");
        if (m_iUTexLoc >= 0)
        {
            m_iUTexUnit = iNextUnit++;
            gl.glUniform1i(m_iUTexLoc, m_iUTexUnit);
        }
    }
    if (RT_SUCCESS(rc) && (m_uType & QUIL_VHWA_PROGRAM_DSTCOLORKEY))
    {
        m_iDstTexLoc = gl.glGetUniformLocation(m_uProgram, "uDstTex");
        m_iDstClrLoc = gl.glGetUniformLocation(m_uProgram, "uDstClr");
        if (m_iDstTexLoc < 0 || m_iDstClrLoc < 0)
            rc = VERR_GENERAL_FAILURE;
        else
        {
            m_iDstTexUnit = iNextUnit;
            gl.glUniform1i(m_iDstTexLoc, m_iDstTexUnit);
            gl.glUniform4f(m_iDstClrLoc, 0.0f, 0.0f, 0.0f, 0.0f);
        }
    }
    // Deselects the program before uninit() may delete it, since GL keeps a deleted program alive
    // while it is in use.
    stop();
    if (RT_FAILURE(rc))
        uninit();
    return rc;
}

// Remembers the last colour and skips the GL call when it is unchanged, returning
// VINF_ALREADY_INITIALIZED. The program must be in use, as the uniform goes to the current one.
int QuilVHWAGlProgramVHWA::setDestinationColor(float r, float g, float b)
{
    if (!m_uProgram)
        return VERR_GENERAL_FAILURE;
    if (m_aDstClr[0] == r && m_aDstClr[1] == g && m_aDstClr[2] == b)
        return VINF_ALREADY_INITIALIZED;
    quilGL().glUniform4f(m_iDstClrLoc, r, g, b, 0.0f);
    m_aDstClr[0] = r;
    m_aDstClr[1] = g;
    m_aDstClr[2] = b;
    return VINF_SUCCESS;
}

int QuilVHWAGlProgramVHWA::setSourceColor(float r, float g, float b)
{
    if (!m_uProgram || m_iSrcClrLoc < 0)
        return VERR_GENERAL_FAILURE;
    if (m_aSrcClr[0] == r && m_aSrcClr[1] == g && m_aSrcClr[2] == b)
        return VINF_ALREADY_INITIALIZED;
    quilGL().glUniform4f(m_iSrcClrLoc, r, g, b, 0.0f);
    m_aSrcClr[0] = r;
    m_aSrcClr[1] = g;
    m_aSrcClr[2] = b;
    return VINF_SUCCESS;
}

QuilVHWAProgramCache::QuilVHWAProgramCache()
{
    for (int i = 0; i < PartCount; ++i)
        m_apParts[i] = std::make_unique<QuilVHWAShaderPart>(s_apszPartResources[i]);
}

QuilVHWAProgramCache::~QuilVHWAProgramCache() = default;

// Without fCreate a miss returns null. The cache keeps ownership of what it returns; growing the
// vector moves the unique_ptrs, not the programs, so earlier pointers stay valid.
QuilVHWAGlProgramVHWA *QuilVHWAProgramCache::get(uint32_t uType, uint32_t uFourcc, bool fCreate)
{
    for (const auto &pProgram : m_programs)
        if (pProgram->type() == uType && pProgram->fourcc() == uFourcc)
            return pProgram.get();
    if (!fCreate)
        return nullptr;
    m_programs.push_back(create(uType, uFourcc));
    return m_programs.back().get();
}

// Puts the parts in the order apply, key test, fetch, main. YV12 with a discarding destination key
// gives cconvApplyAYUV, ckeyDst2, cconvYV12, mainOverlay; UYVY without a key gives cconvApplyAYUV,
// cconvUYVY, mainOverlayNoCKey.
std::unique_ptr<QuilVHWAGlProgramVHWA> QuilVHWAProgramCache::create(uint32_t uType, uint32_t uFourcc)
{
    bool const fPlanar = uFourcc == QUIL_FOURCC_YV12;
    bool const fKeyDiscards = (uType & QUIL_VHWA_PROGRAM_DSTCOLORKEY) && !(uType & QUIL_VHWA_PROGRAM_COLORKEYNODISCARD);
    std::vector<QuilVHWAShaderPart *> apParts(1, nullptr); /* slot 0: the first part, chosen below */
    if (fKeyDiscards)
        apParts.push_back(m_apParts[fPlanar ? PartCKeyDst2 : PartCKeyDst].get());

    // PartCount is no part's index, so here it means that no fetch part was found.
    Part enmFetch = PartCount;
    if (fKeyDiscards && fPlanar)
        enmFetch = PartYV12;
    else
        switch (uFourcc)
        {
            case QUIL_FOURCC_UYVY: enmFetch = PartUYVY; break;
            case QUIL_FOURCC_YUY2: enmFetch = PartYUY2; break;
            case QUIL_FOURCC_YV12: enmFetch = PartYV12; break;
            case QUIL_FOURCC_AYUV: enmFetch = PartAYUV; break;
            default: break;
        }
    if (enmFetch == PartCount)
    {
        apParts[0] = m_apParts[PartBGR].get();
        // The FOURCC alone decides the conversion bit, whatever the caller passed; the derived
        // init() relies on it when it looks for the plane samplers.
        uType &= ~QUIL_VHWA_PROGRAM_COLORCONV;
    }
    else
    {
        apParts.push_back(m_apParts[enmFetch].get());
        apParts[0] = m_apParts[PartApplyAYUV].get();
        uType |= QUIL_VHWA_PROGRAM_COLORCONV;
    }

    Part enmMain = PartMainOverlayNoCKey;
    if (uType & QUIL_VHWA_PROGRAM_DSTCOLORKEY)
    {
        if (uType & QUIL_VHWA_PROGRAM_COLORKEYNODISCARD)
            enmMain = fPlanar ? PartMainOverlayNoDiscard2 : PartMainOverlayNoDiscard;
        else
            enmMain = PartMainOverlay;
    }
    apParts.push_back(m_apParts[enmMain].get());

    std::vector<QuilVHWAGlProgram::Shader> shaders(1);
    shaders[0].type = GL_FRAGMENT_SHADER;
    shaders[0].parts = std::move(apParts);
    auto pProgram = std::make_unique<QuilVHWAGlProgramVHWA>(uType, uFourcc, std::move(shaders));
    pProgram->init();
    return pProgram;
}
