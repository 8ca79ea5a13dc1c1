// Guest RAM of one VM: an anonymous mapping (pages the guest never wrote cost nothing) with a
// bitmap of pages ever written and one of pages written since the last live pass.
#pragma once

#include <vmm/pgm.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

inline constexpr size_t PGM_PAGE_SIZE = 4096;

struct PgmRam
{
    PVM pVM = nullptr;
    uint8_t *pbRam = nullptr;
    uint64_t cbRam = 0;
    size_t cPages = 0;
    std::vector<std::atomic<uint64_t>> touched;   ///< one bit per page ever written
    std::vector<std::atomic<uint64_t>> dirty;     ///< one bit per page written since its last save
    /** Page copies and writes of the same page exclude each other; the 64 pages of a bitmap word share a lock. */
    std::array<std::mutex, 64> stripes;
    uint64_t nsPerPage = 0;                        ///< measured by the last live pass
    ~PgmRam();
};

/** Maps "RamSize" bytes and registers the RAM's saved-state unit. */
int pgmR3Init(PVM pVM);
