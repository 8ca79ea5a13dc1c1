// The system OpenGL loader: the platform library, its window-system entries, and the native
// named-function table of every slot.
//
// Linux notes:
// - The platform library is "libGL.so.1": in the folder CR_SYSTEM_GL_PATH names when it is set
//   and not empty, else found by the dynamic loader's own search (there is no system folder).
// - The library's process-address lookup is glXGetProcAddressARB. The interface's other
//   window-system entries take the GLX entry points that do the same work (glXCreateContext,
//   glXDestroyContext, glXMakeCurrent, glXSwapBuffers, glXGetCurrentContext, glXChooseVisual,
//   glXGetConfig, glXChooseFBConfig, glXGetFBConfigAttrib); setting a pixel format and the
//   floating-point attribute query have none and stay null.
// - A CR_SYSTEM_GL_PATH too long for the 8096-byte path is refused as a library not found.
#include "cr_glloader.h"

#include "cr_dll.h"
#include "cr_environment.h"
#include "cr_error.h"
#include "cr_string.h"
#include "system_gl_tables.h"

#include <cstring>

namespace {

CRDLL *systemGLLibrary = nullptr;

constexpr size_t kSysGLPathMax = 8096;
constexpr char kSysGLLibrary[] = "libGL.so.1";

template <typename Fn>
void sysglGet(Fn &pfn, const char *pszName)
{
    pfn = reinterpret_cast<Fn>(crDLLGetNoError(systemGLLibrary, pszName));
}

void sysglPut(SPUNamedFunctionTable *&pEntry, const char *pszFullName, SPUSlotFunction pfn)
{
    pEntry->name = crStrdup(pszFullName + 2);
    pEntry->fn = pfn;
    ++pEntry;
}

} // namespace

extern "C" int crLoadOpenGL(CRSystemGLInterface *pInterface, SPUNamedFunctionTable *pTable)
{
    const char *pszEnv = crGetenv("CR_SYSTEM_GL_PATH");
    crDebug("Looking for the system's OpenGL library...");
    char szPath[kSysGLPathMax] = {};
    bool fFits = true;
    if (pszEnv && *pszEnv)
    {
        size_t const cch = std::strlen(pszEnv);
        fFits = cch + 1 + sizeof(kSysGLLibrary) <= sizeof(szPath);
        if (fFits)
        {
            std::memcpy(szPath, pszEnv, cch);
            szPath[cch] = '/';
            std::memcpy(szPath + cch + 1, kSysGLLibrary, sizeof(kSysGLLibrary));
        }
    }
    else
        std::memcpy(szPath, kSysGLLibrary, sizeof(kSysGLLibrary));
    systemGLLibrary = fFits ? crDLLOpen(szPath, 1) : nullptr;
    if (!systemGLLibrary)
        crError("Unable to find system OpenGL!");
    crDebug("Found it in %s.", pszEnv ? pszEnv : "default path");

    sysglGet(pInterface->wglGetProcAddress, "glXGetProcAddressARB");
    sysglGet(pInterface->wglMakeCurrent, "glXMakeCurrent");
    sysglGet(pInterface->wglSwapBuffers, "glXSwapBuffers");
    sysglGet(pInterface->wglCreateContext, "glXCreateContext");
    sysglGet(pInterface->wglDeleteContext, "glXDestroyContext");
    sysglGet(pInterface->wglGetCurrentContext, "glXGetCurrentContext");
    sysglGet(pInterface->wglChoosePixelFormat, "glXChooseVisual");
    sysglGet(pInterface->wglDescribePixelFormat, "glXGetConfig");
    pInterface->wglSetPixelFormat = nullptr;
    sysglGet(pInterface->wglChoosePixelFormatEXT, "glXChooseFBConfig");
    sysglGet(pInterface->wglGetPixelFormatAttribivEXT, "glXGetFBConfigAttrib");
    pInterface->wglGetPixelFormatAttribfvEXT = nullptr;
    sysglGet(pInterface->glGetString, "glGetString");

    if (!pTable)
        return 1;
    SPUNamedFunctionTable *pEntry = pTable;
    for (const char *const *ppszName = glLoaderCoreNames; *ppszName; ++ppszName)
    {
        auto const pfn = reinterpret_cast<SPUSlotFunction>(crDLLGetNoError(systemGLLibrary, *ppszName));
        if (pfn)
            sysglPut(pEntry, *ppszName, pfn);
        else
            crDebug("glLoader: NULL function %s", *ppszName);
    }
    *pEntry = SPUNamedFunctionTable{ nullptr, nullptr };
    return static_cast<int>(pEntry - pTable);
}

extern "C" int crLoadOpenGLExtensions(const CRSystemGLInterface *pInterface, SPUNamedFunctionTable *pTable)
{
    CRSystemGLGetProcAddress const pfnGetProcAddress = pInterface->wglGetProcAddress;
    if (!pfnGetProcAddress)
        crWarning("Unable to find wglGetProcAddress() in system GL library");
    SPUNamedFunctionTable *pEntry = pTable;
    for (const CRSystemGLExtensionRow *pRow = glLoaderExtensionTable; pRow->pszName; ++pRow)
    {
        SPUSlotFunction pfn = pfnGetProcAddress ? pfnGetProcAddress(pRow->pszName) : nullptr;
        if (!pfn && pfnGetProcAddress && pRow->pszAlternative)
            pfn = pfnGetProcAddress(pRow->pszAlternative);
        sysglPut(pEntry, pRow->pszName, pfn ? pfn : pRow->pfnPlaceholder);
    }
    *pEntry = SPUNamedFunctionTable{ nullptr, nullptr };
    return static_cast<int>(pEntry - pTable);
}

extern "C" void crUnloadOpenGL(void)
{
    if (systemGLLibrary)
        crDLLClose(systemGLLibrary);
    systemGLLibrary = nullptr;
}
