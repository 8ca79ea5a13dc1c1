// "QuilSharedFolders", the shared-folders service: its host and guest function numbers and the
// records they carry. The stand-in keeps the mappings only; it touches no host file.
#pragma once

#include <cstddef>
#include <cstdint>

// Host functions (the console).
/** [0] host path, [1] name (both QUILSFSTRING), [2] u32 writable, [3] u32 auto-mount. */
inline constexpr uint32_t QUIL_SF_HOST_FN_ADD_MAPPING = 1;
/** [0] name (QUILSFSTRING). */
inline constexpr uint32_t QUIL_SF_HOST_FN_REMOVE_MAPPING = 2;
/** [0] pointer to the status LED record of the folders (16 bytes); kept, never lit. */
inline constexpr uint32_t QUIL_SF_HOST_FN_SET_STATUS_LED = 3;
inline constexpr uint32_t QUIL_SF_STATUS_LED_SIZE = 16;

// Guest functions.
/**
 * [0] u32 flags (QUIL_SF_MAPPINGS_AUTOMOUNT_ONLY or 0), [1] u32 entries the buffer holds in, the
 * number of mappings out, [2] buffer of QUILSFMAPPING. VINF_BUFFER_OVERFLOW when there are more
 * mappings than entries (the count says how many).
 */
inline constexpr uint32_t QUIL_SF_FN_QUERY_MAPPINGS = 1;
/** [0] u32 root id, [1] the 262-byte name record (QUILSFSTRING of 252 bytes capacity). */
inline constexpr uint32_t QUIL_SF_FN_QUERY_MAP_NAME = 2;
/** [0] share name (QUILSFSTRING), [1] u32 root out, [2] u32 path delimiter ('\\' or '/'). */
inline constexpr uint32_t QUIL_SF_FN_MAP_FOLDER_OLD = 12;
/** [0] u32 root. */
inline constexpr uint32_t QUIL_SF_FN_UNMAP_FOLDER = 13;
/** No parameters: the guest's strings are UTF-8 from now on (kept, nothing reads it yet). */
inline constexpr uint32_t QUIL_SF_FN_SET_UTF8 = 16;
/** As the older form, plus [3] u32 case-sensitive names. With QUIL_SF_MAP_FOLDER_OLD_ONLY set in
 *  the environment it answers VERR_NOT_IMPLEMENTED, as services that only know the older form. */
inline constexpr uint32_t QUIL_SF_FN_MAP_FOLDER = 17;
/** No parameters: the guest may create symbolic links (kept, nothing reads it yet). */
inline constexpr uint32_t QUIL_SF_FN_SET_SYMLINKS = 20;

inline constexpr uint32_t QUIL_SF_MAPPINGS_AUTOMOUNT_ONLY = 16;

/** A counted UTF-16 string: u16 capacity in bytes (text and terminator), u16 length in bytes. */
struct QUILSFSTRING
{
    uint16_t u16Size;
    uint16_t u16Length;
    char16_t ach16[1];
};
static_assert(offsetof(QUILSFSTRING, ach16) == 4);
/** The guest's name record: 4 header bytes and room for 252 bytes of text (and slack). */
inline constexpr uint32_t QUIL_SF_NAME_RECORD_SIZE = 262;
inline constexpr uint16_t QUIL_SF_NAME_RECORD_CAPACITY = 252;

/** One entry of the mapping list. */
struct QUILSFMAPPING
{
    uint32_t u32Status;
    uint32_t u32Root;
};
static_assert(sizeof(QUILSFMAPPING) == 8);
