// The report instance behind RTTEST, shared by the report and the guarded-block files.
#pragma once

#include <rt/test.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

/** One guarded block: its whole mapping and the pointer handed out. */
struct RTTESTGUARDED
{
    void *pvMapping;
    size_t cbMapping;
    void *pvUser;
};

struct RTTESTINT
{
    static constexpr uint32_t kMagic = 0x19830527;
    static constexpr uint32_t kMagicDead = ~kMagic;

    std::atomic<uint32_t> u32Magic{kMagic};
    std::string strName;
    int iMaxLevel = RTTESTLVL_INFO;
    std::atomic<uint32_t> cErrors{0};
    std::atomic<uint32_t> cPassed{0};

    /** Guards the output, the sub-test state and the guarded blocks. */
    std::mutex Mtx;
    bool fAtLineStart = true;   ///< whether the last text printed ended its line
    bool fSubRunning = false;
    std::string strSub;
    uint32_t cSubErrorsAtStart = 0;
    std::vector<RTTESTGUARDED> aGuarded;
};

/** The instance a handle names (nil: the calling thread's default), or null when there is none. */
RTTESTINT *rtTestResolve(RTTEST hTest) noexcept;
/** Unmaps every guarded block of the instance; called with its lock held. */
void rtTestGuardedFreeAll(RTTESTINT *pTest) noexcept;
