// Guest RAM and its saved-state unit "pgm". Every pass writes the RAM size and then batches of
// pages (a count, the page numbers, the page contents) ended by a count of 0. A live save sends
// every written page in its first pass and the pages written since in later passes; the final
// pass (or a save of a stopped VM) sends what is left.
//
// Linux notes:
// - The RAM is one private anonymous mapping reserved without swap accounting, so guest RAM
//   the guest never writes takes no memory; loading drops it with MADV_DONTNEED (zero again).
#include "pgm-internal.h"
#include "ssm-vm-internal.h"
#include "vm-internal.h"

#include <rt/err.h>
#include <rt/time.h>

#include <sys/mman.h>

#include <bit>
#include <cstring>

namespace {

constexpr uint32_t kUnitVersion = 1;
constexpr uint32_t kBatchPages = 64;

PgmRam *ramOf(PVM pVM)
{
    return vmIsValid(pVM) ? pVM->pRam.get() : nullptr;
}

/** The lock of a page: the 64 pages of a bitmap word share one, so a save takes it once for them. */
std::mutex &stripeOf(PgmRam *pRam, size_t iPage)
{
    return pRam->stripes[iPage / 64 % pRam->stripes.size()];
}

bool rangeValid(PgmRam *pRam, RTGCPHYS GCPhys, size_t cb)
{
    return pRam && GCPhys <= pRam->cbRam && cb <= pRam->cbRam - GCPhys;
}

/** Copies between guest RAM and a buffer page by page, each under its stripe lock. */
template <typename Fn>
void forEachPagePart(PgmRam *pRam, RTGCPHYS GCPhys, size_t cb, Fn fn)
{
    size_t off = 0;
    while (off < cb)
    {
        size_t iPage = static_cast<size_t>((GCPhys + off) / PGM_PAGE_SIZE);
        size_t offInPage = static_cast<size_t>((GCPhys + off) % PGM_PAGE_SIZE);
        size_t cbPart = std::min(cb - off, PGM_PAGE_SIZE - offInPage);
        {
            std::lock_guard<std::mutex> guard(stripeOf(pRam, iPage));
            fn(iPage, pRam->pbRam + GCPhys + off, off, cbPart);
        }
        off += cbPart;
    }
}

void setBit(std::vector<std::atomic<uint64_t>> &bitmap, size_t iPage)
{
    bitmap[iPage / 64].fetch_or(UINT64_C(1) << (iPage % 64), std::memory_order_release);
}

/**
 * Writes the touched (or the dirty) pages, a batch for each bitmap word: the count, the page
 * numbers, the pages. The pages go straight from guest RAM under the word's lock, which the save
 * takes once for them; their puts never wait for the save's threads or the stream (guest writes
 * wait for the lock), the count's put of the next batch does. The dirty bits are cleared first,
 * so a write racing the copy marks its page again.
 */
int savePages(PSSMHANDLE pSSM, PgmRam *pRam, bool fAllTouched, size_t *pcSent)
{
    static_assert(kBatchPages == 64, "a batch is the pages of one bitmap word");
    int rc = SSMR3PutU64(pSSM, pRam->cbRam);
    size_t cSent = 0;
    for (size_t iWord = 0; iWord < pRam->dirty.size() && RT_SUCCESS(rc); iWord++)
    {
        uint64_t fBits = pRam->dirty[iWord].exchange(0, std::memory_order_acq_rel);
        if (fAllTouched)
            fBits = pRam->touched[iWord].load(std::memory_order_acquire);
        if (!fBits)
            continue;
        uint64_t aiPages[kBatchPages];
        uint32_t cPages = 0;
        for (; fBits; fBits &= fBits - 1)
            aiPages[cPages++] = iWord * 64 + static_cast<size_t>(std::countr_zero(fBits));
        rc = SSMR3PutU32(pSSM, cPages);
        if (RT_SUCCESS(rc))
            rc = SSMR3PutMem(pSSM, aiPages, cPages * sizeof(uint64_t));
        std::lock_guard<std::mutex> guard(stripeOf(pRam, iWord * 64));
        for (uint32_t i = 0; i < cPages && RT_SUCCESS(rc);)
        {
            // Neighbouring pages in one put.
            uint32_t j = i + 1;
            while (j < cPages && aiPages[j] == aiPages[j - 1] + 1)
                j++;
            rc = SSMR3PutMemNoWait(pSSM, pRam->pbRam + aiPages[i] * PGM_PAGE_SIZE, (j - i) * PGM_PAGE_SIZE);
            i = j;
        }
        cSent += cPages;
    }
    if (RT_SUCCESS(rc))
        rc = SSMR3PutU32(pSSM, 0);
    if (pcSent)
        *pcSent = cSent;
    return rc;
}

/** What the running save allows for its final pass (set before its first live pass). */
uint64_t nsAllowed(PgmRam *pRam)
{
    return static_cast<uint64_t>(pRam->pVM->pSsm->cMsMaxDowntime) * 1000000;
}

size_t countDirty(PgmRam *pRam)
{
    size_t c = 0;
    for (auto &word : pRam->dirty)
        c += static_cast<size_t>(std::popcount(word.load(std::memory_order_relaxed)));
    return c;
}

int ramLiveExec(PSSMHANDLE pSSM, void *pvUser, uint32_t uPass)
{
    auto pRam = static_cast<PgmRam *>(pvUser);
    uint64_t nsStart = RTTimeNanoTS();
    size_t cSent = 0;
    int rc = savePages(pSSM, pRam, uPass == 0, &cSent);
    if (cSent)
        pRam->nsPerPage = (RTTimeNanoTS() - nsStart) / cSent;
    return rc;
}

/** Done when what is still dirty would go out within the allowed downtime. */
int ramLiveVote(PSSMHANDLE, void *pvUser, uint32_t)
{
    auto pRam = static_cast<PgmRam *>(pvUser);
    size_t cDirty = countDirty(pRam);
    uint64_t nsLeft = static_cast<uint64_t>(cDirty) * pRam->nsPerPage;
    return nsLeft <= nsAllowed(pRam) ? VINF_SUCCESS : VINF_SSM_VOTE_FOR_ANOTHER_PASS;
}

void ramSaveExec(PSSMHANDLE pSSM, void *pvUser)
{
    auto pRam = static_cast<PgmRam *>(pvUser);
    // After live passes only the pages written since are left; otherwise everything goes.
    savePages(pSSM, pRam, !pRam->pVM->pSsm->fLive, nullptr);
}

int ramLoadPrep(PSSMHANDLE, void *pvUser)
{
    auto pRam = static_cast<PgmRam *>(pvUser);
    if (pRam->cbRam)
        madvise(pRam->pbRam, pRam->cbRam, MADV_DONTNEED);
    for (size_t i = 0; i < pRam->touched.size(); i++)
    {
        pRam->touched[i].store(0);
        pRam->dirty[i].store(0);
    }
    return VINF_SUCCESS;
}

/**
 * Backs the pages about to be loaded with memory in runs of neighbours: one call per run
 * instead of a page fault per page, which costs about as much as decompressing the page.
 */
void populateRuns(PgmRam *pRam, const std::vector<uint64_t> &aiPages)
{
    for (size_t i = 0; i < aiPages.size();)
    {
        size_t j = i + 1;
        while (j < aiPages.size() && aiPages[j] == aiPages[j - 1] + 1)
            j++;
        // Only a hint: a kernel without it faults the pages in one by one as before.
        madvise(pRam->pbRam + aiPages[i] * PGM_PAGE_SIZE, (j - i) * PGM_PAGE_SIZE, MADV_POPULATE_WRITE);
        i = j;
    }
}

int ramLoadExec(PSSMHANDLE pSSM, void *pvUser, uint32_t uVersion, uint32_t)
{
    auto pRam = static_cast<PgmRam *>(pvUser);
    if (uVersion != kUnitVersion)
        return VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION;
    uint64_t cbRam = 0;
    int rc = SSMR3GetU64(pSSM, &cbRam);
    if (RT_FAILURE(rc))
        return rc;
    if (cbRam != pRam->cbRam)
        return SSMR3SetCfgError(pSSM, __FILE__, __LINE__, __func__,
                                "The saved RAM size (%llu bytes) differs from the configured one (%llu bytes)",
                                (unsigned long long)cbRam, (unsigned long long)pRam->cbRam);
    std::vector<uint64_t> aiPages;
    for (;;)
    {
        uint32_t cPages = 0;
        rc = SSMR3GetU32(pSSM, &cPages);
        if (RT_FAILURE(rc) || cPages == 0)
            return rc;
        if (cPages > kBatchPages)
            return VERR_SSM_DATA_UNIT_FORMAT_CHANGED;
        aiPages.resize(cPages);
        rc = SSMR3GetMem(pSSM, aiPages.data(), cPages * sizeof(uint64_t));
        if (RT_FAILURE(rc))
            return rc;
        for (uint32_t i = 0; i < cPages; i++)
            if (aiPages[i] >= pRam->cPages)
                return VERR_SSM_DATA_UNIT_FORMAT_CHANGED;
        populateRuns(pRam, aiPages);
        for (uint32_t i = 0; i < cPages && RT_SUCCESS(rc); i++)
        {
            std::lock_guard<std::mutex> guard(stripeOf(pRam, aiPages[i]));
            rc = SSMR3GetMem(pSSM, pRam->pbRam + aiPages[i] * PGM_PAGE_SIZE, PGM_PAGE_SIZE);
            setBit(pRam->touched, aiPages[i]);
        }
        if (RT_FAILURE(rc))
            return rc;
    }
}

} // namespace

PgmRam::~PgmRam()
{
    if (pbRam)
        munmap(pbRam, cbRam);
}

int pgmR3Init(PVM pVM)
{
    auto ram = std::make_unique<PgmRam>();
    ram->pVM = pVM;
    uint64_t cbRam = 0;
    CFGMR3QueryInteger(CFGMR3GetRoot(pVM), "RamSize", &cbRam);
    cbRam &= ~static_cast<uint64_t>(PGM_PAGE_SIZE - 1);
    if (cbRam)
    {
        void *pv = mmap(nullptr, cbRam, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (pv == MAP_FAILED)
            return VMSetError(pVM, VERR_NO_MEMORY, __FILE__, __LINE__, __func__,
                              "Could not reserve %llu bytes of guest RAM", (unsigned long long)cbRam);
        ram->pbRam = static_cast<uint8_t *>(pv);
        ram->cbRam = cbRam;
        ram->cPages = static_cast<size_t>(cbRam / PGM_PAGE_SIZE);
        ram->touched = std::vector<std::atomic<uint64_t>>((ram->cPages + 63) / 64);
        ram->dirty = std::vector<std::atomic<uint64_t>>((ram->cPages + 63) / 64);
    }
    PgmRam *pRam = ram.get();
    pVM->pRam = std::move(ram);
    if (!cbRam)
        return VINF_SUCCESS;
    return SSMR3RegisterExternal(pVM, "pgm", 0, kUnitVersion, 0, nullptr, ramLiveExec, ramLiveVote, nullptr,
                                 ramSaveExec, nullptr, ramLoadPrep, ramLoadExec, nullptr, pRam);
}

int PGMPhysRead(PVM pVM, RTGCPHYS GCPhys, void *pvBuf, size_t cbRead)
{
    PgmRam *pRam = ramOf(pVM);
    if (!rangeValid(pRam, GCPhys, cbRead))
        return VERR_PGM_INVALID_GC_PHYSICAL_ADDRESS;
    auto pb = static_cast<uint8_t *>(pvBuf);
    forEachPagePart(pRam, GCPhys, cbRead, [pb](size_t, uint8_t *pbRam, size_t off, size_t cb) {
        std::memcpy(pb + off, pbRam, cb);
    });
    return VINF_SUCCESS;
}

int PGMPhysWrite(PVM pVM, RTGCPHYS GCPhys, const void *pvBuf, size_t cbWrite)
{
    PgmRam *pRam = ramOf(pVM);
    if (!rangeValid(pRam, GCPhys, cbWrite))
        return VERR_PGM_INVALID_GC_PHYSICAL_ADDRESS;
    auto pb = static_cast<const uint8_t *>(pvBuf);
    forEachPagePart(pRam, GCPhys, cbWrite, [pRam, pb](size_t iPage, uint8_t *pbRam, size_t off, size_t cb) {
        std::memcpy(pbRam, pb + off, cb);
        setBit(pRam->touched, iPage);
        setBit(pRam->dirty, iPage);
    });
    return VINF_SUCCESS;
}

uint64_t PGMR3PhysGetRamSize(PVM pVM)
{
    PgmRam *pRam = ramOf(pVM);
    return pRam ? pRam->cbRam : 0;
}
