// CRC-32 as used by zlib and IEEE 802.3: reflected polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, final complement. CRC-64 with the ISO 3309 polynomial, reflected, initial value 0,
// no final complement. Adler-32 as zlib computes it (host runtime only).
#pragma once

#include <rt/types.h>

uint32_t RTCrc32(const void *pv, size_t cb) noexcept;
/** The state before the first byte. */
uint32_t RTCrc32Start() noexcept;
/** The state after the bytes (no final complement). */
uint32_t RTCrc32Process(uint32_t uCrc, const void *pv, size_t cb) noexcept;
uint32_t RTCrc32Finish(uint32_t uCrc) noexcept;

uint64_t RTCrc64(const void *pv, size_t cb) noexcept;
/** The state before the first byte (0). */
uint64_t RTCrc64Start() noexcept;
uint64_t RTCrc64Process(uint64_t uCrc, const void *pv, size_t cb) noexcept;
/** The CRC of the bytes processed: the state itself. */
uint64_t RTCrc64Finish(uint64_t uCrc) noexcept;

/** The Adler-32 state before the first byte (1). */
uint32_t RTAdler32Start() noexcept;
uint32_t RTAdler32Process(uint32_t u32Adler, const void *pv, size_t cb) noexcept;
/** The checksum of the bytes processed: the state itself. */
uint32_t RTAdler32Finish(uint32_t u32Adler) noexcept;
