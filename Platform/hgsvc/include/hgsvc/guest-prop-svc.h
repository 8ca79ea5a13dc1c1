// "QuilGuestPropSvc", the guest-property service: its host and guest function numbers, the
// flag words and the change notification it hands to its extension.
#pragma once

#include <cstddef>
#include <cstdint>

// Host functions (the console and its configuration).
/** 4 pointers of size 0: name, value, timestamp (int64) and flags arrays, each ending in 0. */
inline constexpr uint32_t QUIL_GP_HOST_FN_SET_BLOCK = 1;
/** Name, buffer (value and flags, each terminated), out u64 timestamp, out u32 needed size. */
inline constexpr uint32_t QUIL_GP_HOST_FN_READ = 2;
/** Name, value, flags. */
inline constexpr uint32_t QUIL_GP_HOST_FN_WRITE = 3;
/** Name, value; an existing property keeps its flags. */
inline constexpr uint32_t QUIL_GP_HOST_FN_WRITE_VALUE = 4;
/** Name. */
inline constexpr uint32_t QUIL_GP_HOST_FN_DELETE = 5;
/** Pattern text, buffer, out u32 needed size (VERR_BUFFER_OVERFLOW when it does not fit). */
inline constexpr uint32_t QUIL_GP_HOST_FN_ENUMERATE = 6;

// Guest functions.
/** Name, buffer, out u64 timestamp, out u32 needed size. */
inline constexpr uint32_t QUIL_GP_FN_READ = 1;
/** Name, value and, when given, flags (3 or 2 parameters). */
inline constexpr uint32_t QUIL_GP_FN_WRITE = 3;
/** Name. */
inline constexpr uint32_t QUIL_GP_FN_DELETE = 4;
/** Pattern block (patterns, each terminated, then one more zero), buffer, out u32 needed size. */
inline constexpr uint32_t QUIL_GP_FN_ENUMERATE = 5;
/**
 * Pattern, u64 timestamp (in: the last change seen; out: that of the change reported), buffer
 * (name, value and flags), out u32 needed size. Answered at once when a newer change that
 * matches is remembered, else kept until one comes.
 */
inline constexpr uint32_t QUIL_GP_FN_WAIT = 6;

// Flag words and their names, in the order in which a flag text is written.
inline constexpr uint32_t QUIL_GP_F_NILFLAG = 0x00;
inline constexpr uint32_t QUIL_GP_F_TRANSIENT = 0x02;
inline constexpr uint32_t QUIL_GP_F_RDONLYGUEST = 0x04;
inline constexpr uint32_t QUIL_GP_F_RDONLYHOST = 0x08;
inline constexpr uint32_t QUIL_GP_F_READONLY = QUIL_GP_F_RDONLYGUEST | QUIL_GP_F_RDONLYHOST;
inline constexpr uint32_t QUIL_GP_F_TRANSRESET = 0x10;
inline constexpr uint32_t QUIL_GP_F_ALLFLAGS = 0x1E;

// Limits of the store, terminators included.
inline constexpr uint32_t QUIL_GP_MAX_NAME_LEN = 256;
inline constexpr uint32_t QUIL_GP_MAX_VALUE_LEN = 8192;
inline constexpr uint32_t QUIL_GP_MAX_FLAGS_LEN = 35;
inline constexpr uint32_t QUIL_GP_MAX_PROPS = 4096;
/**
 * What the names and values of all properties take together, terminators not counted: a
 * change that would make them take more is refused (VERR_TOO_MUCH_DATA). The machine's settings
 * file holds them; at six bytes a character at most as written there, they stay well inside
 * what the file is read back with.
 */
inline constexpr uint32_t QUIL_GP_MAX_TOTAL_LEN = 1024 * 1024;

/** A change the guest made, handed to the extension on the service's thread (40 bytes). */
struct QUILGPNOTIFICATION
{
    uint32_t u32Magic;
    uint32_t u32Padding;
    const char *pszName;
    const char *pszValue;
    uint64_t u64Timestamp;
    const char *pszFlags;
};
inline constexpr uint32_t QUILGPNOTIFICATION_MAGIC = UINT32_C(0x69C87A78);
static_assert(sizeof(void *) != 8 || sizeof(QUILGPNOTIFICATION) == 40);
static_assert(sizeof(void *) != 8 || offsetof(QUILGPNOTIFICATION, pszName) == 8);
static_assert(sizeof(void *) != 8 || offsetof(QUILGPNOTIFICATION, pszValue) == 16);
static_assert(sizeof(void *) != 8 || offsetof(QUILGPNOTIFICATION, u64Timestamp) == 24);
static_assert(sizeof(void *) != 8 || offsetof(QUILGPNOTIFICATION, pszFlags) == 32);
