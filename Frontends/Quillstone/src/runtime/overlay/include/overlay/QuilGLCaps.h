// What the host's OpenGL offers the 2D video overlay: one process-wide record filled once from a
// current context (version, extensions, entry points, derived capabilities, FOURCC list), and
// the overlay's 2D support decision. Everything runs on the GUI thread.
#pragma once

#include <overlay/QuilGLFunctions.h>

#include <cstdint>

class QuilGLContextIf;

/** FOURCC codes: the four characters in memory order. */
inline constexpr uint32_t QUIL_FOURCC_AYUV = 0x56555941;
inline constexpr uint32_t QUIL_FOURCC_UYVY = 0x59565955;
inline constexpr uint32_t QUIL_FOURCC_YUY2 = 0x32595559;
inline constexpr uint32_t QUIL_FOURCC_YV12 = 0x32315659;

/**
 * A GL_VERSION string as (major << 16) | (minor << 8) | release: 0 when the major number is 0
 * or missing, negative when the string is malformed. Minor and release are not masked.
 */
int32_t parseGLVersion(const char *pszString) noexcept;

class QuilGLCaps
{
public:
    /** The nine extensions looked for, in the order of their presence flags. */
    enum Extension
    {
        ARB_multitexture,
        ARB_shader_objects,
        ARB_fragment_shader,
        ARB_pixel_buffer_object,
        ARB_texture_rectangle,
        EXT_texture_rectangle,
        NV_texture_rectangle,
        ARB_texture_non_power_of_two,
        EXT_framebuffer_object,
        ExtensionCount
    };
    static const char *const s_apszExtensions[ExtensionCount];

    int32_t glVersion = 0;
    bool fragmentShaderSupported = false;
    bool textureRectangleSupported = false;
    bool textureNP2Supported = false;
    bool pboSupported = false;
    bool fboSupported = false;
    int32_t multiTexUnits = 1;
    bool extensions[ExtensionCount] = {};
    bool glInitialized = false;
    uint32_t fourccs[4] = {};
    uint32_t fourccCount = 0;
    bool vhwaInitialized = false;
    /** The entry points; process-wide for the record of record(). */
    QuilGLFunctions functions;

    /** The process-wide record as it is (not initialised by asking). */
    static QuilGLCaps &record() noexcept;
    /**
     * The process-wide record after initVHWA, run with the given context, or with a temporary
     * one (QuilGLTmpContext) when none is given and the record is not initialised yet.
     */
    static QuilGLCaps &instance(QuilGLContextIf *pContext = nullptr);

    /** Fills version, extensions, entry points and capabilities; once (the context is current). */
    void initGL(QuilGLContextIf *pContext);
    /** initGL, then the FOURCC list; once. */
    void initVHWA(QuilGLContextIf *pContext);
    /** The 2D support decision; logs the first missing requirement. */
    bool isVHWASupported() const;

    bool hasExtension(Extension enmExt) const noexcept { return extensions[enmExt]; }

private:
    void resolveEntryPoints(QuilGLContextIf *pContext);
};

/**
 * A temporary GL context for callers that have none: a hidden Qt GL widget (only when the host
 * has OpenGL at all), deleted with this object.
 */
class QuilGLTmpContext
{
public:
    QuilGLTmpContext();
    ~QuilGLTmpContext();
    QuilGLTmpContext(const QuilGLTmpContext &) = delete;
    QuilGLTmpContext &operator=(const QuilGLTmpContext &) = delete;

    /** Makes the widget's context current; null without a widget. */
    QuilGLContextIf *makeCurrent();

private:
    struct Data;
    Data *m_pData;
};
