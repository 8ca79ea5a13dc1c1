/*
 * Runs the off-screen context and answers function lookups, putting two filters in front of
 * glGetString and glGetIntegerv. The filters are plain GL callbacks without an object argument, so
 * they find their settings through s_pCurrent. A successful makeCurrent() sets that pointer and
 * must come before any call of a filter.
 */
#include "osmesa-context.h"

#include <GL/osmesa.h>

#include <cstring>
#include <sstream>

OSMesaTestContext *OSMesaTestContext::s_pCurrent = nullptr;

OSMesaTestContext::OSMesaTestContext(int cx, int cy)
    : m_cx(cx), m_cy(cy), m_abBuffer(size_t(cx) * size_t(cy) * 4)
{
    // No depth buffer, 8 stencil bits, no accumulation buffer and no sharing; pixel() relies on
    // the BGRA byte order.
    m_pContext = OSMesaCreateContextExt(OSMESA_BGRA, 0, 8, 0, nullptr);
}

OSMesaTestContext::~OSMesaTestContext()
{
    if (s_pCurrent == this)
        s_pCurrent = nullptr;
    if (m_pContext)
        OSMesaDestroyContext(static_cast<OSMesaContext>(m_pContext));
}

// On failure s_pCurrent keeps its former value.
bool OSMesaTestContext::makeCurrent()
{
    if (!m_pContext
        || !OSMesaMakeCurrent(static_cast<OSMesaContext>(m_pContext), m_abBuffer.data(), GL_UNSIGNED_BYTE, m_cx, m_cy))
        return false;
    s_pCurrent = this;
    return true;
}

void *OSMesaTestContext::realProc(const char *pszName)
{
    return reinterpret_cast<void *>(OSMesaGetProcAddress(pszName));
}

void *OSMesaTestContext::getProcAddress(const char *pszName)
{
    // Tested first, so hiding glGetString or glGetIntegerv wins over their filters.
    if (m_hiddenFunctions.count(pszName))
        return nullptr;
    if (!std::strcmp(pszName, "glGetString"))
        return reinterpret_cast<void *>(&filteredGetString);
    if (!std::strcmp(pszName, "glGetIntegerv"))
        return reinterpret_cast<void *>(&filteredGetIntegerv);
    return realProc(pszName);
}

const GLubyte *GLAPIENTRY OSMesaTestContext::filteredGetString(GLenum enmName)
{
    OSMesaTestContext *pThis = s_pCurrent;
    // fn() looks the name up through realProc, so the filter cannot get itself back.
    auto const pfnReal = pThis->fn<const GLubyte *(GLAPIENTRY *)(GLenum)>("glGetString");
    if (enmName == GL_VERSION && !pThis->m_strVersion.empty())
        return reinterpret_cast<const GLubyte *>(pThis->m_strVersion.c_str());
    if (enmName != GL_EXTENSIONS || pThis->m_hiddenExtensions.empty())
        return pfnReal(enmName);
    std::istringstream all(reinterpret_cast<const char *>(pfnReal(GL_EXTENSIONS)));
    // The list is kept in a member because the caller receives a bare pointer; the next filtered
    // query overwrites it.
    pThis->m_strExtensions.clear();
    for (std::string strExt; all >> strExt;)
    {
        bool fHidden = false;
        for (const std::string &strPart : pThis->m_hiddenExtensions)
            fHidden = fHidden || strExt.find(strPart) != std::string::npos;
        if (!fHidden)
            pThis->m_strExtensions += strExt + " ";
    }
    return reinterpret_cast<const GLubyte *>(pThis->m_strExtensions.c_str());
}

void GLAPIENTRY OSMesaTestContext::filteredGetIntegerv(GLenum enmName, GLint *piValue)
{
    OSMesaTestContext *pThis = s_pCurrent;
    auto const it = pThis->m_integers.find(enmName);
    if (it != pThis->m_integers.end())
        *piValue = it->second;
    else
        pThis->fn<void(GLAPIENTRY *)(GLenum, GLint *)>("glGetIntegerv")(enmName, piValue);
}

// Finishes pending drawing, then reads the buffer directly, so this context must be current and x
// and y within its size. At width 64, pixel (1, 2) starts at byte (2 * 64 + 1) * 4 = 516.
uint32_t OSMesaTestContext::pixel(int x, int y)
{
    fn<void(GLAPIENTRY *)()>("glFinish")();
    const uint8_t *pb = &m_abBuffer[(size_t(y) * size_t(m_cx) + size_t(x)) * 4];
    return uint32_t(pb[2]) << 16 | uint32_t(pb[1]) << 8 | pb[0];
}
