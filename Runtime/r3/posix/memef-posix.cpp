// The fenced allocator. A block's mapping is a header page (the mapping's size), the pages
// that hold the block, and the inaccessible fence page; the block is placed so that its last
// byte precedes the fence.
#include <rt/memef.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

size_t pageSize() noexcept
{
    static size_t const s_cbPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return s_cbPage;
}

struct EfHeader
{
    size_t cbMapping;
};

} // namespace

void *RTMemEfAllocNP(size_t cb, const char *) noexcept
{
    size_t const cbPage = pageSize();
    if (cb == 0)
        cb = 1;
    if (cb > SIZE_MAX - 3 * cbPage)
        return nullptr;
    size_t const cbData = (cb + cbPage - 1) & ~(cbPage - 1);
    size_t const cbMapping = cbPage + cbData + cbPage;
    void *pvMapping = mmap(nullptr, cbMapping, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pvMapping == MAP_FAILED)
        return nullptr;
    auto *pbMapping = static_cast<uint8_t *>(pvMapping);
    uint8_t *pbFence = pbMapping + cbPage + cbData;
    if (mprotect(pbFence, cbPage, PROT_NONE) != 0)
    {
        munmap(pvMapping, cbMapping);
        return nullptr;
    }
    static_cast<EfHeader *>(pvMapping)->cbMapping = cbMapping;
    return pbFence - cb;
}

void RTMemEfFree(void *pv, const char *) noexcept
{
    if (!pv)
        return;
    size_t const cbPage = pageSize();
    auto *pbMapping = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(pv) & ~(cbPage - 1)) - cbPage);
    munmap(pbMapping, reinterpret_cast<EfHeader *>(pbMapping)->cbMapping);
}
