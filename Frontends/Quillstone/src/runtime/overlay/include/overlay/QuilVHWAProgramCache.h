// The overlay's GL programs: fragment shaders assembled from GLSL source parts kept as program
// resources, one program per (type, FOURCC) pair, cached for the life of a screen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/** Program type bits. */
inline constexpr uint32_t QUIL_VHWA_PROGRAM_DSTCOLORKEY = 0x1;
inline constexpr uint32_t QUIL_VHWA_PROGRAM_SRCCOLORKEY = 0x2;
inline constexpr uint32_t QUIL_VHWA_PROGRAM_COLORCONV = 0x4;
inline constexpr uint32_t QUIL_VHWA_PROGRAM_COLORKEYNODISCARD = 0x8;

/** One GLSL source part: its resource path and its text, loaded on first use. */
class QuilVHWAShaderPart
{
public:
    explicit QuilVHWAShaderPart(const char *pszResource) : m_pszResource(pszResource) {}

    /** 0 when loaded now, VINF_ALREADY_INITIALIZED (28) when loaded before, -1 when unreadable. */
    int load();
    const char *resource() const noexcept { return m_pszResource; }
    const std::string &source() const noexcept { return m_strSource; }
    bool isLoaded() const noexcept { return m_fLoaded; }

private:
    const char *m_pszResource;
    std::string m_strSource;
    bool m_fLoaded = false;
};

/** A GL program of fragment shaders, each made of source parts handed to GL together. */
class QuilVHWAGlProgram
{
public:
    struct Shader
    {
        uint32_t type;    ///< GL_FRAGMENT_SHADER
        uint32_t name = 0;
        std::vector<QuilVHWAShaderPart *> parts;
    };

    explicit QuilVHWAGlProgram(std::vector<Shader> shaders) : m_shaders(std::move(shaders)) {}
    virtual ~QuilVHWAGlProgram();
    QuilVHWAGlProgram(const QuilVHWAGlProgram &) = delete;
    QuilVHWAGlProgram &operator=(const QuilVHWAGlProgram &) = delete;

    /** Compiles and links: 0, VINF_ALREADY_INITIALIZED (28) when linked before, -1 on a failure. */
    virtual int init();
    virtual void uninit();
    virtual void start();
    virtual void stop();

    uint32_t program() const noexcept { return m_uProgram; }
    bool isInitialized() const noexcept { return m_uProgram != 0; }
    const std::vector<Shader> &shaders() const noexcept { return m_shaders; }

protected:
    uint32_t m_uProgram = 0;

private:
    int compile(Shader &shader);

    std::vector<Shader> m_shaders;
};

/** An overlay program: its type and FOURCC, its uniforms and texture units. */
class QuilVHWAGlProgramVHWA : public QuilVHWAGlProgram
{
public:
    QuilVHWAGlProgramVHWA(uint32_t uType, uint32_t uFourcc, std::vector<Shader> shaders)
        : QuilVHWAGlProgram(std::move(shaders)), m_uType(uType), m_uFourcc(uFourcc)
    {
    }

    int init() override;

    uint32_t type() const noexcept { return m_uType; }
    uint32_t fourcc() const noexcept { return m_uFourcc; }
    /** Sets "uDstClr": 0; VINF_ALREADY_INITIALIZED (28) when unchanged; -1 without a GL program. */
    int setDestinationColor(float r, float g, float b);
    /** Sets "uSrcClr" (only programs of the source-key type have it). */
    int setSourceColor(float r, float g, float b);

    int dstTextureUnit() const noexcept { return m_iDstTexUnit; }
    int dstTextureLocation() const noexcept { return m_iDstTexLoc; }
    int dstColorLocation() const noexcept { return m_iDstClrLoc; }
    int srcTextureUnit() const noexcept { return m_iSrcTexUnit; }
    int srcTextureLocation() const noexcept { return m_iSrcTexLoc; }
    int vTextureUnit() const noexcept { return m_iVTexUnit; }
    int uTextureUnit() const noexcept { return m_iUTexUnit; }

private:
    uint32_t m_uType;
    uint32_t m_uFourcc;
    int m_iDstTexUnit = 0;
    int m_iDstTexLoc = -1;
    int m_iDstClrLoc = -1;
    float m_aDstClr[3] = {};
    int m_iSrcTexUnit = 0;
    int m_iSrcTexLoc = -1;
    int m_iSrcClrLoc = -1;
    float m_aSrcClr[3] = {};
    int m_iVTexUnit = 0;
    int m_iVTexLoc = -1;
    int m_iUTexUnit = 0;
    int m_iUTexLoc = -1;
};

/** The programs of one screen and the thirteen source parts they are made of. */
class QuilVHWAProgramCache
{
public:
    /** The parts, in this order. */
    enum Part
    {
        PartApplyAYUV,
        PartAYUV,
        PartBGR,
        PartUYVY,
        PartYUY2,
        PartYV12,
        PartSplitBGRA,
        PartCKeyDst,
        PartCKeyDst2,
        PartMainOverlay,
        PartMainOverlayNoCKey,
        PartMainOverlayNoDiscard,
        PartMainOverlayNoDiscard2,
        PartCount
    };

    QuilVHWAProgramCache();
    ~QuilVHWAProgramCache();
    QuilVHWAProgramCache(const QuilVHWAProgramCache &) = delete;
    QuilVHWAProgramCache &operator=(const QuilVHWAProgramCache &) = delete;

    /** The cached program of the type and FOURCC; built (and kept even when it failed) if asked. */
    QuilVHWAGlProgramVHWA *get(uint32_t uType, uint32_t uFourcc, bool fCreate);
    const QuilVHWAShaderPart &part(Part enmPart) const noexcept { return *m_apParts[enmPart]; }

private:
    std::unique_ptr<QuilVHWAGlProgramVHWA> create(uint32_t uType, uint32_t uFourcc);

    std::unique_ptr<QuilVHWAShaderPart> m_apParts[PartCount];
    std::vector<std::unique_ptr<QuilVHWAGlProgramVHWA>> m_programs;
};
