// The guest-property client: reading, writing, deleting, enumerating and waiting for the host's
// guest properties.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

/** An enumeration in progress: its entries point into its buffer and die with it. */
struct QuglGuestPropEnumHandle;

int QuglR3GuestPropConnect(uint32_t *pidClient) noexcept;
/** Disconnects any client of the library. */
int QuglR3GuestPropDisconnect(uint32_t idClient) noexcept;
/** A null value deletes the property. */
int QuglR3GuestPropWrite(uint32_t idClient, const char *pszName, const char *pszValue, const char *pszFlags) noexcept;
int QuglR3GuestPropWriteValue(uint32_t idClient, const char *pszName, const char *pszValue) noexcept;
int QuglR3GuestPropWriteValueV(uint32_t idClient, const char *pszName, const char *pszFormat, va_list va) noexcept;
int QuglR3GuestPropWriteValueF(uint32_t idClient, const char *pszName, const char *pszFormat, ...) noexcept;
/** Value and flags come back as pointers into the caller's buffer. */
int QuglR3GuestPropRead(uint32_t idClient, const char *pszName, void *pvBuf, uint32_t cbBuf, char **ppszValue,
                        uint64_t *pu64Timestamp, char **ppszFlags, uint32_t *pcbBufActual) noexcept;
int QuglR3GuestPropReadValue(uint32_t idClient, const char *pszName, char *pszValue, uint32_t cchValue,
                             uint32_t *pcchValueActual) noexcept;
/** An allocated value, freed with QuglR3GuestPropReadValueFree. */
int QuglR3GuestPropReadValueAlloc(uint32_t idClient, const char *pszName, char **ppszValue) noexcept;
void QuglR3GuestPropReadValueFree(char *pszValue) noexcept;
/** One enumeration call; the pattern block is patterns, each terminated, then an empty one. */
int QuglR3GuestPropEnumRaw(uint32_t idClient, const char *pszzPatterns, char *pcBuf, uint32_t cbBuf,
                           uint32_t *pcbBufActual) noexcept;
int QuglR3GuestPropEnum(uint32_t idClient, const char *const *papszPatterns, uint32_t cPatterns,
                        QuglGuestPropEnumHandle **ppHandle, const char **ppszName, const char **ppszValue,
                        uint64_t *pu64Timestamp, const char **ppszFlags) noexcept;
/** At the end the name comes back null with VINF_SUCCESS. */
int QuglR3GuestPropEnumNext(QuglGuestPropEnumHandle *pHandle, const char **ppszName, const char **ppszValue,
                            uint64_t *pu64Timestamp, const char **ppszFlags) noexcept;
void QuglR3GuestPropEnumFree(QuglGuestPropEnumHandle *pHandle) noexcept;
int QuglR3GuestPropDelSet(uint32_t idClient, const char *const *papszPatterns, uint32_t cPatterns) noexcept;
/**
 * Waits for a change newer than u64Timestamp; the outs point into the caller's buffer. On
 * VERR_BUFFER_OVERFLOW the needed size and the change's time stamp (0 when unknown) are set.
 */
int QuglR3GuestPropWait(uint32_t idClient, const char *pszPatterns, void *pvBuf, uint32_t cbBuf, uint64_t u64Timestamp,
                        uint32_t cMillies, char **ppszName, char **ppszValue, uint64_t *pu64Timestamp,
                        char **ppszFlags, uint32_t *pcbBufActual) noexcept;
