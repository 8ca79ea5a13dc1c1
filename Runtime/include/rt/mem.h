// The heap with allocation tags, temporary, page and executable memory, and wiping.
//
// Every tagged function takes an allocation tag naming the allocation site; the plain forms
// pass the caller's source file. The tag is accepted and not stored.
#pragma once

#include <rt/types.h>

/**
 * The default allocation tag: the calling source file. As a default argument it names the
 * caller's file (both compilers we build with evaluate it at the call site).
 */
#define RTMEM_TAG_HERE __builtin_FILE()

void *RTMemAllocTag(size_t cb, const char *pszTag) noexcept;
void *RTMemAllocZTag(size_t cb, const char *pszTag) noexcept;
/** For a structure with a variable tail: below 16 bytes rounds to 8, from 16 on to 16. */
void *RTMemAllocVarTag(size_t cbUnaligned, const char *pszTag) noexcept;
void *RTMemAllocZVarTag(size_t cbUnaligned, const char *pszTag) noexcept;
void *RTMemReallocTag(void *pvOld, size_t cbNew, const char *pszTag) noexcept;
void RTMemFree(void *pv) noexcept;

void *RTMemTmpAllocTag(size_t cb, const char *pszTag) noexcept;
void *RTMemTmpAllocZTag(size_t cb, const char *pszTag) noexcept;
void RTMemTmpFree(void *pv) noexcept;

void *RTMemDupTag(const void *pvSrc, size_t cb, const char *pszTag) noexcept;
/** A copy of cb bytes followed by cbExtra zero bytes. */
void *RTMemDupExTag(const void *pvSrc, size_t cbSrc, size_t cbExtra, const char *pszTag) noexcept;

/** Executable memory: the size rounded up to 32 bytes, filled with 0xCC. */
void *RTMemExecAllocTag(size_t cb, const char *pszTag) noexcept;
void RTMemExecFree(void *pv) noexcept;

/** Page memory: 4096-byte aligned, the size rounded up to whole pages. */
void *RTMemPageAllocTag(size_t cb, const char *pszTag) noexcept;
void *RTMemPageAllocZTag(size_t cb, const char *pszTag) noexcept;
/** The size is not used. */
void RTMemPageFree(void *pv, size_t cb) noexcept;

inline constexpr unsigned RTMEMPROT_NONE = 0;
inline constexpr unsigned RTMEMPROT_READ = 0x1;
inline constexpr unsigned RTMEMPROT_WRITE = 0x2;
inline constexpr unsigned RTMEMPROT_EXEC = 0x4;

/** Changes the protection of the pages that [pv, pv + cb) touches. */
int RTMemProtect(void *pv, size_t cb, unsigned fProtect) noexcept;

/**
 * Overwrites memory holding secrets: min(cMinPasses, 6) + 1 passes, each of 0xFF, 0x00 and
 * random bytes with full barriers in between. Ends filled with random bytes.
 */
void RTMemWipeThoroughly(void *pv, size_t cb, size_t cMinPasses) noexcept;

// The plain forms: the caller's source file is the tag.
inline void *RTMemAlloc(size_t cb, const char *pszTag = RTMEM_TAG_HERE) noexcept { return RTMemAllocTag(cb, pszTag); }
inline void *RTMemAllocZ(size_t cb, const char *pszTag = RTMEM_TAG_HERE) noexcept { return RTMemAllocZTag(cb, pszTag); }
inline void *RTMemAllocVar(size_t cb, const char *pszTag = RTMEM_TAG_HERE) noexcept { return RTMemAllocVarTag(cb, pszTag); }
inline void *RTMemAllocZVar(size_t cb, const char *pszTag = RTMEM_TAG_HERE) noexcept { return RTMemAllocZVarTag(cb, pszTag); }
inline void *RTMemRealloc(void *pv, size_t cb, const char *pszTag = RTMEM_TAG_HERE) noexcept { return RTMemReallocTag(pv, cb, pszTag); }
inline void *RTMemTmpAlloc(size_t cb, const char *pszTag = RTMEM_TAG_HERE) noexcept { return RTMemTmpAllocTag(cb, pszTag); }
inline void *RTMemTmpAllocZ(size_t cb, const char *pszTag = RTMEM_TAG_HERE) noexcept { return RTMemTmpAllocZTag(cb, pszTag); }
inline void *RTMemDup(const void *pv, size_t cb, const char *pszTag = RTMEM_TAG_HERE) noexcept { return RTMemDupTag(pv, cb, pszTag); }
inline void *RTMemDupEx(const void *pv, size_t cb, size_t cbExtra, const char *pszTag = RTMEM_TAG_HERE) noexcept { return RTMemDupExTag(pv, cb, cbExtra, pszTag); }
inline void *RTMemExecAlloc(size_t cb, const char *pszTag = RTMEM_TAG_HERE) noexcept { return RTMemExecAllocTag(cb, pszTag); }
inline void *RTMemPageAlloc(size_t cb, const char *pszTag = RTMEM_TAG_HERE) noexcept { return RTMemPageAllocTag(cb, pszTag); }
inline void *RTMemPageAllocZ(size_t cb, const char *pszTag = RTMEM_TAG_HERE) noexcept { return RTMemPageAllocZTag(cb, pszTag); }

/** Untagged allocation straight from the C library, for records that must not use the heap above. */
void *rtMemAllocNative(size_t cb) noexcept;
void rtMemFreeNative(void *pv) noexcept;
