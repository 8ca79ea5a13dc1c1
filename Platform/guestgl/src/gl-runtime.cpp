// The OpenGL runtime stand-in: what the platform runtime does with an installable client driver,
// on the dynamic loader.
//
// Linux notes:
// - The driver is opened with RTLD_LOCAL | RTLD_NOW so that its plain gl names never interpose
//   another OpenGL library in the same process, and its library attach and detach are called
//   by hand around dlopen and dlclose.
// - The table a thread was handed is kept in a thread-local slot of the process, as the runtime
//   keeps one per thread.
#include <guestgl/gl-runtime.h>

#include "icd_proc_table.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace guestgl {

namespace {

thread_local const GLProcTable *g_pThreadTable = nullptr;

constexpr uint32_t kRuntimeProcessAttach = 1;
constexpr uint32_t kRuntimeProcessDetach = 0;

} // namespace

struct GLRuntime::Entries
{
    int (*DllMain)(void *, uint32_t, void *);
    BOOL (*DrvValidateVersion)(uint32_t);
    uintptr_t (*DrvCreateContext)(HDC);
    BOOL (*DrvDeleteContext)(uintptr_t);
    const GLProcTable *(*DrvSetContext)(HDC, uintptr_t, void *);
    BOOL (*DrvReleaseContext)(uintptr_t);
    BOOL (*DrvSwapBuffers)(HDC);
    void *(*DrvGetProcAddress)(const char *);
};

GLRuntime::GLRuntime(void *hLib) : m_hLib(hLib), m_pEntries(std::make_unique<Entries>())
{
}

std::unique_ptr<GLRuntime> GLRuntime::Open(const char *pszDir, std::string *pWhy)
{
    std::string const path = std::string(pszDir) + "/QuilOGL.so";
    void *hLib = dlopen(path.c_str(), RTLD_LOCAL | RTLD_NOW);
    if (!hLib)
    {
        const char *pszErr = dlerror();
        *pWhy = pszErr ? pszErr : "no driver";
        return nullptr;
    }
    std::unique_ptr<GLRuntime> pRuntime(new GLRuntime(hLib));
    Entries &e = *pRuntime->m_pEntries;
    auto const load = [hLib](auto &pfn, const char *pszName) {
        pfn = reinterpret_cast<std::remove_reference_t<decltype(pfn)>>(dlsym(hLib, pszName));
        return pfn != nullptr;
    };
    bool const fAll = load(e.DllMain, "DllMain") && load(e.DrvValidateVersion, "DrvValidateVersion")
                   && load(e.DrvCreateContext, "DrvCreateContext") && load(e.DrvDeleteContext, "DrvDeleteContext")
                   && load(e.DrvSetContext, "DrvSetContext") && load(e.DrvReleaseContext, "DrvReleaseContext")
                   && load(e.DrvSwapBuffers, "DrvSwapBuffers") && load(e.DrvGetProcAddress, "DrvGetProcAddress");
    if (!fAll || !e.DllMain(nullptr, kRuntimeProcessAttach, nullptr))
    {
        // A refused attach means no detach: the library goes as it came.
        pRuntime->m_pEntries.reset();
        *pWhy = "no driver";
        return nullptr;
    }
    if (!e.DrvValidateVersion(0))
    {
        *pWhy = "no driver";
        return nullptr;
    }
    return pRuntime;
}

GLRuntime::~GLRuntime()
{
    g_pThreadTable = nullptr;
    if (m_pEntries)
        m_pEntries->DllMain(nullptr, kRuntimeProcessDetach, nullptr);
    dlclose(m_hLib);
}

uintptr_t GLRuntime::CreateContext(HDC hdc)
{
    return m_pEntries->DrvCreateContext(hdc);
}

bool GLRuntime::DeleteContext(uintptr_t hglrc)
{
    return m_pEntries->DrvDeleteContext(hglrc) != 0;
}

bool GLRuntime::MakeCurrent(HDC hdc, uintptr_t hglrc)
{
    if (!hglrc)
    {
        m_pEntries->DrvReleaseContext(0);
        g_pThreadTable = nullptr;
        return true;
    }
    g_pThreadTable = m_pEntries->DrvSetContext(hdc, hglrc, nullptr);
    return g_pThreadTable != nullptr;
}

bool GLRuntime::SwapBuffers(HDC hdc)
{
    return m_pEntries->DrvSwapBuffers(hdc) != 0;
}

void *GLRuntime::GetProcAddress(const char *pszName) const
{
    return m_pEntries->DrvGetProcAddress(pszName);
}

const GLProcTable *GLRuntime::gl() const
{
    return g_pThreadTable;
}

void *GLRuntime::Export(const char *pszName) const
{
    return dlsym(m_hLib, pszName);
}

} // namespace guestgl
