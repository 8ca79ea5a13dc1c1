// What the statistics and ballooning sub-services share: the statistics record sent to the
// host, the guest's figures as the system gives them, and the balloon's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** The statistics report's body (after the request header), one per processor. */
struct QuilGuestStatistics
{
    uint32_t u32CpuId;
    uint32_t u32StatCaps;
    uint32_t u32CpuLoad_Idle;
    uint32_t u32CpuLoad_Kernel;
    uint32_t u32CpuLoad_User;
    uint32_t u32Threads;
    uint32_t u32Processes;
    uint32_t u32Handles;
    uint32_t u32MemoryLoad;
    uint32_t u32PageSize;
    uint32_t u32PhysMemTotal;
    uint32_t u32PhysMemAvail;
    uint32_t u32PhysMemBalloon;
    uint32_t u32MemCommitTotal;
    uint32_t u32MemKernelTotal;
    uint32_t u32MemKernelPaged;
    uint32_t u32MemKernelNonPaged;
    uint32_t u32MemSystemCache;
    uint32_t u32PageFileSize;
};
static_assert(sizeof(QuilGuestStatistics) == 76);

/** The guest's figures: processor times in 100 ns units, memory in bytes. */
struct QuilServiceSystemFigures
{
    /** Per processor: idle, kernel (idle included) and user time. */
    struct Cpu
    {
        uint64_t u64Idle;
        uint64_t u64Kernel;
        uint64_t u64User;
    };
    std::vector<Cpu> aCpus;
    uint64_t cbPhysTotal = 0;
    uint64_t cbPhysAvail = 0;
    uint64_t cbPageFileTotal = 0;   ///< physical memory plus swap
    uint32_t cbPage = 4096;
    /** The performance figures (fPerf): counts, and memory in bytes. */
    bool fPerf = false;
    uint32_t cThreads = 0;
    uint32_t cProcesses = 0;
    uint32_t cHandles = 0;
    uint64_t cbCommitted = 0;
    uint64_t cbKernelPaged = 0;
    uint64_t cbKernelNonPaged = 0;
    uint64_t cbSystemCache = 0;
};

/** The figures from "/proc" ("stat", "meminfo", "loadavg", "sys/fs/file-nr", the process
 *  folders), or from the folder QUIL_GUEST_FAKE_PROC names in its place. False when the
 *  processor times or the memory figures cannot be read. */
bool QuilServiceReadSystemFigures(QuilServiceSystemFigures *pFigures);

/** The balloon's size in pages of the given size. */
uint32_t QuilServiceBalloonQueryPages(uint32_t cbPage);
