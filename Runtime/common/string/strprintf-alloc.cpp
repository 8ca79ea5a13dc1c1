// Formatting into a new heap string: a stack buffer first, the heap only for long results.
#include "strprintf-internal.h"

#include <rt/format.h>
#include <rt/mem.h>

#include <climits>
#include <cstring>

namespace rt::fmt {

size_t allocGrowth(size_t cbBuffer, size_t cbChars) noexcept
{
    constexpr size_t kMaxStep = 0x100000;
    constexpr size_t kLimit = 0x40000000;
    if (cbChars > kLimit)
        return 0;
    size_t cbIncrement = cbBuffer < kMaxStep ? cbBuffer : kMaxStep;
    if (cbIncrement <= cbChars)
        cbIncrement = RT_ALIGN_T<size_t>(cbChars, 4096);
    return cbIncrement > kLimit ? 0 : cbIncrement;
}

} // namespace rt::fmt

namespace {

struct AllocOutput
{
    char *pszBuffer;
    size_t cbBuffer;
    size_t offEnd;
    bool fHeap;
    bool fFailed;
    const char *pszTag;
    char achStack[2048];
};

size_t allocOutput(void *pvArg, const char *pachChars, size_t cbChars) noexcept
{
    auto *pState = static_cast<AllocOutput *>(pvArg);
    if (pState->fFailed)
        return 0;

    if (cbChars > pState->cbBuffer - 1 - pState->offEnd)
    {
        size_t const cbIncrement = rt::fmt::allocGrowth(pState->cbBuffer, cbChars);
        size_t const cbNew = pState->cbBuffer + cbIncrement;
        char *pszNew = nullptr;
        if (cbIncrement != 0 && cbNew > pState->cbBuffer)
        {
            if (pState->fHeap)
                pszNew = static_cast<char *>(RTMemReallocTag(pState->pszBuffer, cbNew, pState->pszTag));
            else
            {
                pszNew = static_cast<char *>(RTMemAllocTag(cbNew, pState->pszTag));
                if (pszNew)
                    std::memcpy(pszNew, pState->pszBuffer, pState->offEnd + 1);
            }
        }
        if (!pszNew)
        {
            pState->fFailed = true;
            return 0;
        }
        pState->pszBuffer = pszNew;
        pState->cbBuffer = cbNew;
        pState->fHeap = true;
    }

    if (cbChars)
        std::memcpy(&pState->pszBuffer[pState->offEnd], pachChars, cbChars);
    pState->offEnd += cbChars;
    pState->pszBuffer[pState->offEnd] = '\0';
    return cbChars;
}

} // namespace

int RTStrAPrintfVTag(char **ppszBuffer, const char *pszFormat, va_list args, const char *pszTag) noexcept
{
    AllocOutput state;
    state.pszBuffer = state.achStack;
    state.cbBuffer = sizeof(state.achStack);
    state.offEnd = 0;
    state.fHeap = false;
    state.fFailed = false;
    state.pszTag = pszTag;
    state.achStack[0] = '\0';

    RTStrFormatV(allocOutput, &state, nullptr, nullptr, pszFormat, args);
    size_t const cch = state.offEnd;

    // A length the return value cannot express counts as a failure, like running out of memory.
    if (state.fFailed || cch > size_t(INT_MAX))
    {
        if (state.fHeap)
            RTMemFree(state.pszBuffer);
        *ppszBuffer = nullptr;
        return -1;
    }

    if (!state.fHeap)
    {
        auto *psz = static_cast<char *>(RTMemAllocTag(cch + 1, pszTag));
        if (!psz)
        {
            *ppszBuffer = nullptr;
            return -1;
        }
        std::memcpy(psz, state.achStack, cch + 1);
        *ppszBuffer = psz;
        return static_cast<int>(cch);
    }

    // Give back what the growth steps over-allocated; a failed shrink keeps the larger block.
    auto *pszShrunk = static_cast<char *>(RTMemReallocTag(state.pszBuffer, cch + 1, pszTag));
    *ppszBuffer = pszShrunk ? pszShrunk : state.pszBuffer;
    return static_cast<int>(cch);
}

char *RTStrAPrintf2VTag(const char *pszFormat, va_list args, const char *pszTag) noexcept
{
    char *psz = nullptr;
    RTStrAPrintfVTag(&psz, pszFormat, args, pszTag);
    return psz;
}
