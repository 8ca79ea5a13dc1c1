// Processor-level helpers that must not be optimised away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

/** One plain read of the byte; faults when the memory is not readable. */
inline uint8_t ASMProbeReadByte(const void *pvByte) noexcept
{
    return *static_cast<const volatile uint8_t *>(pvByte);
}

/** The processor's spin-wait hint; called in every busy-wait loop. */
inline void ASMNopPause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

/** The processor's time-stamp counter. */
inline uint64_t ASMReadTSC() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    uint32_t uLow, uHigh;
    __asm__ __volatile__("rdtsc" : "=a"(uLow), "=d"(uHigh));
    return (static_cast<uint64_t>(uHigh) << 32) | uLow;
#else
    return static_cast<uint64_t>(__builtin_readcyclecounter());
#endif
}

/** The flags register; ASMSetFlags loads what this returned. */
inline uint64_t ASMGetFlags() noexcept
{
#if defined(__x86_64__)
    uint64_t fFlags;
    __asm__ __volatile__("pushfq\n\tpopq %0" : "=r"(fFlags));
    return fFlags;
#else
    return 0;
#endif
}

inline void ASMSetFlags(uint64_t fFlags) noexcept
{
#if defined(__x86_64__)
    __asm__ __volatile__("pushq %0\n\tpopfq" : : "r"(fFlags) : "cc", "memory");
#else
    (void)fFlags;
#endif
}

/** Atomically stores u8New and returns the byte's old value. */
inline uint8_t ASMAtomicXchgU8(volatile uint8_t *pu8, uint8_t u8New) noexcept
{
    return __atomic_exchange_n(pu8, u8New, __ATOMIC_SEQ_CST);
}

/** True when the byte held u8Old and now holds u8New. */
inline bool ASMAtomicCmpXchgU8(volatile uint8_t *pu8, uint8_t u8New, uint8_t u8Old) noexcept
{
    return __atomic_compare_exchange_n(pu8, &u8Old, u8New, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

/** Atomically clears bit iBit of a bitmap of 32-bit words. */
inline void ASMAtomicBitClear(volatile void *pvBitmap, int32_t iBit) noexcept
{
    auto *pu32 = static_cast<volatile uint32_t *>(pvBitmap) + (iBit >> 5);
    __atomic_fetch_and(pu32, ~(UINT32_C(1) << (iBit & 31)), __ATOMIC_SEQ_CST);
}

/** The first of the cb bytes that is not u8, or null when all are. */
inline void *ASMMemIsAll8(const void *pv, size_t cb, uint8_t u8) noexcept
{
    auto *pb = static_cast<const uint8_t *>(pv);
    for (size_t i = 0; i < cb; i++)
        if (pb[i] != u8)
            return const_cast<uint8_t *>(pb + i);
    return nullptr;
}

/** The count of the cb bytes up to the last one that is not zero (0 when all are zero). */
inline size_t ASMMemLengthBeforeZeroTail(const void *pv, size_t cb) noexcept
{
    static constexpr uint8_t s_abZero[4096] = {};
    auto const *pb = static_cast<const uint8_t *>(pv);
    while (cb >= sizeof(s_abZero) && !std::memcmp(pb + cb - sizeof(s_abZero), s_abZero, sizeof(s_abZero)))
        cb -= sizeof(s_abZero);
    while (cb && !pb[cb - 1])
        cb--;
    return cb;
}

/**
 * The index of the first set bit of a bitmap of cBits bits, a whole number of 32-bit words
 * (bit 0 is the lowest bit of the first word); -1 when none is set.
 */
inline int32_t ASMBitFirstSet(const volatile void *pvBitmap, uint32_t cBits) noexcept
{
    auto const *pu32 = static_cast<const volatile uint32_t *>(pvBitmap);
    for (uint32_t iWord = 0; iWord < cBits / 32; iWord++)
        if (uint32_t const u32 = pu32[iWord])
            return int32_t(iWord * 32 + uint32_t(__builtin_ctz(u32)));
    return -1;
}

/** The index of the first clear bit, as ASMBitFirstSet; -1 when all are set. */
inline int32_t ASMBitFirstClear(const volatile void *pvBitmap, uint32_t cBits) noexcept
{
    auto const *pu32 = static_cast<const volatile uint32_t *>(pvBitmap);
    for (uint32_t iWord = 0; iWord < cBits / 32; iWord++)
        if (uint32_t const u32 = ~pu32[iWord])
            return int32_t(iWord * 32 + uint32_t(__builtin_ctz(u32)));
    return -1;
}
