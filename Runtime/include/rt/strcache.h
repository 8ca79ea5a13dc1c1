// The string cache: one shared, reference-counted copy of each string entered.
//
// Entering a string returns the cache's copy with one more reference (a new copy starts at
// one); RTStrCacheRetain and RTStrCacheRelease return the new count, and the copy goes when it
// reaches 0. RTSTRCACHE_DEFAULT names the process's default cache, made on first use; a
// string knows its cache, so it may be released through NIL_RTSTRCACHE. Every call is
// thread-safe. Destroying a cache frees the strings it still holds.
#pragma once

#include <rt/types.h>

struct RTSTRCACHEINT;
using RTSTRCACHE = RTSTRCACHEINT *;
using PRTSTRCACHE = RTSTRCACHE *;
inline constexpr RTSTRCACHE NIL_RTSTRCACHE = nullptr;
/** The default cache (the reserved handle value -2). */
inline RTSTRCACHE const RTSTRCACHE_DEFAULT = reinterpret_cast<RTSTRCACHE>(intptr_t(-2));

/** Creates a cache; the name is for diagnostics. */
int RTStrCacheCreate(PRTSTRCACHE phStrCache, const char *pszName) noexcept;
/** Destroys a cache; NIL_RTSTRCACHE succeeds, RTSTRCACHE_DEFAULT drops the default cache (if made). */
int RTStrCacheDestroy(RTSTRCACHE hStrCache) noexcept;
/** The cached copy of the string (a new reference), or null when out of memory or for a bad handle. */
const char *RTStrCacheEnter(RTSTRCACHE hStrCache, const char *psz) noexcept;
/** The same for the first cchString characters (stopping at a terminator before them). */
const char *RTStrCacheEnterN(RTSTRCACHE hStrCache, const char *pchString, size_t cchString) noexcept;
/** Adds a reference; returns the new count (UINT32_MAX for a null string). */
uint32_t RTStrCacheRetain(const char *psz) noexcept;
/** Drops a reference; returns the new count (0 for a null string, UINT32_MAX when the string is not hStrCache's). */
uint32_t RTStrCacheRelease(RTSTRCACHE hStrCache, const char *psz) noexcept;
/** The string's length (0 for null). */
size_t RTStrCacheLength(const char *psz) noexcept;
