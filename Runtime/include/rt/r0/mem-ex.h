// The kernel heap's extended allocation: alignment and context flags.
#pragma once

#include <rt/types.h>

inline constexpr uint32_t RTMEMALLOCEX_FLAGS_ZEROED = 0x1;
inline constexpr uint32_t RTMEMALLOCEX_FLAGS_EXEC = 0x2;
inline constexpr uint32_t RTMEMALLOCEX_FLAGS_ANY_CTX_ALLOC = 0x4;
inline constexpr uint32_t RTMEMALLOCEX_FLAGS_ANY_CTX_FREE = 0x8;

/** Alignment up to 8; the any-context flags are not supported by this heap. */
int RTMemAllocExTag(size_t cb, size_t cbAlignment, uint32_t fFlags, const char *pszTag, void **ppv) noexcept;
/** The size is not used. */
void RTMemFreeEx(void *pv, size_t cb) noexcept;
