// The records the shared-folders client and the host's shared-folders service exchange: counted
// strings, mappings, object information, create parameters, directory entries and volume
// information, with the flag words of the operations. The layouts are the wire format.
#pragma once

#include <cstdint>

/** A mapped shared folder, as the map operation returns it. */
using SfRoot = uint32_t;
/** An object opened on the host. */
using SfHandle = uint64_t;
/** "No handle". */
inline constexpr SfHandle SF_HANDLE_NIL = UINT64_MAX;

/** Tests for nil the way the redirector does: both 32-bit halves all ones. */
constexpr bool SfHandleIsNil(SfHandle h) noexcept
{
    return (uint32_t(h) & uint32_t(h >> 32)) == UINT32_MAX;
}

/** A counted UTF-16 string; the characters follow the two counts (Chars()). */
struct SfString
{
    uint16_t u16Size;    ///< bytes available for characters
    uint16_t u16Length;  ///< bytes of text, no terminator

    char16_t *Chars() noexcept { return reinterpret_cast<char16_t *>(this + 1); }
    const char16_t *Chars() const noexcept { return reinterpret_cast<const char16_t *>(this + 1); }
    /** The bytes a buffer parameter carrying the string covers. */
    uint32_t BufferSize() const noexcept { return uint32_t(u16Size) + sizeof(SfString); }
};

/** The smallest and largest buffers an empty string can be made in. */
inline constexpr uint32_t kcbSfStringMin = sizeof(SfString);
inline constexpr uint32_t kcbSfStringMax = UINT16_MAX + sizeof(SfString);

/** Makes the cb-byte buffer an empty string of cb - 4 bytes; null (buffer untouched) for cb
 *  outside 4 to 65,539. */
SfString *SfStringInitBuffer(void *pvBuffer, uint32_t cb) noexcept;

struct SfMapping
{
    uint32_t u32Status;
    SfRoot root;
};

/** Mode-word bits of the file attributes: attribute << 16, for the attributes in this mask. */
inline constexpr uint32_t SF_ATTR_MASK = 0x6FB7;
inline constexpr uint32_t SF_ATTR_SHIFT = 16;
inline constexpr uint32_t SF_MODE_DIRECTORY = 0x10u << SF_ATTR_SHIFT;

// The 64-bit fields sit at offsets that are multiples of 4 only.
#pragma pack(push, 4)
struct SfObjInfo
{
    int64_t cbObject;
    int64_t cbAllocated;
    int64_t AccessTime;        ///< nanoseconds since 1970-01-01 00:00 UTC
    int64_t ModificationTime;
    int64_t ChangeTime;
    int64_t BirthTime;
    uint32_t fMode;
    uint8_t abAttrData[40];    ///< zero when sent, never read
};

/** Create results. */
inline constexpr uint32_t SF_NO_RESULT = 0;
inline constexpr uint32_t SF_PATH_NOT_FOUND = 1;
inline constexpr uint32_t SF_FILE_NOT_FOUND = 2;
inline constexpr uint32_t SF_FILE_EXISTS = 3;
inline constexpr uint32_t SF_FILE_CREATED = 4;
inline constexpr uint32_t SF_FILE_REPLACED = 5;

/** Create flags. */
inline constexpr uint32_t SF_CF_DIRECTORY = 0x4;
inline constexpr uint32_t SF_CF_IF_EXISTS_FAIL = 0x10;
inline constexpr uint32_t SF_CF_IF_EXISTS_REPLACE = 0x20;
inline constexpr uint32_t SF_CF_IF_EXISTS_OVERWRITE = 0x30;
inline constexpr uint32_t SF_CF_IF_NEW_FAIL = 0x100;
inline constexpr uint32_t SF_CF_READ = 0x1000;
inline constexpr uint32_t SF_CF_WRITE = 0x2000;
inline constexpr uint32_t SF_CF_DENY_ALL = 0xC000;
inline constexpr uint32_t SF_CF_ATTR_READ = 0x10000;
inline constexpr uint32_t SF_CF_ATTR_WRITE = 0x20000;
inline constexpr uint32_t SF_CF_APPEND = 0x40000;

struct SfCreateParms
{
    SfHandle handle;           ///< in: SF_HANDLE_NIL; out: the opened object
    uint32_t result;           ///< out: SF_NO_RESULT ...
    uint32_t fCreateFlags;
    SfObjInfo info;
};

struct SfVolInfo
{
    uint64_t cbTotal;
    uint64_t cbAvailable;
    uint32_t cbAllocationUnit;
    uint32_t cbSector;
    uint32_t u32Serial;
    uint8_t abProperties[12];  ///< never read
};
#pragma pack(pop)

// Entries follow each other back to back, each sizeof(SfDirEntry) + name.u16Size bytes.
#pragma pack(push, 1)
struct SfDirEntry
{
    SfObjInfo info;
    uint16_t cucShortName;
    char16_t uszShortName[14];
    SfString name;
};
#pragma pack(pop)

static_assert(sizeof(SfString) == 4);
static_assert(sizeof(SfMapping) == 8);
static_assert(sizeof(SfObjInfo) == 92);
static_assert(sizeof(SfCreateParms) == 108);
static_assert(sizeof(SfDirEntry) == 126);
static_assert(sizeof(SfVolInfo) == 40);

/** Information flags. */
inline constexpr uint32_t SF_INFO_SET = 0x1;
inline constexpr uint32_t SF_INFO_SIZE = 0x4;
inline constexpr uint32_t SF_INFO_FILE = 0x8;
inline constexpr uint32_t SF_INFO_VOLUME = 0x10;
/** List flags. */
inline constexpr uint32_t SF_LIST_RETURN_ONE = 0x1;
/** Lock modes and flag. */
inline constexpr uint32_t SF_LOCK_CANCEL = 0;
inline constexpr uint32_t SF_LOCK_SHARED = 1;
inline constexpr uint32_t SF_LOCK_EXCLUSIVE = 2;
inline constexpr uint32_t SF_LOCK_WAIT = 0x4;
/** Remove and rename flags. */
inline constexpr uint32_t SF_REMOVE_FILE = 1;
inline constexpr uint32_t SF_REMOVE_DIR = 2;
inline constexpr uint32_t SF_RENAME_FILE = 1;
inline constexpr uint32_t SF_RENAME_DIR = 2;
inline constexpr uint32_t SF_RENAME_REPLACE_IF_EXISTS = 0x4;
