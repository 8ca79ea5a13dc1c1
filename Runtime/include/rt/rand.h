// Pseudo-random numbers: generator objects and the process-wide default generator. Not meant
// for cryptography.
#pragma once

#include <rt/types.h>

struct RTRANDINT;
using RTRAND = RTRANDINT *;
inline RTRAND const NIL_RTRAND = nullptr;

/** The Park-Miller minimal standard generator with a bit reservoir for wide ranges. */
int RTRandAdvCreateParkMiller(RTRAND *phRand) noexcept;
/** The platform's fast generator: not supported, always VERR_NOT_SUPPORTED. */
int RTRandAdvCreateSystemFaster(RTRAND *phRand) noexcept;
int RTRandAdvDestroy(RTRAND hRand) noexcept;
int RTRandAdvSeed(RTRAND hRand, uint64_t u64Seed) noexcept;
/** "PM:%08X,%08X,%02x;" form; VERR_BUFFER_OVERFLOW with *pcbState set to the size needed. */
int RTRandAdvSaveState(RTRAND hRand, char *pszState, size_t *pcbState) noexcept;
int RTRandAdvRestoreState(RTRAND hRand, const char *pszState) noexcept;

// With a bad handle the numeric functions answer the all-ones or maximum value of their type.
void RTRandAdvBytes(RTRAND hRand, void *pv, size_t cb) noexcept;
uint32_t RTRandAdvU32Ex(RTRAND hRand, uint32_t u32First, uint32_t u32Last) noexcept;
uint32_t RTRandAdvU32(RTRAND hRand) noexcept;
int32_t RTRandAdvS32Ex(RTRAND hRand, int32_t i32First, int32_t i32Last) noexcept;
int32_t RTRandAdvS32(RTRAND hRand) noexcept;
uint64_t RTRandAdvU64Ex(RTRAND hRand, uint64_t u64First, uint64_t u64Last) noexcept;
uint64_t RTRandAdvU64(RTRAND hRand) noexcept;
int64_t RTRandAdvS64Ex(RTRAND hRand, int64_t i64First, int64_t i64Last) noexcept;
int64_t RTRandAdvS64(RTRAND hRand) noexcept;

// The default generator, made on first use.
void RTRandBytes(void *pv, size_t cb) noexcept;
uint32_t RTRandU32() noexcept;
uint32_t RTRandU32Ex(uint32_t u32First, uint32_t u32Last) noexcept;
int32_t RTRandS32() noexcept;
int32_t RTRandS32Ex(int32_t i32First, int32_t i32Last) noexcept;
uint64_t RTRandU64() noexcept;
uint64_t RTRandU64Ex(uint64_t u64First, uint64_t u64Last) noexcept;
int64_t RTRandS64() noexcept;
int64_t RTRandS64Ex(int64_t i64First, int64_t i64Last) noexcept;
