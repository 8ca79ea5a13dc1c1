// Crossroads semaphores.
#include <rt/asm.h>
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/semevent.h>
#include <rt/semxroads.h>

#include <atomic>
#include <new>

namespace {

constexpr uint32_t kSemXRoadsMagic = UINT32_C(0x19350917);
constexpr uint32_t kSemXRoadsMagicDead = UINT32_C(0x20011110);

constexpr uint64_t kCountMask = 0x7FFF;
constexpr uint64_t kDirMask = UINT64_C(0x80000000);

/** Where one direction keeps its counts in the packed state. */
struct Direction
{
    unsigned iCountShift;       ///< threads in or queued
    unsigned iWaitShift;        ///< threads asleep on the direction's event
    unsigned iOtherCountShift;
    uint64_t uDirValue;         ///< the direction bit when this direction is on
};

constexpr Direction kNorthSouth = { 0, 32, 16, 0 };
constexpr Direction kEastWest = { 16, 48, 0, kDirMask };

uint64_t fieldOf(uint64_t u64State, unsigned iShift) noexcept
{
    return (u64State >> iShift) & kCountMask;
}

uint64_t withField(uint64_t u64State, unsigned iShift, uint64_t uValue) noexcept
{
    return (u64State & ~(kCountMask << iShift)) | ((uValue & kCountMask) << iShift);
}

} // namespace

struct RTSEMXROADSINTERNAL
{
    uint32_t u32Magic;
    uint64_t u64State;
    struct
    {
        RTSEMEVENTMULTI hEvent;
        bool fNeedReset;
    } aDirs[2];                 ///< 0 north-south, 1 east-west
};

namespace {

bool isLive(RTSEMXROADSINTERNAL *pThis) noexcept
{
    return RT_VALID_PTR(pThis) && std::atomic_ref<uint32_t>(pThis->u32Magic).load(std::memory_order_relaxed) == kSemXRoadsMagic;
}

bool isAlive(RTSEMXROADSINTERNAL *pThis) noexcept
{
    return std::atomic_ref<uint32_t>(pThis->u32Magic).load(std::memory_order_relaxed) == kSemXRoadsMagic;
}

int enter(RTSEMXROADSINTERNAL *pThis, const Direction &Dir, unsigned iDir) noexcept
{
    if (pThis == nullptr)
        return VINF_SUCCESS;
    if (!isLive(pThis))
        return VERR_INVALID_HANDLE;

    std::atomic_ref<uint64_t> State(pThis->u64State);
    for (;;)
    {
        uint64_t u64Old = State.load();
        uint64_t u64New;
        bool fSleep = false;
        if ((u64Old & kDirMask) == Dir.uDirValue)
            u64New = withField(u64Old, Dir.iCountShift, fieldOf(u64Old, Dir.iCountShift) + 1);
        else if (fieldOf(u64Old, Dir.iCountShift) == 0 && fieldOf(u64Old, Dir.iOtherCountShift) == 0)
        {
            u64New = withField(u64Old, Dir.iCountShift, 1);
            u64New = (u64New & ~kDirMask) | Dir.uDirValue;
        }
        else
        {
            u64New = withField(u64Old, Dir.iCountShift, fieldOf(u64Old, Dir.iCountShift) + 1);
            u64New = withField(u64New, Dir.iWaitShift, fieldOf(u64Old, Dir.iWaitShift) + 1);
            fSleep = true;
        }
        if (State.compare_exchange_strong(u64Old, u64New))
        {
            if (!fSleep)
                return VINF_SUCCESS;
            break;
        }
        ASMNopPause();
        if (!isAlive(pThis))
            return VERR_SEM_DESTROYED;
    }

    // Counted in; sleep until the direction turns to ours.
    RTSEMEVENTMULTI const hEvent = pThis->aDirs[iDir].hEvent;
    for (;;)
    {
        int const rc = RTSemEventMultiWait(hEvent, RT_INDEFINITE_WAIT);
        if (RT_FAILURE(rc))
            return rc;
        if (!isAlive(pThis))
            return VERR_SEM_DESTROYED;
        if ((State.load() & kDirMask) == Dir.uDirValue)
            break;
    }
    uint64_t u64Old = State.load();
    uint64_t u64New;
    do
    {
        u64New = withField(u64Old, Dir.iWaitShift, fieldOf(u64Old, Dir.iWaitShift) - 1);
        if (!isAlive(pThis))
            return VERR_SEM_DESTROYED;
    } while (!State.compare_exchange_weak(u64Old, u64New));
    if (   fieldOf(u64New, Dir.iWaitShift) == 0
        && std::atomic_ref<bool>(pThis->aDirs[iDir].fNeedReset).exchange(false))
        return RTSemEventMultiReset(hEvent);
    return VINF_SUCCESS;
}

int leave(RTSEMXROADSINTERNAL *pThis, const Direction &Dir, unsigned iOtherDir) noexcept
{
    if (pThis == nullptr)
        return VINF_SUCCESS;
    if (!isLive(pThis))
        return VERR_INVALID_HANDLE;

    std::atomic_ref<uint64_t> State(pThis->u64State);
    for (;;)
    {
        uint64_t u64Old = State.load();
        if (fieldOf(u64Old, Dir.iCountShift) == 1 && fieldOf(u64Old, Dir.iOtherCountShift) != 0)
        {
            // The last one out turns the direction over to the threads that queued.
            uint64_t const u64New = (withField(u64Old, Dir.iCountShift, 0) & ~kDirMask) | (kDirMask ^ Dir.uDirValue);
            if (State.compare_exchange_strong(u64Old, u64New))
            {
                std::atomic_ref<bool>(pThis->aDirs[iOtherDir].fNeedReset).store(true);
                return RTSemEventMultiSignal(pThis->aDirs[iOtherDir].hEvent);
            }
        }
        else
        {
            uint64_t const u64New = withField(u64Old, Dir.iCountShift, fieldOf(u64Old, Dir.iCountShift) - 1);
            if (State.compare_exchange_strong(u64Old, u64New))
                return VINF_SUCCESS;
        }
        ASMNopPause();
        if (!isAlive(pThis))
            return VERR_SEM_DESTROYED;
    }
}

} // namespace

int RTSemXRoadsCreate(RTSEMXROADS *phXRoads) noexcept
{
    void *pv = RTMemAllocTag(sizeof(RTSEMXROADSINTERNAL), RTMEM_TAG_HERE);
    if (!pv)
        return VERR_NO_MEMORY;
    auto *pThis = new (pv) RTSEMXROADSINTERNAL{};
    int rc = RTSemEventMultiCreate(&pThis->aDirs[0].hEvent);
    if (RT_SUCCESS(rc))
    {
        rc = RTSemEventMultiCreate(&pThis->aDirs[1].hEvent);
        if (RT_SUCCESS(rc))
        {
            std::atomic_ref<uint32_t>(pThis->u32Magic).store(kSemXRoadsMagic, std::memory_order_release);
            *phXRoads = pThis;
            return VINF_SUCCESS;
        }
        RTSemEventMultiDestroy(pThis->aDirs[0].hEvent);
    }
    RTMemFree(pThis);
    return rc;
}

int RTSemXRoadsDestroy(RTSEMXROADS hXRoads) noexcept
{
    if (hXRoads == NIL_RTSEMXROADS)
        return VINF_SUCCESS;
    if (!RT_VALID_PTR(hXRoads))
        return VERR_INVALID_HANDLE;
    uint32_t uExpected = kSemXRoadsMagic;
    if (!std::atomic_ref<uint32_t>(hXRoads->u32Magic).compare_exchange_strong(uExpected, kSemXRoadsMagicDead))
        return VERR_INVALID_HANDLE;
    for (auto &Dir : hXRoads->aDirs)
        RTSemEventMultiDestroy(std::atomic_ref<RTSEMEVENTMULTI>(Dir.hEvent).exchange(NIL_RTSEMEVENTMULTI));
    RTMemFree(hXRoads);
    return VINF_SUCCESS;
}

int RTSemXRoadsNSEnter(RTSEMXROADS hXRoads) noexcept
{
    return enter(hXRoads, kNorthSouth, 0);
}

int RTSemXRoadsNSLeave(RTSEMXROADS hXRoads) noexcept
{
    return leave(hXRoads, kNorthSouth, 1);
}

int RTSemXRoadsEWEnter(RTSEMXROADS hXRoads) noexcept
{
    return enter(hXRoads, kEastWest, 1);
}

int RTSemXRoadsEWLeave(RTSEMXROADS hXRoads) noexcept
{
    return leave(hXRoads, kEastWest, 0);
}
