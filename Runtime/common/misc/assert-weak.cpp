// The replaceable forms of the assertion functions. They are weak symbols in their own object,
// so that a program's own definitions win over the runtime's in both the static and the shared
// library.
#include <rt/assert.h>

__attribute__((weak)) void RTAssertMsg1Weak(const char *pszExpr, unsigned uLine, const char *pszFile,
                                            const char *pszFunction) noexcept
{
    RTAssertMsg1(pszExpr, uLine, pszFile, pszFunction);
}

__attribute__((weak)) void RTAssertMsg2Weak(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    RTAssertMsg2V(pszFormat, va);
    va_end(va);
}

__attribute__((weak)) void RTAssertMsg2WeakV(const char *pszFormat, va_list va) noexcept
{
    RTAssertMsg2V(pszFormat, va);
}

__attribute__((weak)) void RTAssertMsg2AddWeak(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    RTAssertMsg2AddV(pszFormat, va);
    va_end(va);
}

__attribute__((weak)) void RTAssertMsg2AddWeakV(const char *pszFormat, va_list va) noexcept
{
    RTAssertMsg2AddV(pszFormat, va);
}
