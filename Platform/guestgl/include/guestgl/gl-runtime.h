// The guest's OpenGL runtime as a program sees it: it loads the client driver by name, asks it
// whether it serves the process, makes and binds contexts through the driver entries, keeps the
// procedure table each thread was handed, swaps buffers and resolves further functions by name.
#pragma once

#include <guestgl/winsys.h>

#include <cstdint>
#include <memory>
#include <string>

struct GLProcTable;

namespace guestgl {

class GLRuntime
{
public:
    /** Opens "QuilOGL.so" in pszDir privately (its gl names stay out of the program's lookup),
     *  runs its library attach and DrvValidateVersion(0). Null when either refuses; *pWhy then
     *  says "no driver" (or the loader's message when the library could not be opened). */
    static std::unique_ptr<GLRuntime> Open(const char *pszDir, std::string *pWhy);
    /** Library detach, then the library is closed. */
    ~GLRuntime();
    GLRuntime(const GLRuntime &) = delete;
    GLRuntime &operator=(const GLRuntime &) = delete;

    /** A new context for the device context; 0 on failure. */
    uintptr_t CreateContext(HDC hdc);
    bool DeleteContext(uintptr_t hglrc);
    /** Binds the context to the device context's window for this thread and keeps the table the
     *  driver hands back; hglrc 0 releases. False, and no table, when the driver refused. */
    bool MakeCurrent(HDC hdc, uintptr_t hglrc);
    bool SwapBuffers(HDC hdc);
    /** A function by name through DrvGetProcAddress; null when the driver has none. */
    void *GetProcAddress(const char *pszName) const;
    /** The table this thread was handed at its last successful bind; null before or after a
     *  release or a refused bind. */
    const GLProcTable *gl() const;
    /** One of the driver's exports, for checks. */
    void *Export(const char *pszName) const;

private:
    explicit GLRuntime(void *hLib);
    struct Entries;
    void *m_hLib;
    std::unique_ptr<Entries> m_pEntries;
};

} // namespace guestgl
