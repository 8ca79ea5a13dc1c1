// The scalar types, counted strings, lists and basic records of the simulated kernel's
// interface. Widths follow the platform's LLP64 model: LONG and ULONG are 32 bits on every
// build, pointers and ULONG_PTR follow the host.
#pragma once

#include <cstddef>
#include <cstdint>

#define NTAPI
#define NTKERNELAPI
#define IN
#define OUT
#define OPTIONAL

using VOID = void;
using PVOID = void *;
using CHAR = char;
using UCHAR = uint8_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using LONG = int32_t;
using ULONG = uint32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using LONG64 = int64_t;
using ULONG64 = uint64_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using SIZE_T = size_t;
using WCHAR = char16_t;
using BOOLEAN = uint8_t;
using NTSTATUS = int32_t;
using HANDLE = void *;
using KAFFINITY = ULONG_PTR;
using ACCESS_MASK = ULONG;
using PUCHAR = UCHAR *;
using PUSHORT = USHORT *;
using PULONG = ULONG *;
using PCHAR = CHAR *;
using PWCHAR = WCHAR *;
using PWSTR = WCHAR *;
using PCWSTR = const WCHAR *;
using PCSTR = const char *;
using PHANDLE = HANDLE *;
using PNTSTATUS = NTSTATUS *;
using PSIZE_T = SIZE_T *;
using PULONG_PTR = ULONG_PTR *;

inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

constexpr bool NT_SUCCESS(NTSTATUS rc) noexcept { return rc >= 0; }

union LARGE_INTEGER
{
    struct
    {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER *;
using PHYSICAL_ADDRESS = LARGE_INTEGER;
using PPHYSICAL_ADDRESS = PHYSICAL_ADDRESS *;

union ULARGE_INTEGER
{
    struct
    {
        ULONG LowPart;
        ULONG HighPart;
    } u;
    ULONGLONG QuadPart;
};

struct LIST_ENTRY
{
    LIST_ENTRY *Flink;
    LIST_ENTRY *Blink;
};
using PLIST_ENTRY = LIST_ENTRY *;

struct SINGLE_LIST_ENTRY
{
    SINGLE_LIST_ENTRY *Next;
};
using PSINGLE_LIST_ENTRY = SINGLE_LIST_ENTRY *;

/** Counted UTF-16 string; the lengths are in bytes, the text need not be terminated. */
struct UNICODE_STRING
{
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING *;
using PCUNICODE_STRING = const UNICODE_STRING *;

struct ANSI_STRING
{
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
};
using PANSI_STRING = ANSI_STRING *;

struct IO_STATUS_BLOCK
{
    union
    {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK *;

using KIRQL = UCHAR;
using PKIRQL = KIRQL *;
inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;
inline constexpr KIRQL CLOCK_LEVEL = 13;
inline constexpr KIRQL HIGH_LEVEL = 15;

enum MODE : CHAR
{
    KernelMode = 0,
    UserMode = 1,
};
using KPROCESSOR_MODE = CHAR;

struct OBJECT_ATTRIBUTES
{
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES *;

inline constexpr ULONG OBJ_INHERIT = 0x02;
inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;
inline constexpr ULONG OBJ_KERNEL_HANDLE = 0x200;

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES p, PUNICODE_STRING n, ULONG a, HANDLE r,
                                       PVOID s) noexcept
{
    p->Length = sizeof(OBJECT_ATTRIBUTES);
    p->RootDirectory = r;
    p->ObjectName = n;
    p->Attributes = a;
    p->SecurityDescriptor = s;
    p->SecurityQualityOfService = nullptr;
}

#define CONTAINING_RECORD(address, type, field) \
    (reinterpret_cast<type *>(reinterpret_cast<char *>(address) - offsetof(type, field)))

inline constexpr ULONG PAGE_SIZE = 4096;
inline constexpr ULONG PAGE_SHIFT = 12;
