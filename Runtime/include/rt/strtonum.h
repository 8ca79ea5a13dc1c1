// Text to integers of 8, 16, 32 and 64 bits.
//
// Errors (negative) mean there is no usable value; warnings (positive) mean a value was
// produced but something was odd: VWRN_NUMBER_TOO_BIG (the value wrapped or was truncated),
// VWRN_NEGATIVE_UNSIGNED, VWRN_TRAILING_SPACES and VWRN_TRAILING_CHARS. Every form takes an
// optional run of '+' and '-' signs (each '-' flips the sign) and no white space.
//
// uBase 0 picks the base from the text: "0x"/"0X" before a hex digit is 16, "0" before an
// octal digit is 8, else 10. Bases 2 to 36 are explicit; base 16 also skips a "0x" prefix.
//
// Ex forms store where the number ended (ppszNext) and report text after it as a warning;
// Full forms require the whole string to be the number; plain forms take base 0, return 0 on
// an error and ignore warnings.
#pragma once

#include <rt/types.h>

int RTStrToUInt64Ex(const char *pszValue, char **ppszNext, unsigned uBase, uint64_t *pu64) noexcept;
int RTStrToUInt32Ex(const char *pszValue, char **ppszNext, unsigned uBase, uint32_t *pu32) noexcept;
int RTStrToUInt16Ex(const char *pszValue, char **ppszNext, unsigned uBase, uint16_t *pu16) noexcept;
int RTStrToUInt8Ex(const char *pszValue, char **ppszNext, unsigned uBase, uint8_t *pu8) noexcept;
int RTStrToInt64Ex(const char *pszValue, char **ppszNext, unsigned uBase, int64_t *pi64) noexcept;
int RTStrToInt32Ex(const char *pszValue, char **ppszNext, unsigned uBase, int32_t *pi32) noexcept;
int RTStrToInt16Ex(const char *pszValue, char **ppszNext, unsigned uBase, int16_t *pi16) noexcept;
int RTStrToInt8Ex(const char *pszValue, char **ppszNext, unsigned uBase, int8_t *pi8) noexcept;

int RTStrToUInt64Full(const char *pszValue, unsigned uBase, uint64_t *pu64) noexcept;
int RTStrToUInt32Full(const char *pszValue, unsigned uBase, uint32_t *pu32) noexcept;
int RTStrToUInt16Full(const char *pszValue, unsigned uBase, uint16_t *pu16) noexcept;
int RTStrToUInt8Full(const char *pszValue, unsigned uBase, uint8_t *pu8) noexcept;
int RTStrToInt64Full(const char *pszValue, unsigned uBase, int64_t *pi64) noexcept;
int RTStrToInt32Full(const char *pszValue, unsigned uBase, int32_t *pi32) noexcept;
int RTStrToInt16Full(const char *pszValue, unsigned uBase, int16_t *pi16) noexcept;
int RTStrToInt8Full(const char *pszValue, unsigned uBase, int8_t *pi8) noexcept;

uint64_t RTStrToUInt64(const char *pszValue) noexcept;
uint32_t RTStrToUInt32(const char *pszValue) noexcept;
uint16_t RTStrToUInt16(const char *pszValue) noexcept;
uint8_t RTStrToUInt8(const char *pszValue) noexcept;
int64_t RTStrToInt64(const char *pszValue) noexcept;
int32_t RTStrToInt32(const char *pszValue) noexcept;
int16_t RTStrToInt16(const char *pszValue) noexcept;
int8_t RTStrToInt8(const char *pszValue) noexcept;
