// GetString: the version built from the host's, the host's extensions merged with the state
// tracker's, and the host's vendor and renderer when a Direct3D-on-OpenGL translation layer
// runs in the process; everything else from the state tracker.
//
// Linux notes:
// - The translation layer is found by walking the loaded objects for a file named
//   "wined3d.so", "wined3dwddm.so" or "wined3dwddm-x86.so" (the platform looks modules up by
//   name).
// - The numeric locale is switched to "C" with setlocale for the version's conversion.
#include "packspu.h"

#include "cr_error.h"
#include "cr_glstate.h"
#include "cr_mem.h"
#include "cr_packfunctions.h"
#include "cr_string.h"

#include <link.h>
#include <locale.h>
#include <stdio.h>

namespace {

constexpr size_t kPackspuExtensionsSize = 10 * 1000;
char g_szPackspuExtensions[kPackspuExtensionsSize];
char g_szPackspuShadingVersion[256];

int packspuFindTranslationLayer(dl_phdr_info *info, size_t, void *)
{
    const char *pszName = info->dlpi_name ? crStrrchr(info->dlpi_name, '/') : nullptr;
    pszName = pszName ? pszName + 1 : info->dlpi_name;
    if (!pszName)
        return 0;
    static const char *const s_apszNames[] = {"wined3d.so", "wined3dwddm.so", "wined3dwddm-x86.so"};
    for (const char *psz : s_apszNames)
        if (!crStrcmp(pszName, psz))
            return 1;
    return 0;
}

bool packspuTranslationLayerLoaded()
{
    return dl_iterate_phdr(packspuFindTranslationLayer, nullptr) != 0;
}

/**
 * Asks the host for the string of name. The answer goes into a buffer of 10,000 bytes, the
 * most any answer is checked against, and is copied to dst cut to cbDst.
 */
void packspuFetchString(GLenum name, char *dst, size_t cbDst)
{
    PackThread *thread = packspuThread();
    char *return_value = static_cast<char *>(crCalloc(kPackspuExtensionsSize));
    int writeback = 1;
    if (pack_spu.needs_swap)
        crPackGetStringSWAP(name, return_value, &writeback);
    else
        crPackGetString(name, return_value, &writeback);
    packspuFlushAndWait(thread, &writeback);
    return_value[kPackspuExtensionsSize - 1] = '\0';
    if (cbDst == 100)
        CRASSERT(crStrlen((char *)return_value) < 100);
    else
        CRASSERT(crStrlen((char *)return_value) < 10*1000);
    snprintf(dst, cbDst, "%s", return_value);
    crFree(return_value);
}

/** The per-context answer of name, or null without a current context (nothing is sent). */
const GLubyte *packspuHostString(GLenum name, char (PackContextSlot::*field)[100])
{
    auto *thread = static_cast<PackThread *>(crGetTSD(&g_packspuThreadKey));
    PackContextSlot *ctx = thread ? thread->current_context : nullptr;
    if (!ctx)
        return nullptr;
    packspuFetchString(name, ctx->*field, sizeof(ctx->*field));
    return reinterpret_cast<const GLubyte *>(ctx->*field);
}

const GLubyte *packspuVersion()
{
    auto *thread = static_cast<PackThread *>(crGetTSD(&g_packspuThreadKey));
    PackContextSlot *ctx = thread ? thread->current_context : nullptr;
    if (!ctx)
        return nullptr;
    // The host writes its version with a decimal point; the application's locale may not.
    char *pszLocale = crStrdup(setlocale(LC_NUMERIC, nullptr));
    setlocale(LC_NUMERIC, "C");
    char szHost[100];
    packspuFetchString(GL_VERSION, szHost, sizeof(szHost));
    float const version = crStateComputeVersion(crStrToFloat(szHost));
    snprintf(ctx->version_string, sizeof(ctx->version_string), "%.1f Vonnet %s", version, "1.9");
    setlocale(LC_NUMERIC, pszLocale);
    crFree(pszLocale);
    return reinterpret_cast<const GLubyte *>(ctx->version_string);
}

} // namespace

extern "C" const GLubyte *APIENTRY packspu_GetString(GLenum name)
{
    switch (name)
    {
        case GL_VENDOR:
            if (packspuTranslationLayerLoaded())
                return packspuHostString(0x8B23, &PackContextSlot::host_vendor);
            return crStateGetString(name);
        case GL_RENDERER:
            if (packspuTranslationLayerLoaded())
                return packspuHostString(0x8B25, &PackContextSlot::host_renderer);
            return crStateGetString(name);
        case 0x8B23:
            return packspuHostString(name, &PackContextSlot::host_vendor);
        case 0x8B24:
            return packspuHostString(name, &PackContextSlot::host_version);
        case 0x8B25:
            return packspuHostString(name, &PackContextSlot::host_renderer);
        case GL_VERSION:
            return packspuVersion();
        case GL_EXTENSIONS:
        {
            char *pszHost = static_cast<char *>(crAlloc(kPackspuExtensionsSize));
            packspuFetchString(name, pszHost, kPackspuExtensionsSize);
            const GLubyte *apszLists[1] = {reinterpret_cast<const GLubyte *>(pszHost)};
            GLubyte *pszMerged = crStateMergeExtensions(1, apszLists);
            snprintf(g_szPackspuExtensions, sizeof(g_szPackspuExtensions), "%s", reinterpret_cast<char *>(pszMerged));
            crFree(pszMerged);
            crFree(pszHost);
            return reinterpret_cast<const GLubyte *>(g_szPackspuExtensions);
        }
        case 0x8B8C:
            packspuFetchString(name, g_szPackspuShadingVersion, sizeof(g_szPackspuShadingVersion));
            return reinterpret_cast<const GLubyte *>(g_szPackspuShadingVersion);
        default:
            return crStateGetString(name);
    }
}
