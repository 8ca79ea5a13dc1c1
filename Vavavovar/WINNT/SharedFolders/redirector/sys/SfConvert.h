// The conversions the redirector's parts share: host statuses to NT statuses, host times and
// attribute bits to NT ones and back, and NT strings to the host's counted strings.
#pragma once

#include <nt/types.h>

#include <cstdint>

struct SfString;

/** Every buffer the redirector allocates: non-paged, zero-filled, tagged "SHFL". */
inline constexpr ULONG kuSfPoolTag = 0x4C464853;
void *SfAlloc(size_t cb) noexcept;
void SfFree(void *pv) noexcept;

/** NT time of the host's zero time (1970-01-01 00:00 UTC). */
inline constexpr int64_t kiSfNtTimeOfHostZero = 116444736000000000;

NTSTATUS SfStatusToNt(int rc) noexcept;
int64_t SfTimeToNt(int64_t iHostNanoseconds) noexcept;
int64_t SfTimeFromNt(int64_t iNtTime) noexcept;
ULONG SfAttrToNt(uint32_t fMode) noexcept;
uint32_t SfAttrFromNt(ULONG fAttributes) noexcept;
/** An SfString of the cb bytes at pwc, NUL-terminated by the zero fill; free with SfFree.
 *  Null when out of memory. */
SfString *SfStringFromUnicode(const char16_t *pwc, uint16_t cb) noexcept;
