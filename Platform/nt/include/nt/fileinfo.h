// The records of file, directory and volume information requests, laid out as on the platform
// (64-bit fields 8-aligned in both widths), and their class numbers.
#pragma once

#include <nt/types.h>

// File information classes.
inline constexpr ULONG FileDirectoryInformation = 1;
inline constexpr ULONG FileFullDirectoryInformation = 2;
inline constexpr ULONG FileBothDirectoryInformation = 3;
inline constexpr ULONG FileBasicInformation = 4;
inline constexpr ULONG FileStandardInformation = 5;
inline constexpr ULONG FileInternalInformation = 6;
inline constexpr ULONG FileEaInformation = 7;
inline constexpr ULONG FileRenameInformation = 10;
inline constexpr ULONG FileLinkInformation = 11;
inline constexpr ULONG FileNamesInformation = 12;
inline constexpr ULONG FileDispositionInformation = 13;
inline constexpr ULONG FileAllocationInformation = 19;
inline constexpr ULONG FileEndOfFileInformation = 20;
inline constexpr ULONG FileNetworkOpenInformation = 34;
inline constexpr ULONG FileAttributeTagInformation = 35;
inline constexpr ULONG FileIdBothDirectoryInformation = 37;

// Volume information classes.
inline constexpr ULONG FileFsVolumeInformation = 1;
inline constexpr ULONG FileFsLabelInformation = 2;
inline constexpr ULONG FileFsSizeInformation = 3;
inline constexpr ULONG FileFsDeviceInformation = 4;
inline constexpr ULONG FileFsAttributeInformation = 5;
inline constexpr ULONG FileFsFullSizeInformation = 7;

// Create dispositions, options and the actions reported back.
inline constexpr ULONG FILE_SUPERSEDE = 0, FILE_CREATE = 2, FILE_OPEN_IF = 3, FILE_OVERWRITE = 4, FILE_OVERWRITE_IF = 5;
inline constexpr ULONG FILE_SUPERSEDED = 0, FILE_OPENED = 1, FILE_CREATED = 2, FILE_OVERWRITTEN = 3, FILE_EXISTS = 4,
                       FILE_DOES_NOT_EXIST = 5;
inline constexpr ULONG FILE_DELETE_ON_CLOSE = 0x1000;
inline constexpr ULONG FILE_OPEN_BY_FILE_ID = 0x2000;
inline constexpr ULONG FILE_CREATE_TREE_CONNECTION = 0x80;
inline constexpr ULONG FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr ULONG FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr ULONG FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr ULONG FILE_SHARE_DELETE = 4;
inline constexpr ACCESS_MASK FILE_WRITE_DATA = 0x0002;
inline constexpr ACCESS_MASK FILE_APPEND_DATA = 0x0004;
inline constexpr ACCESS_MASK FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr ACCESS_MASK FILE_WRITE_ATTRIBUTES = 0x0100;

struct alignas(8) FILE_BASIC_INFORMATION
{
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    ULONG FileAttributes;
};
static_assert(sizeof(FILE_BASIC_INFORMATION) == 40);

struct FILE_STANDARD_INFORMATION
{
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    ULONG NumberOfLinks;
    BOOLEAN DeletePending;
    BOOLEAN Directory;
};
static_assert(sizeof(FILE_STANDARD_INFORMATION) == 24);

struct FILE_INTERNAL_INFORMATION
{
    LARGE_INTEGER IndexNumber;
};
struct FILE_EA_INFORMATION
{
    ULONG EaSize;
};
struct FILE_RENAME_INFORMATION
{
    BOOLEAN ReplaceIfExists;
    HANDLE RootDirectory;
    ULONG FileNameLength;
    WCHAR FileName[1];
};
struct FILE_DISPOSITION_INFORMATION
{
    BOOLEAN DeleteFile;
};
struct FILE_END_OF_FILE_INFORMATION
{
    LARGE_INTEGER EndOfFile;
};
struct alignas(8) FILE_NETWORK_OPEN_INFORMATION
{
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    ULONG FileAttributes;
};
static_assert(sizeof(FILE_NETWORK_OPEN_INFORMATION) == 56);
struct FILE_ATTRIBUTE_TAG_INFORMATION
{
    ULONG FileAttributes;
    ULONG ReparseTag;
};

// Directory entries: the name follows at offsetof(..., FileName).
struct FILE_DIRECTORY_INFORMATION
{
    ULONG NextEntryOffset;
    ULONG FileIndex;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER EndOfFile;
    LARGE_INTEGER AllocationSize;
    ULONG FileAttributes;
    ULONG FileNameLength;
    WCHAR FileName[1];
};
static_assert(offsetof(FILE_DIRECTORY_INFORMATION, FileName) == 64);
struct FILE_FULL_DIR_INFORMATION
{
    ULONG NextEntryOffset;
    ULONG FileIndex;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER EndOfFile;
    LARGE_INTEGER AllocationSize;
    ULONG FileAttributes;
    ULONG FileNameLength;
    ULONG EaSize;
    WCHAR FileName[1];
};
static_assert(offsetof(FILE_FULL_DIR_INFORMATION, FileName) == 68);
struct FILE_BOTH_DIR_INFORMATION
{
    ULONG NextEntryOffset;
    ULONG FileIndex;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER EndOfFile;
    LARGE_INTEGER AllocationSize;
    ULONG FileAttributes;
    ULONG FileNameLength;
    ULONG EaSize;
    CHAR ShortNameLength;
    WCHAR ShortName[12];
    WCHAR FileName[1];
};
static_assert(offsetof(FILE_BOTH_DIR_INFORMATION, FileName) == 94);
struct FILE_ID_BOTH_DIR_INFORMATION
{
    ULONG NextEntryOffset;
    ULONG FileIndex;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER EndOfFile;
    LARGE_INTEGER AllocationSize;
    ULONG FileAttributes;
    ULONG FileNameLength;
    ULONG EaSize;
    CHAR ShortNameLength;
    WCHAR ShortName[12];
    LARGE_INTEGER FileId;
    WCHAR FileName[1];
};
static_assert(offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName) == 104);
struct FILE_NAMES_INFORMATION
{
    ULONG NextEntryOffset;
    ULONG FileIndex;
    ULONG FileNameLength;
    WCHAR FileName[1];
};
static_assert(offsetof(FILE_NAMES_INFORMATION, FileName) == 12);

// Volume records: the label or name follows at offsetof(..., VolumeLabel / FileSystemName).
struct alignas(8) FILE_FS_VOLUME_INFORMATION
{
    LARGE_INTEGER VolumeCreationTime;
    ULONG VolumeSerialNumber;
    ULONG VolumeLabelLength;
    BOOLEAN SupportsObjects;
    WCHAR VolumeLabel[1];
};
static_assert(offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel) == 18 && sizeof(FILE_FS_VOLUME_INFORMATION) == 24);
struct FILE_FS_LABEL_INFORMATION
{
    ULONG VolumeLabelLength;
    WCHAR VolumeLabel[1];
};
struct FILE_FS_SIZE_INFORMATION
{
    LARGE_INTEGER TotalAllocationUnits;
    LARGE_INTEGER AvailableAllocationUnits;
    ULONG SectorsPerAllocationUnit;
    ULONG BytesPerSector;
};
static_assert(sizeof(FILE_FS_SIZE_INFORMATION) == 24);
struct FILE_FS_FULL_SIZE_INFORMATION
{
    LARGE_INTEGER TotalAllocationUnits;
    LARGE_INTEGER CallerAvailableAllocationUnits;
    LARGE_INTEGER ActualAvailableAllocationUnits;
    ULONG SectorsPerAllocationUnit;
    ULONG BytesPerSector;
};
static_assert(sizeof(FILE_FS_FULL_SIZE_INFORMATION) == 32);
struct FILE_FS_DEVICE_INFORMATION
{
    ULONG DeviceType;
    ULONG Characteristics;
};
struct FILE_FS_ATTRIBUTE_INFORMATION
{
    ULONG FileSystemAttributes;
    LONG MaximumComponentNameLength;
    ULONG FileSystemNameLength;
    WCHAR FileSystemName[1];
};
static_assert(offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName) == 12);
