// An off-screen software GL context (Mesa's OSMesa) behind the overlay's context interface, with
// knobs that make it look like a poorer GL: no OpenGL at all, another version string, hidden
// extensions, hidden entry points, other texture-unit limits. Pixels are read back from its
// colour buffer.
#pragma once

#include <overlay/QuilGLContextIf.h>

#include <GL/gl.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class OSMesaTestContext final : public QuilGLContextIf
{
public:
    explicit OSMesaTestContext(int cx = 64, int cy = 64);
    ~OSMesaTestContext() override;
    OSMesaTestContext(const OSMesaTestContext &) = delete;
    OSMesaTestContext &operator=(const OSMesaTestContext &) = delete;

    bool hasOpenGL() const override { return m_fHasOpenGL; }
    bool makeCurrent() override;
    void *getProcAddress(const char *pszName) override;

    void setHasOpenGL(bool fHas) { m_fHasOpenGL = fHas; }
    void setVersion(const std::string &strVersion) { m_strVersion = strVersion; }
    /** Extensions whose names contain this text disappear from the extension string. */
    void hideExtensions(const std::string &strPart) { m_hiddenExtensions.push_back(strPart); }
    void hideFunction(const std::string &strName) { m_hiddenFunctions.insert(strName); }
    void setInteger(GLenum enmName, GLint iValue) { m_integers[enmName] = iValue; }

    int width() const noexcept { return m_cx; }
    int height() const noexcept { return m_cy; }
    /** The colour buffer's pixel (origin bottom left) as 0xRRGGBB. */
    uint32_t pixel(int x, int y);
    /** A GL function of the real context (for the tests' own calls). */
    template <class Fn> Fn fn(const char *pszName) { return reinterpret_cast<Fn>(realProc(pszName)); }

private:
    void *realProc(const char *pszName);
    static const GLubyte *GLAPIENTRY filteredGetString(GLenum enmName);
    static void GLAPIENTRY filteredGetIntegerv(GLenum enmName, GLint *piValue);

    void *m_pContext = nullptr;
    int m_cx, m_cy;
    std::vector<uint8_t> m_abBuffer;
    bool m_fHasOpenGL = true;
    std::string m_strVersion;
    std::vector<std::string> m_hiddenExtensions;
    std::set<std::string> m_hiddenFunctions;
    std::map<GLenum, GLint> m_integers;
    std::string m_strExtensions;

    static OSMesaTestContext *s_pCurrent;
};
