// The on-disk structures of a version 2.0 saved-state file and the CRC helper that both the
// writer and the reader use. All integers are little-endian; this host is too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ssm {

inline constexpr char kMagicPrefix[] = "\x7fQuillstone SavedState ";   // 23 characters
inline constexpr size_t kMagicPrefixLen = 23;
inline constexpr char kMagicV20[] = "\x7fQuillstone SavedState V2.0\n";
inline constexpr char kMagicV12[] = "\x7fQuillstone SavedState V1.2\n";
inline constexpr char kMagicV11[] = "\x7fQuillstone SavedState V1.1\n";
inline constexpr char kUnitMagic[8] = {'\n', 'U', 'n', 'i', 't', '\n', 0, 0};
inline constexpr char kDirMagic[8] = {'\n', 'D', 'i', 'r', '\n', 0, 0, 0};
inline constexpr char kFooterMagic[8] = {'\n', 'F', 'o', 'o', 't', 'e', 'r', 0};

inline constexpr uint32_t kHdrFlagStreamCrc = 0x1;
inline constexpr uint32_t kHdrFlagLiveSave = 0x2;

inline constexpr uint8_t kRecFlagImportant = 0x10;
inline constexpr uint8_t kRecTypeTerm = 1;
inline constexpr uint8_t kRecTypeRaw = 2;
inline constexpr uint8_t kRecTypeLzf = 3;
inline constexpr uint8_t kRecTypeZero = 4;
inline constexpr uint16_t kTermFlagCrc32 = 0x1;

inline constexpr size_t kDataBuffer = 4096;      // largest decompressed or zero record
inline constexpr size_t kMaxUnitName = 96 - 44;  // including the terminator (95 allowed by readers)

#pragma pack(push, 1)
struct FileHdrV2
{
    char szMagic[32];
    uint16_t u16VerMajor;
    uint16_t u16VerMinor;
    uint32_t u32VerBuild;
    uint32_t u32SvnRev;
    uint8_t cHostBits;
    uint8_t cbGCPhys;
    uint8_t cbGCPtr;
    uint8_t u8Reserved;
    uint32_t u32Unused;
    uint32_t fFlags;
    uint32_t cbMaxDecompr;
    uint32_t u32CRC;
};
static_assert(sizeof(FileHdrV2) == 64);

struct UnitHdrV2
{
    char szMagic[8];
    uint64_t offStream;
    uint32_t u32CurStreamCRC;   // CRC state (not complemented) of all bytes before the header
    uint32_t u32CRC;
    uint32_t u32Version;
    uint32_t u32Instance;
    uint32_t u32Pass;
    uint32_t fFlags;
    uint32_t cbName;
    char szName[52];
};
static_assert(sizeof(UnitHdrV2) == 96);
inline constexpr size_t kUnitHdrFixed = 44;

struct DirEntry
{
    uint64_t off;
    uint32_t u32Instance;
    uint32_t u32NameCRC;
};
struct DirHdr
{
    char szMagic[8];
    uint32_t u32CRC;
    uint32_t cEntries;
};
static_assert(sizeof(DirHdr) == 16 && sizeof(DirEntry) == 16);

struct Footer
{
    char szMagic[8];
    uint64_t offStream;
    uint32_t u32StreamCRC;
    uint32_t cDirEntries;
    uint32_t u32Reserved;
    uint32_t u32CRC;
};
static_assert(sizeof(Footer) == 32);

struct RecTerm
{
    uint8_t u8TypeAndFlags;
    uint8_t cbRec;
    uint16_t fFlags;
    uint32_t u32StreamCRC;
    uint64_t cbUnit;
};
static_assert(sizeof(RecTerm) == 16);
#pragma pack(pop)

/** CRC-32 continued from a finished value; start with 0. */
uint32_t crc32(uint32_t uCrc, const void *pv, size_t cb) noexcept;

}  // namespace ssm
