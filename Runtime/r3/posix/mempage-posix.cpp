// Page-aligned memory, executable memory and page protection.
//
// Linux notes: executable blocks are not carved from the heap and then made executable,
// which would leave unrelated heap neighbours executable; each block gets pages of its own
// from mmap, preceded by a small header that records the mapping's size for RTMemExecFree.
// Protection failures come back as errno values and are converted from those.
#include <rt/err.h>
#include <rt/mem.h>

#include "checked-size.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kExecAlign = 32;

// Sits at the start of an executable mapping; the block follows at kExecAlign.
struct ExecHeader
{
    size_t cbMapping;
};
static_assert(sizeof(ExecHeader) <= kExecAlign);

int protectionFor(unsigned fProtect)
{
    if (fProtect & RTMEMPROT_EXEC)
        return PROT_READ | PROT_WRITE | PROT_EXEC;
    if (fProtect & RTMEMPROT_WRITE)
        return PROT_READ | PROT_WRITE;
    if (fProtect & RTMEMPROT_READ)
        return PROT_READ;
    return PROT_NONE;
}

} // namespace

void *RTMemExecAllocTag(size_t cb, const char *) noexcept
{
    size_t cbBlock, cbMapping;
    if (   !rt::mem::alignSize(cb, kExecAlign, &cbBlock)
        || !rt::mem::addSizes(cbBlock, kExecAlign, &cbMapping)
        || !rt::mem::alignSize(cbMapping, RTPAGE_SIZE, &cbMapping))
        return nullptr;
    // Deliberately not a heap block made executable afterwards: changing the protection of
    // the pages it touches would make its heap neighbours executable too. Each block gets a
    // mapping of its own instead (see the Linux notes above).
    void *pvMapping = mmap(nullptr, cbMapping, PROT_READ | PROT_WRITE | PROT_EXEC,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pvMapping == MAP_FAILED)
        return nullptr;
    static_cast<ExecHeader *>(pvMapping)->cbMapping = cbMapping;
    auto *pbBlock = static_cast<uint8_t *>(pvMapping) + kExecAlign;
    std::memset(pbBlock, 0xCC, cbBlock);
    return pbBlock;
}

void RTMemExecFree(void *pv) noexcept
{
    if (!pv)
        return;
    auto *pHdr = reinterpret_cast<ExecHeader *>(static_cast<uint8_t *>(pv) - kExecAlign);
    munmap(pHdr, pHdr->cbMapping);
}

namespace {

void *allocPages(size_t cb, bool fZero) noexcept
{
    size_t cbAligned;
    if (!rt::mem::alignSize(cb, RTPAGE_SIZE, &cbAligned))
        return nullptr;
    size_t const cbBlock = cbAligned ? cbAligned : RTPAGE_SIZE;
    void *pv = std::aligned_alloc(RTPAGE_SIZE, cbBlock);
    if (pv && fZero)
        std::memset(pv, 0, cbBlock);
    return pv;
}

} // namespace

void *RTMemPageAllocTag(size_t cb, const char *) noexcept
{
    return allocPages(cb, false);
}

void *RTMemPageAllocZTag(size_t cb, const char *) noexcept
{
    return allocPages(cb, true);
}

void RTMemPageFree(void *pv, size_t) noexcept
{
    std::free(pv);
}

int RTMemProtect(void *pv, size_t cb, unsigned fProtect) noexcept
{
    if (cb == 0 || (fProtect & ~(RTMEMPROT_READ | RTMEMPROT_WRITE | RTMEMPROT_EXEC)))
        return VERR_INVALID_PARAMETER;
    uintptr_t const uStart = reinterpret_cast<uintptr_t>(pv) & ~(uintptr_t(RTPAGE_SIZE) - 1);
    size_t const cbRange = reinterpret_cast<uintptr_t>(pv) + cb - uStart;
    if (mprotect(reinterpret_cast<void *>(uStart), cbRange, protectionFor(fProtect)) != 0)
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    return VINF_SUCCESS;
}
