// What the disk image library reports about each image format back end: its name,
// capability word, file extensions with their image types and configuration keys.
#pragma once

#include <rt/types.h>

/** Image types of a container and of a file extension. */
enum VDTYPE : uint32_t
{
    VDTYPE_INVALID = 0,
    VDTYPE_HDD = 1,
    VDTYPE_DVD = 2,
    VDTYPE_FLOPPY = 3,
};

// Capability bits (the API's medium format capabilities).
inline constexpr uint64_t VD_CAP_UUID = 0x1;
inline constexpr uint64_t VD_CAP_CREATE_FIXED = 0x2;
inline constexpr uint64_t VD_CAP_CREATE_DYNAMIC = 0x4;
inline constexpr uint64_t VD_CAP_CREATE_SPLIT_2G = 0x8;
inline constexpr uint64_t VD_CAP_DIFF = 0x10;
inline constexpr uint64_t VD_CAP_ASYNC = 0x20;
inline constexpr uint64_t VD_CAP_FILE = 0x40;
inline constexpr uint64_t VD_CAP_CONFIG = 0x80;
inline constexpr uint64_t VD_CAP_TCPNET = 0x100;
inline constexpr uint64_t VD_CAP_VFS = 0x200;

/** One file extension (16 bytes); a null text ends the list. */
struct VDFILEEXTENSION
{
    const char *pszExtension;
    VDTYPE enmType;
};
static_assert(sizeof(VDFILEEXTENSION) == 16);

enum VDCFGVALUETYPE : uint32_t
{
    VDCFGVALUETYPE_INTEGER = 1,
    VDCFGVALUETYPE_STRING = 2,
    VDCFGVALUETYPE_BYTES = 3,
};

/** One configuration key (32 bytes); a null name ends the list. */
struct VDCONFIGINFO
{
    const char *pszKey;
    const char *pszDefaultValue;
    VDCFGVALUETYPE enmValueType;
    uint64_t uKeyFlags;
};
static_assert(sizeof(VDCONFIGINFO) == 32);

/** One back-end description (48 bytes); the last two words are not used. */
struct VDBACKENDINFO
{
    const char *pszBackend;
    uint64_t uBackendCaps;
    const VDFILEEXTENSION *paFileExtensions;
    const VDCONFIGINFO *paConfigInfo;
    void *apvUnused[2];
};
static_assert(sizeof(VDBACKENDINFO) == 48);
static_assert(offsetof(VDBACKENDINFO, uBackendCaps) == 8 && offsetof(VDBACKENDINFO, paFileExtensions) == 16
              && offsetof(VDBACKENDINFO, paConfigInfo) == 24);
static_assert(offsetof(VDCONFIGINFO, enmValueType) == 16 && offsetof(VDCONFIGINFO, uKeyFlags) == 24);

/**
 * Fills at most cEntriesAlloc records in back-end order. VERR_BUFFER_OVERFLOW (with the needed
 * count in *pcEntriesUsed) when there are more back ends than records.
 */
int VDBackendInfo(unsigned cEntriesAlloc, VDBACKENDINFO *pEntries, unsigned *pcEntriesUsed) noexcept;
