// The process-wide default generator behind the RTRand functions.
#include <rt/asm.h>
#include <rt/err.h>
#include <rt/once.h>
#include <rt/rand.h>


namespace {

// Serves the process-wide random functions from one shared generator, made on first use. Each
// function gets the handle from defaultGenerator, which runs createDefault through RTOnce, and
// passes it to its RTRandAdv counterpart. If creation fails, the handle stays nil and is passed on
// like that.
RTONCE g_RandOnce = RTONCE_INITIALIZER;
/** Never destroyed; nil when no generator could be made. */
RTRAND g_hRand = NIL_RTRAND;

int createDefault(void *, void *) noexcept
{
    RTRAND hRand;
    // The system generator is tried first; where it reports failure, Park-Miller takes its place.
    int rc = RTRandAdvCreateSystemFaster(&hRand);
    if (RT_FAILURE(rc))
        rc = RTRandAdvCreateParkMiller(&hRand);
    if (RT_SUCCESS(rc))
    {
        // Seeding comes before the handle is published, so no caller draws from the unseeded
        // state. The shift drops the counter's low eight bits.
        RTRandAdvSeed(hRand, ASMReadTSC() >> 8);
        g_hRand = hRand;
    }
    return rc;
}

RTRAND defaultGenerator() noexcept
{
    RTOnce(&g_RandOnce, createDefault, nullptr, nullptr);
    return g_hRand;
}

} // namespace

void RTRandBytes(void *pv, size_t cb) noexcept
{
    RTRandAdvBytes(defaultGenerator(), pv, cb);
}

uint32_t RTRandU32() noexcept
{
    return RTRandAdvU32(defaultGenerator());
}

uint32_t RTRandU32Ex(uint32_t u32First, uint32_t u32Last) noexcept
{
    return RTRandAdvU32Ex(defaultGenerator(), u32First, u32Last);
}

int32_t RTRandS32() noexcept
{
    return RTRandAdvS32(defaultGenerator());
}

int32_t RTRandS32Ex(int32_t i32First, int32_t i32Last) noexcept
{
    return RTRandAdvS32Ex(defaultGenerator(), i32First, i32Last);
}

uint64_t RTRandU64() noexcept
{
    return RTRandAdvU64(defaultGenerator());
}

uint64_t RTRandU64Ex(uint64_t u64First, uint64_t u64Last) noexcept
{
    return RTRandAdvU64Ex(defaultGenerator(), u64First, u64Last);
}

int64_t RTRandS64() noexcept
{
    return RTRandAdvS64(defaultGenerator());
}

int64_t RTRandS64Ex(int64_t i64First, int64_t i64Last) noexcept
{
    return RTRandAdvS64Ex(defaultGenerator(), i64First, i64Last);
}
