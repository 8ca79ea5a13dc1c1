// Generator objects: the handle test and the typed front ends.
#include <rt/err.h>
#include <rt/rand.h>

#include "rand-internal.h"

#include <atomic>

namespace {

// Checks generator handles and dispatches to the function pointers in their records. Functions
// with a status answer a bad handle with VERR_INVALID_HANDLE, those that return a number with the
// largest value of their type, which a valid draw can also produce, and RTRandAdvBytes leaves the
// buffer untouched. The signed variants are built on the unsigned draws by offset arithmetic, so a
// generator kind supplies only unsigned ones.
bool isValid(RTRAND hRand) noexcept
{
    // The pointer test must come first, since reading the magic dereferences the handle.
    return RT_VALID_PTR(hRand) && std::atomic_ref<uint32_t>(hRand->u32Magic).load(std::memory_order_relaxed) == RTRAND_MAGIC;
}

} // namespace

int RTRandAdvCreateSystemFaster(RTRAND *) noexcept
{
    return VERR_NOT_SUPPORTED;
}

// Nil counts as already destroyed and succeeds; any other handle that fails the test is an error.
int RTRandAdvDestroy(RTRAND hRand) noexcept
{
    if (hRand == NIL_RTRAND)
        return VINF_SUCCESS;
    return isValid(hRand) ? hRand->pfnDestroy(hRand) : VERR_INVALID_HANDLE;
}

int RTRandAdvSeed(RTRAND hRand, uint64_t u64Seed) noexcept
{
    return isValid(hRand) ? hRand->pfnSeed(hRand, u64Seed) : VERR_INVALID_HANDLE;
}

int RTRandAdvSaveState(RTRAND hRand, char *pszState, size_t *pcbState) noexcept
{
    return isValid(hRand) ? hRand->pfnSaveState(hRand, pszState, pcbState) : VERR_INVALID_HANDLE;
}

int RTRandAdvRestoreState(RTRAND hRand, const char *pszState) noexcept
{
    return isValid(hRand) ? hRand->pfnRestoreState(hRand, pszState) : VERR_INVALID_HANDLE;
}

void RTRandAdvBytes(RTRAND hRand, void *pv, size_t cb) noexcept
{
    if (isValid(hRand))
        hRand->pfnGetBytes(hRand, static_cast<uint8_t *>(pv), cb);
}

uint32_t RTRandAdvU32Ex(RTRAND hRand, uint32_t u32First, uint32_t u32Last) noexcept
{
    return isValid(hRand) ? hRand->pfnGetU32(hRand, u32First, u32Last) : UINT32_MAX;
}

uint32_t RTRandAdvU32(RTRAND hRand) noexcept
{
    return RTRandAdvU32Ex(hRand, 0, UINT32_MAX);
}

int32_t RTRandAdvS32Ex(RTRAND hRand, int32_t i32First, int32_t i32Last) noexcept
{
    if (!isValid(hRand))
        return INT32_MAX;
    // Subtracting as unsigned avoids signed overflow for wide ranges: -5 to 10 gives 15, and
    // INT32_MIN to INT32_MAX gives UINT32_MAX.
    uint32_t const uSpan = static_cast<uint32_t>(i32Last) - static_cast<uint32_t>(i32First);
    // The sum wraps back into the signed range: from -5, a draw of 7 gives 0xFFFFFFFB + 7 = 2.
    return static_cast<int32_t>(static_cast<uint32_t>(i32First) + hRand->pfnGetU32(hRand, 0, uSpan));
}

int32_t RTRandAdvS32(RTRAND hRand) noexcept
{
    if (!isValid(hRand))
        return INT32_MAX;
    // Adding a constant modulo 2^32 maps each draw to a different result, so the full range stays
    // covered: 0 becomes INT32_MAX and 1 becomes INT32_MIN.
    return static_cast<int32_t>(hRand->pfnGetU32(hRand, 0, UINT32_MAX) + UINT32_C(0x7FFFFFFF));
}

uint64_t RTRandAdvU64Ex(RTRAND hRand, uint64_t u64First, uint64_t u64Last) noexcept
{
    return isValid(hRand) ? hRand->pfnGetU64(hRand, u64First, u64Last) : UINT64_MAX;
}

uint64_t RTRandAdvU64(RTRAND hRand) noexcept
{
    return RTRandAdvU64Ex(hRand, 0, UINT64_MAX);
}

int64_t RTRandAdvS64Ex(RTRAND hRand, int64_t i64First, int64_t i64Last) noexcept
{
    if (!isValid(hRand))
        return INT64_MAX;
    // Unsigned for the same reason as in the 32-bit variant: the distance between two int64_t
    // values can exceed INT64_MAX.
    uint64_t const uSpan = static_cast<uint64_t>(i64Last) - static_cast<uint64_t>(i64First);
    return static_cast<int64_t>(static_cast<uint64_t>(i64First) + hRand->pfnGetU64(hRand, 0, uSpan));
}

int64_t RTRandAdvS64(RTRAND hRand) noexcept
{
    if (!isValid(hRand))
        return INT64_MAX;
    return static_cast<int64_t>(hRand->pfnGetU64(hRand, 0, UINT64_MAX) + UINT64_C(0x7FFFFFFFFFFFFFFF));
}
