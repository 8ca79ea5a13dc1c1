// Memory: allocation that never returns null, and checked copies and fills.
#include "cr_error.h"
#include "cr_mem.h"

#include <cstdlib>
#include <cstring>

// Wraps the C allocation and memory routines. A failed allocation is reported through crError
// where it happens, so callers do not test for null, and the copy, fill and compare calls assert
// their pointers.
extern "C" void *crAlloc(unsigned int nbytes)
{
    void *pv = malloc(nbytes);
    if (!pv)
        crError("Out of memory trying to allocate %d bytes!", static_cast<int>(nbytes));
    return pv;
}

extern "C" void *crAllocDebug(unsigned int nbytes, const char *, int)
{
    return crAlloc(nbytes);
}

extern "C" void *crCalloc(unsigned int nbytes)
{
    void *pv = calloc(1, nbytes);
    if (!pv)
        crError("Out of memory trying to (c)allocate %d bytes!", static_cast<int>(nbytes));
    return pv;
}

extern "C" void *crCallocDebug(unsigned int nbytes, const char *, int)
{
    return crCalloc(nbytes);
}

extern "C" void crRealloc(void **ptr, unsigned int bytes)
{
    if (!*ptr)
    {
        *ptr = crAlloc(bytes);
        return;
    }
    // The block may move, so other copies of the old pointer are invalid after this call.
    void *pv = realloc(*ptr, bytes);
    if (!pv)
        crError("Couldn't realloc %d bytes!", static_cast<int>(bytes));
    *ptr = pv;
}

extern "C" void crFree(void *ptr)
{
    // free accepts null, which crNetFreeConnection relies on for fields that were never set.
    free(ptr);
}

extern "C" void crMemcpy(void *dst, const void *src, unsigned int bytes)
{
    CRASSERT(dst || 0==bytes);
    CRASSERT(src || 0==bytes);
    // Null pointers are allowed with zero bytes, but memcpy must not be given them even then.
    if (bytes)
        memcpy(dst, src, bytes);
}

extern "C" void crMemset(void *ptr, int value, unsigned int bytes)
{
    CRASSERT(ptr);
    memset(ptr, value, bytes);
}

extern "C" void crMemZero(void *ptr, unsigned int bytes)
{
    CRASSERT(ptr);
    memset(ptr, 0, bytes);
}

extern "C" int crMemcmp(const void *p1, const void *p2, unsigned int bytes)
{
    CRASSERT(p1);
    CRASSERT(p2);
    return memcmp(p1, p2, bytes);
}
