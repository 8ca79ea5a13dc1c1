// Formatting into the caller's buffer.
#include "format-internal.h"

#include <cstring>

namespace rt::fmt {

namespace {

/** Most pieces are a few characters; fixed-size moves beat a library call for them. */
void copyPiece(char *pchDst, const char *pchSrc, size_t cch) noexcept
{
    if (cch >= 8)
    {
        if (cch > 16)
        {
            std::memcpy(pchDst, pchSrc, cch);
            return;
        }
        std::memcpy(pchDst, pchSrc, 8);
        std::memcpy(pchDst + cch - 8, pchSrc + cch - 8, 8);
    }
    else if (cch >= 4)
    {
        std::memcpy(pchDst, pchSrc, 4);
        std::memcpy(pchDst + cch - 4, pchSrc + cch - 4, 4);
    }
    else if (cch > 0)
    {
        pchDst[0] = pchSrc[0];
        pchDst[cch / 2] = pchSrc[cch / 2];
        pchDst[cch - 1] = pchSrc[cch - 1];
    }
}

} // namespace

size_t bufferOutput(void *pvArg, const char *pachChars, size_t cbChars) noexcept
{
    auto *pState = static_cast<BufferOutput *>(pvArg);
    size_t const cch = cbChars < pState->cchRoom ? cbChars : pState->cchRoom;
    copyPiece(pState->pch, pachChars, cch);
    pState->pch += cch;
    pState->cchRoom -= cch;
    *pState->pch = '\0';
    return cch;
}

size_t bufferOutputRun(BufferOutput *pState, char ch, size_t cch) noexcept
{
    if (cch > pState->cchRoom)
        cch = pState->cchRoom;
    std::memset(pState->pch, ch, cch);
    pState->pch += cch;
    pState->cchRoom -= cch;
    *pState->pch = '\0';
    return cch;
}

} // namespace rt::fmt

size_t RTStrPrintfExV(RTSTRFORMATFN pfnFormat, void *pvArg, char *pszBuffer, size_t cchBuffer,
                      const char *pszFormat, va_list args) noexcept
{
    if (cchBuffer == 0)
        return 0;
    rt::fmt::BufferOutput state = { pszBuffer, cchBuffer - 1 };
    return RTStrFormatV(rt::fmt::bufferOutput, &state, pfnFormat, pvArg, pszFormat, args);
}

size_t RTStrPrintfEx(RTSTRFORMATFN pfnFormat, void *pvArg, char *pszBuffer, size_t cchBuffer,
                     const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    size_t const cch = RTStrPrintfExV(pfnFormat, pvArg, pszBuffer, cchBuffer, pszFormat, va);
    va_end(va);
    return cch;
}

size_t RTStrPrintfV(char *pszBuffer, size_t cchBuffer, const char *pszFormat, va_list args) noexcept
{
    return RTStrPrintfExV(nullptr, nullptr, pszBuffer, cchBuffer, pszFormat, args);
}

size_t RTStrPrintf(char *pszBuffer, size_t cchBuffer, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    size_t const cch = RTStrPrintfExV(nullptr, nullptr, pszBuffer, cchBuffer, pszFormat, va);
    va_end(va);
    return cch;
}
