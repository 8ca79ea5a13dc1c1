// The global information page: the time base the driver keeps per processor and maps read-only
// into its clients. The layout is shared memory between the driver and readers in other modules
// and processes, so every offset below is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t SUPGIP_MAGIC = 0x19590106;
inline constexpr uint32_t SUPGIP_VERSION = 0x30000;

enum SUPGIPMODE : uint32_t
{
    SUPGIP_MODE_INVALID = 0,
    SUPGIP_MODE_SYNC_TSC = 1,
    SUPGIP_MODE_ASYNC_TSC = 2,
};

enum SUPGIPCPUSTATE : uint32_t
{
    SUPGIPCPU_STATE_INVALID = 0,
    SUPGIPCPU_STATE_OFFLINE = 2,
    SUPGIPCPU_STATE_ONLINE = 3,
};

inline constexpr unsigned SUPGIP_MAX_CPUS = 256;

/** One processor's record: the TSC and nanosecond time of its last update. */
struct SUPGlobalInfoPageCpu
{
    uint32_t transactionId;       ///< odd while an update is in progress
    uint32_t updateIntervalTsc;
    uint64_t u64NanoTS;
    uint64_t tsc;
    uint64_t cpuHz;
    uint32_t errorCount;
    uint32_t tscHistoryHead;
    uint32_t tscIntervalHistory[8];
    uint32_t previousUpdateIntervalNs;
    uint8_t abReserved[40];
    uint32_t enmState;
    uint32_t idCpu;
    uint16_t cpuSetIndex;
    uint16_t apicId;
};

struct SUPGipCpuSet
{
    uint64_t bm[4];
};

struct SUPGlobalInfoPage
{
    uint32_t u32Magic;
    uint32_t u32Version;
    uint32_t u32Mode;
    uint16_t cpuCount;
    uint16_t cPages;
    uint32_t updateHz;
    uint32_t updateIntervalNs;
    uint64_t nanoTsLastUpdateHz;
    SUPGipCpuSet onlineCpuSet;
    SUPGipCpuSet presentCpuSet;
    SUPGipCpuSet possibleCpuSet;
    uint16_t onlineCpuCount;
    uint16_t presentCpuCount;
    uint16_t possibleCpuCount;
    uint16_t u16Padding;
    uint32_t maxCpuId;
    uint8_t abReserved[116];
    uint16_t cpuIndexByApicId[256];
    uint16_t cpuIndexBySetIndex[256];
    SUPGlobalInfoPageCpu cpus[1];  ///< cpuCount records
};

/** Bytes the page and its records take for cCpus records. */
constexpr size_t SUPGipSize(unsigned cCpus) noexcept
{
    return (size_t(cCpus) + 10) * 128;
}

static_assert(sizeof(SUPGlobalInfoPageCpu) == 128);
static_assert(offsetof(SUPGlobalInfoPageCpu, transactionId) == 0);
static_assert(offsetof(SUPGlobalInfoPageCpu, updateIntervalTsc) == 4);
static_assert(offsetof(SUPGlobalInfoPageCpu, u64NanoTS) == 8);
static_assert(offsetof(SUPGlobalInfoPageCpu, tsc) == 16);
static_assert(offsetof(SUPGlobalInfoPageCpu, cpuHz) == 24);
static_assert(offsetof(SUPGlobalInfoPageCpu, errorCount) == 32);
static_assert(offsetof(SUPGlobalInfoPageCpu, tscHistoryHead) == 36);
static_assert(offsetof(SUPGlobalInfoPageCpu, tscIntervalHistory) == 40);
static_assert(offsetof(SUPGlobalInfoPageCpu, previousUpdateIntervalNs) == 72);
static_assert(offsetof(SUPGlobalInfoPageCpu, enmState) == 116);
static_assert(offsetof(SUPGlobalInfoPageCpu, idCpu) == 120);
static_assert(offsetof(SUPGlobalInfoPageCpu, cpuSetIndex) == 124);
static_assert(offsetof(SUPGlobalInfoPageCpu, apicId) == 126);

static_assert(offsetof(SUPGlobalInfoPage, u32Magic) == 0);
static_assert(offsetof(SUPGlobalInfoPage, u32Version) == 4);
static_assert(offsetof(SUPGlobalInfoPage, u32Mode) == 8);
static_assert(offsetof(SUPGlobalInfoPage, cpuCount) == 12);
static_assert(offsetof(SUPGlobalInfoPage, cPages) == 14);
static_assert(offsetof(SUPGlobalInfoPage, updateHz) == 16);
static_assert(offsetof(SUPGlobalInfoPage, updateIntervalNs) == 20);
static_assert(offsetof(SUPGlobalInfoPage, nanoTsLastUpdateHz) == 24);
static_assert(offsetof(SUPGlobalInfoPage, onlineCpuSet) == 32);
static_assert(offsetof(SUPGlobalInfoPage, presentCpuSet) == 64);
static_assert(offsetof(SUPGlobalInfoPage, possibleCpuSet) == 96);
static_assert(offsetof(SUPGlobalInfoPage, onlineCpuCount) == 128);
static_assert(offsetof(SUPGlobalInfoPage, presentCpuCount) == 130);
static_assert(offsetof(SUPGlobalInfoPage, possibleCpuCount) == 132);
static_assert(offsetof(SUPGlobalInfoPage, maxCpuId) == 136);
static_assert(offsetof(SUPGlobalInfoPage, cpuIndexByApicId) == 256);
static_assert(offsetof(SUPGlobalInfoPage, cpuIndexBySetIndex) == 768);
static_assert(offsetof(SUPGlobalInfoPage, cpus) == 1280);
