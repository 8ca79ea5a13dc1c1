// "QuilSharedFolders", the shared-folders service: its host and guest function numbers and the
// records they carry. The stand-in keeps the mappings and serves the guest's file functions on
// each mapping's host folder.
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

/** File functions: [0] u32 root first, then as the guest's client sends them. */
inline constexpr uint32_t QUIL_SF_FN_CREATE = 3;        ///< [1] path, [2] QUILSFCREATEPARMS
inline constexpr uint32_t QUIL_SF_FN_CLOSE = 4;         ///< [1] u64 handle
inline constexpr uint32_t QUIL_SF_FN_READ = 5;          ///< [1] handle, [2] u64 offset, [3] u32 count, [4] data
inline constexpr uint32_t QUIL_SF_FN_WRITE = 6;         ///< as read
inline constexpr uint32_t QUIL_SF_FN_LOCK = 7;          ///< [1] handle, [2] u64 offset, [3] u64 length, [4] u32 flags
inline constexpr uint32_t QUIL_SF_FN_LIST = 8;          ///< [1] handle, [2] flags, [3] size, [4] pattern, [5] entries, [6] resume, [7] count
inline constexpr uint32_t QUIL_SF_FN_INFORMATION = 9;   ///< [1] handle, [2] flags, [3] size, [4] record
inline constexpr uint32_t QUIL_SF_FN_REMOVE = 11;       ///< [1] path, [2] flags
inline constexpr uint32_t QUIL_SF_FN_RENAME = 14;       ///< [1] source, [2] target, [3] flags
inline constexpr uint32_t QUIL_SF_FN_FLUSH = 15;        ///< [1] handle
inline constexpr uint32_t QUIL_SF_FN_READLINK = 18;     ///< [1] path, [2] target buffer (UTF-8, terminated)
inline constexpr uint32_t QUIL_SF_FN_SYMLINK = 19;      ///< [1] link path, [2] target, [3] QUILSFOBJINFO out

inline constexpr uint32_t QUIL_SF_MAPPINGS_AUTOMOUNT_ONLY = 16;

// Flags of the file functions.
inline constexpr uint32_t QUIL_SF_CF_DIRECTORY = 0x4;
inline constexpr uint32_t QUIL_SF_CF_IF_EXISTS_MASK = 0x30;       // 0 open, 0x10 fail, 0x20 replace, 0x30 overwrite
inline constexpr uint32_t QUIL_SF_CF_IF_EXISTS_FAIL = 0x10;
inline constexpr uint32_t QUIL_SF_CF_IF_NEW_FAIL = 0x100;
inline constexpr uint32_t QUIL_SF_CF_READ = 0x1000;
inline constexpr uint32_t QUIL_SF_CF_WRITE = 0x2000;
inline constexpr uint32_t QUIL_SF_CF_APPEND = 0x40000;
inline constexpr uint32_t QUIL_SF_RESULT_PATH_NOT_FOUND = 1, QUIL_SF_RESULT_FILE_NOT_FOUND = 2,
                          QUIL_SF_RESULT_FILE_EXISTS = 3, QUIL_SF_RESULT_FILE_CREATED = 4,
                          QUIL_SF_RESULT_FILE_REPLACED = 5;
inline constexpr uint32_t QUIL_SF_INFO_SET = 0x1, QUIL_SF_INFO_SIZE = 0x4, QUIL_SF_INFO_FILE = 0x8,
                          QUIL_SF_INFO_VOLUME = 0x10;
inline constexpr uint32_t QUIL_SF_LIST_RETURN_ONE = 0x1;
inline constexpr uint32_t QUIL_SF_LOCK_CANCEL = 0, QUIL_SF_LOCK_SHARED = 1, QUIL_SF_LOCK_EXCLUSIVE = 2,
                          QUIL_SF_LOCK_MODE_MASK = 3, QUIL_SF_LOCK_WAIT = 0x4;
inline constexpr uint32_t QUIL_SF_REMOVE_FILE = 1, QUIL_SF_REMOVE_DIR = 2, QUIL_SF_RENAME_REPLACE_IF_EXISTS = 4;
inline constexpr uint64_t QUIL_SF_HANDLE_NIL = UINT64_MAX;
/** Attribute bits ride in the mode word from bit 16 up. */
inline constexpr uint32_t QUIL_SF_MODE_DIRECTORY = 0x10u << 16, QUIL_SF_MODE_READONLY = 0x1u << 16,
                          QUIL_SF_MODE_NORMAL = 0x80u << 16;

#pragma pack(push, 4)
/** What the service tells of a file or directory (times in nanoseconds since 1970). */
struct QUILSFOBJINFO
{
    int64_t cbObject;
    int64_t cbAllocated;
    int64_t AccessTime;
    int64_t ModificationTime;
    int64_t ChangeTime;
    int64_t BirthTime;
    uint32_t fMode;
    uint8_t abMore[40];
};
static_assert(sizeof(QUILSFOBJINFO) == 92);

struct QUILSFCREATEPARMS
{
    uint64_t Handle;
    uint32_t Result;
    uint32_t CreateFlags;
    QUILSFOBJINFO Info;
};
static_assert(sizeof(QUILSFCREATEPARMS) == 108);
#pragma pack(pop)

/** A listing entry: the information, a short name nobody fills, then the name as a counted
 *  string; entries follow each other back to back, each 126 bytes + the name's size. */
inline constexpr uint32_t QUIL_SF_DIRENTRY_NAME_OFFSET = 122;

struct QUILSFVOLINFO
{
    uint64_t cbTotal;
    uint64_t cbAvailable;
    uint32_t cbAllocationUnit;
    uint32_t cbSector;
    uint32_t uSerial;
    uint8_t abProperties[12];
};
static_assert(sizeof(QUILSFVOLINFO) == 40);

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
