// Custom format types: a program registers a handler under a name of its choice and prints
// values with "%R[name]", which passes one pointer argument to the handler.
//
// The registry holds up to 64 types and takes no lock: register types during start-up and
// deregister them at shutdown, never while another thread formats with them.
#pragma once

#include <rt/format.h>

/**
 * Prints one custom-type value through pfnOutput and returns the number of characters
 * emitted. pszType is the registered name, pvValue the directive's pointer argument;
 * cchWidth and cchPrecision are -1 when the directive gave none; fFlags are the RTSTRFMT_*
 * flags of the directive; pvUser is the pointer given at registration (or RTStrFormatTypeSetUser).
 */
using RTSTRFORMATTYPEFN = size_t (*)(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, const char *pszType,
                                     const void *pvValue, int cchWidth, int cchPrecision, unsigned fFlags,
                                     void *pvUser);

/** Longest custom type name. */
inline constexpr size_t RTSTRFORMATTYPE_MAX_NAME = 46;
/** Number of custom types that can be registered at the same time. */
inline constexpr size_t RTSTRFORMATTYPE_MAX_TYPES = 64;

/**
 * Registers pfnHandler under pszType. VERR_INVALID_PARAMETER for a name longer than
 * RTSTRFORMATTYPE_MAX_NAME (or a missing name or handler), VERR_TOO_MANY_OPEN_FILES when
 * the registry is full, VERR_ALREADY_EXISTS when the name is taken.
 */
int RTStrFormatTypeRegister(const char *pszType, RTSTRFORMATTYPEFN pfnHandler, void *pvUser) noexcept;
/** Removes a type; VERR_FILE_NOT_FOUND when it is not registered. */
int RTStrFormatTypeDeregister(const char *pszType) noexcept;
/** Replaces the user pointer of a type; VERR_FILE_NOT_FOUND when it is not registered. */
int RTStrFormatTypeSetUser(const char *pszType, void *pvUser) noexcept;
