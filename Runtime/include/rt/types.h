// Basic types, handles and the pointer-plausibility test shared by the whole runtime.
#pragma once

#include <cstddef>
#include <cstdint>

/** A UTF-16 code unit. */
using RTUTF16 = char16_t;
using PRTUTF16 = RTUTF16 *;
using PCRTUTF16 = const RTUTF16 *;

/** A Unicode code point. */
using RTUNICP = uint32_t;
using PRTUNICP = RTUNICP *;
using PCRTUNICP = const RTUNICP *;

/** Status code: 0 success, negative error, positive informational or warning. */
using RTStatusCode = int32_t;

/** "Up to the terminator" for string lengths. */
inline constexpr size_t RTSTR_MAX = ~size_t(0);

/** Millisecond timeout meaning "no limit". */
inline constexpr uint32_t RT_INDEFINITE_WAIT = UINT32_MAX;

/** Size of the pages the runtime allocates and protects. */
inline constexpr size_t RTPAGE_SIZE = 4096;

// Pointer plausibility (RT_VALID_PTR). The kernel build's include path finds its own form of
// this header before this one.
#include <rt/ctx/valid-ptr.h>

inline bool RT_VALID_PTR(const volatile void *pv) noexcept
{
    return RT_VALID_PTR(reinterpret_cast<uintptr_t>(pv));
}

/** Rounds up to a multiple of a power of two. */
template <typename T>
constexpr T RT_ALIGN_T(T uValue, T uAlign) noexcept
{
    return (uValue + (uAlign - 1)) & ~(uAlign - 1);
}

/** A 16:32 far pointer as the processor stores it: the offset, then the selector (6 bytes). */
struct __attribute__((packed)) RTFAR32
{
    uint32_t off;
    uint16_t sel;
};
static_assert(sizeof(RTFAR32) == 6);

/** A 16:64 far pointer: the 64-bit offset, then the selector (10 bytes). */
struct __attribute__((packed)) RTFAR64
{
    uint64_t off;
    uint16_t sel;
};
static_assert(sizeof(RTFAR64) == 10);

/** Memory pool handle. */
struct RTMEMPOOLINT;
using RTMEMPOOL = RTMEMPOOLINT *;
inline constexpr RTMEMPOOL NIL_RTMEMPOOL = nullptr;

/** Thread handle: the thread's record; nil is the null pointer. */
struct RTTHREADINT;
using RTTHREAD = RTTHREADINT *;
inline RTTHREAD const NIL_RTTHREAD = nullptr;

/** Native thread identifier (the kernel's thread id, zero-extended); all ones means none. */
using RTNATIVETHREAD = uint64_t;
inline constexpr RTNATIVETHREAD NIL_RTNATIVETHREAD = ~RTNATIVETHREAD(0);
