// The Park-Miller minimal standard generator with a bit reservoir for wide ranges.
//
// Its state is read and written with relaxed atomic operations: the default generator is
// shared by all threads without a lock, and concurrent callers may then receive equal values.
#include <rt/err.h>
#include <rt/format.h>
#include <rt/mem.h>
#include <rt/strtonum.h>

#include "rand-internal.h"

#include <atomic>
#include <cstring>

namespace {

// Produces pseudo-random numbers from a multiplicative step modulo 2^31 - 1. getU32 chooses by the
// width of the range how to use a step, and takes extra high bits from the reservoir where one
// step is too narrow; byte and 64-bit requests are composed from its draws. The state is the last
// step's result plus the reservoir and its bit count, which can be seeded, saved as text and
// restored. Each field is atomic by itself, but the three are not updated as a unit.
std::atomic_ref<uint32_t> field(uint32_t &rField) noexcept
{
    return std::atomic_ref<uint32_t>(rField);
}

uint32_t load(uint32_t &rField) noexcept
{
    return field(rField).load(std::memory_order_relaxed);
}

void store(uint32_t &rField, uint32_t uValue) noexcept
{
    field(rField).store(uValue, std::memory_order_relaxed);
}

uint32_t step(RTRANDINT *pThis) noexcept
{
    uint32_t uCtx = load(pThis->u.ParkMiller.u32Ctx);
    // Zero would multiply to zero for ever, so a fixed start value replaces it.
    if (uCtx == 0)
        uCtx = 20080806;
    // The product needs 64 bits before the reduction. A state of 1 steps to 16807, and that to
    // 282475249.
    uCtx = static_cast<uint32_t>(static_cast<uint64_t>(uCtx) * 16807 % UINT32_C(0x7FFFFFFF));
    store(pThis->u.ParkMiller.u32Ctx, uCtx);
    return uCtx;
}

/** Takes cBits from the reservoir, refilling it first when it has fewer. */
uint32_t reservoirBits(RTRANDINT *pThis, uint32_t cBits) noexcept
{
    uint32_t uBits = load(pThis->u.ParkMiller.u32Bits);
    uint32_t cLeft = load(pThis->u.ParkMiller.cBits);
    // Leftover bits are dropped on a refill, not combined with the new ones. A refill counts as 30
    // bits, enough for five requests of 6.
    if (cLeft < cBits)
    {
        uBits = step(pThis);
        cLeft = 30;
    }
    store(pThis->u.ParkMiller.u32Bits, uBits >> cBits);
    store(pThis->u.ParkMiller.cBits, cLeft - cBits);
    return uBits & ((UINT32_C(1) << cBits) - 1);
}

uint32_t getU32(RTRANDINT *pThis, uint32_t u32First, uint32_t u32Last)
{
    uint32_t const uSpan = u32Last - u32First;
    if (uSpan == UINT32_MAX)
    {
        // Drawn in its own statement because reservoirBits may step the generator too, and the
        // order of the steps determines the sequence.
        uint32_t const x = step(pThis);
        return u32First + ((x >> 1) | (reservoirBits(pThis, 2) << 30));
    }
    if (uSpan == UINT32_C(0x7FFFFFFE))
        return u32First + step(pThis);
    // The low bit is dropped and the other 30 are reduced: with a span of 9, a step of 16807 gives
    // 8403 % 10 = 3.
    if (uSpan < UINT32_C(0x07FFFFFF))
        return u32First + (step(pThis) >> 1) % (uSpan + 1);
    uint32_t const x = step(pThis);
    // 30 bits and 6 more make a 36-bit value. Without the cast the shift would lose the upper four
    // of the six.
    uint64_t const uValue = (x >> 1) | (static_cast<uint64_t>(reservoirBits(pThis, 6)) << 30);
    return u32First + static_cast<uint32_t>(uValue % (static_cast<uint64_t>(uSpan) + 1));
}

// Only the low 32 bits of the seed count. Emptying the reservoir makes equal seeds give equal
// sequences, whatever was drawn before.
int seed(RTRANDINT *pThis, uint64_t u64Seed)
{
    store(pThis->u.ParkMiller.u32Ctx, static_cast<uint32_t>(u64Seed));
    store(pThis->u.ParkMiller.u32Bits, 0);
    store(pThis->u.ParkMiller.cBits, 0);
    return VINF_SUCCESS;
}

// "PM:" takes 3, two fields of eight digits and a comma 18, the count with its semicolon 3, and
// the terminator 1.
constexpr size_t kStateSize = 25;

int saveState(RTRANDINT *pThis, char *pszState, size_t *pcbState)
{
    // A short buffer gets the needed size back in *pcbState; on success the value is left alone.
    if (*pcbState < kStateSize)
    {
        *pcbState = kStateSize;
        return VERR_BUFFER_OVERFLOW;
    }
    RTStrPrintf(pszState, *pcbState, "PM:%08RX32,%08RX32,%02x;", load(pThis->u.ParkMiller.u32Ctx),
                load(pThis->u.ParkMiller.u32Bits), load(pThis->u.ParkMiller.cBits));
    return VINF_SUCCESS;
}

/** Reads the hexadecimal field at off, which must end at offEnd with chEnd. */
bool parseField(const char *pszState, size_t off, size_t offEnd, char chEnd, uint32_t &uValue)
{
    char *pszNext = nullptr;
    int const rc = RTStrToUInt32Ex(pszState + off, &pszNext, 16, &uValue);
    // The trailing-characters warning is the expected result, as a delimiter follows each field;
    // the end position enforces the field's width.
    return rc == VWRN_TRAILING_CHARS && pszNext == pszState + offEnd && *pszNext == chEnd;
}

int restoreState(RTRANDINT *pThis, const char *pszState)
{
    if (std::strncmp(pszState, "PM:", 3) != 0)
        return VERR_PARSE_ERROR;
    uint32_t uCtx, uBits, cBits;
    // The checks run left to right and stop at the first failure, so a later offset is read only
    // once the delimiter before it was found.
    if (   !parseField(pszState, 3, 11, ',', uCtx)
        || !parseField(pszState, 12, 20, ',', uBits)
        || !parseField(pszState, 21, 23, ';', cBits)
        || pszState[24] != '\0')
        return VERR_PARSE_ERROR;
    // The reservoir never holds more than 30 bits; a larger count would shift past the word.
    if (cBits > 30)
        return VERR_PARSE_ERROR;
    // Stored only after every check has passed, so a rejected string leaves the generator
    // unchanged.
    store(pThis->u.ParkMiller.u32Ctx, uCtx);
    store(pThis->u.ParkMiller.u32Bits, uBits);
    store(pThis->u.ParkMiller.cBits, cBits);
    return VINF_SUCCESS;
}

} // namespace

int RTRandAdvCreateParkMiller(RTRAND *phRand) noexcept
{
    auto *pThis = static_cast<RTRANDINT *>(RTMemAllocZTag(sizeof(RTRANDINT), RTMEM_TAG_HERE));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->u32Magic = RTRAND_MAGIC;
    // This and the 64-bit function call back through pfnGetU32, so all draws advance the same
    // state.
    pThis->pfnGetBytes = rtRandAdvSynthesizeBytesFromU32;
    pThis->pfnGetU32 = getU32;
    pThis->pfnGetU64 = rtRandAdvSynthesizeU64FromU32;
    pThis->pfnSeed = seed;
    pThis->pfnSaveState = saveState;
    pThis->pfnRestoreState = restoreState;
    pThis->pfnDestroy = rtRandAdvDefaultDestroy;
    pThis->u.ParkMiller.u32Ctx = UINT32_C(0x20080806);
    pThis->u.ParkMiller.u32Bits = 0;
    pThis->u.ParkMiller.cBits = 0;
    *phRand = pThis;
    return VINF_SUCCESS;
}
