// The heap: every block comes from the C library's heap, with no header, tracking or fence.
// Allocation tags are accepted and not stored.
#include <rt/mem.h>

#include "checked-size.h"

#include <cstdlib>
#include <cstring>

void *rtMemAllocNative(size_t cb) noexcept
{
    return std::malloc(cb);
}

void rtMemFreeNative(void *pv) noexcept
{
    std::free(pv);
}

void *RTMemAllocTag(size_t cb, const char *) noexcept
{
    return std::malloc(cb);
}

void *RTMemAllocZTag(size_t cb, const char *) noexcept
{
    return std::calloc(1, cb);
}

namespace {

/** The rounded size of a block with a variable tail; false when the rounding does not fit. */
bool varSize(size_t cb, size_t *pcbAligned)
{
    return rt::mem::alignSize(cb, cb < 16 ? 8 : 16, pcbAligned);
}

} // namespace

void *RTMemAllocVarTag(size_t cbUnaligned, const char *pszTag) noexcept
{
    size_t cb;
    return varSize(cbUnaligned, &cb) ? RTMemAllocTag(cb, pszTag) : nullptr;
}

void *RTMemAllocZVarTag(size_t cbUnaligned, const char *pszTag) noexcept
{
    size_t cb;
    return varSize(cbUnaligned, &cb) ? RTMemAllocZTag(cb, pszTag) : nullptr;
}

void *RTMemReallocTag(void *pvOld, size_t cbNew, const char *) noexcept
{
    return std::realloc(pvOld, cbNew);
}

void RTMemFree(void *pv) noexcept
{
    std::free(pv);
}

void *RTMemTmpAllocTag(size_t cb, const char *pszTag) noexcept
{
    return RTMemAllocTag(cb, pszTag);
}

void *RTMemTmpAllocZTag(size_t cb, const char *pszTag) noexcept
{
    return RTMemAllocZTag(cb, pszTag);
}

void RTMemTmpFree(void *pv) noexcept
{
    std::free(pv);
}

