// BSTR allocation: one block holding the byte count, the characters and a terminator (a
// large one straight from the system, see large-block.h).
#include <com/bstr.h>
#include <com/large-block.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t g_cbPrefix = sizeof(uint32_t);

uint32_t *prefixOf(BSTR bstr) noexcept
{
    return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(bstr) - g_cbPrefix);
}

size_t blockSizeOf(size_t cbText) noexcept
{
    return g_cbPrefix + cbText + sizeof(OLECHAR);
}

} // namespace

BSTR SysAllocStringLen(const OLECHAR *pch, UINT cch) noexcept
{
    // The byte count must fit its 32-bit prefix together with the terminator.
    if (cch > (UINT32_MAX - g_cbPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR))
        return nullptr;
    size_t const cbText = size_t(cch) * sizeof(OLECHAR);
    auto *pbBlock = static_cast<uint8_t *>(com::blockAlloc(blockSizeOf(cbText)));
    if (!pbBlock)
        return nullptr;
    uint32_t const cbStored = static_cast<uint32_t>(cbText);
    std::memcpy(pbBlock, &cbStored, sizeof(cbStored));
    auto *pwsz = reinterpret_cast<OLECHAR *>(pbBlock + g_cbPrefix);
    if (pch)
        std::memcpy(pwsz, pch, cbText);
    else
        std::memset(pwsz, 0, cbText);
    pwsz[cch] = 0;
    return pwsz;
}

BSTR SysAllocString(const OLECHAR *psz) noexcept
{
    if (!psz)
        return nullptr;
    size_t cch = 0;
    while (psz[cch])
        cch++;
    if (cch > UINT32_MAX)
        return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(cch));
}

void SysFreeString(BSTR bstr) noexcept
{
    if (bstr)
        com::blockFree(prefixOf(bstr), blockSizeOf(SysStringByteLen(bstr)));
}

UINT SysStringByteLen(BSTR bstr) noexcept
{
    if (!bstr)
        return 0;
    uint32_t cb;
    std::memcpy(&cb, prefixOf(bstr), sizeof(cb));
    return cb;
}

UINT SysStringLen(BSTR bstr) noexcept
{
    return SysStringByteLen(bstr) / sizeof(OLECHAR);
}
