// Run-time library: list helpers, counted strings, bit maps, version, routine lookup, debug
// output and the system-information classes the loader uses.
#pragma once

#include <nt/ke.h>

// Doubly linked lists.
inline void InitializeListHead(PLIST_ENTRY Head) noexcept { Head->Flink = Head->Blink = Head; }
inline bool IsListEmpty(const LIST_ENTRY *Head) noexcept { return Head->Flink == Head; }
inline void InsertTailList(PLIST_ENTRY Head, PLIST_ENTRY Entry) noexcept
{
    Entry->Flink = Head;
    Entry->Blink = Head->Blink;
    Head->Blink->Flink = Entry;
    Head->Blink = Entry;
}
inline void InsertHeadList(PLIST_ENTRY Head, PLIST_ENTRY Entry) noexcept
{
    Entry->Flink = Head->Flink;
    Entry->Blink = Head;
    Head->Flink->Blink = Entry;
    Head->Flink = Entry;
}
inline bool RemoveEntryList(PLIST_ENTRY Entry) noexcept
{
    PLIST_ENTRY next = Entry->Flink, prev = Entry->Blink;
    prev->Flink = next;
    next->Blink = prev;
    return next == prev;
}
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY Head) noexcept
{
    PLIST_ENTRY e = Head->Flink;
    RemoveEntryList(e);
    return e;
}

// Counted strings.
extern "C" {
void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) noexcept;
void RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString) noexcept;
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                              BOOLEAN CaseInSensitive) noexcept;
void RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) noexcept;
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) noexcept;
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) noexcept;
NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String) noexcept;
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING Destination, PCUNICODE_STRING Source,
                                      BOOLEAN AllocateDestinationString) noexcept;
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING Destination, const ANSI_STRING *Source,
                                      BOOLEAN AllocateDestinationString) noexcept;
void RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) noexcept;
void RtlFreeAnsiString(PANSI_STRING AnsiString) noexcept;
}

// Bit maps.
struct RTL_BITMAP
{
    ULONG SizeOfBitMap;
    PULONG Buffer;
};
using PRTL_BITMAP = RTL_BITMAP *;

extern "C" {
void RtlInitializeBitMap(PRTL_BITMAP BitMapHeader, PULONG BitMapBuffer, ULONG SizeOfBitMap) noexcept;
void RtlClearAllBits(PRTL_BITMAP BitMapHeader) noexcept;
void RtlSetAllBits(PRTL_BITMAP BitMapHeader) noexcept;
void RtlSetBits(PRTL_BITMAP BitMapHeader, ULONG StartingIndex, ULONG NumberToSet) noexcept;
void RtlClearBits(PRTL_BITMAP BitMapHeader, ULONG StartingIndex, ULONG NumberToClear) noexcept;
BOOLEAN RtlTestBit(PRTL_BITMAP BitMapHeader, ULONG BitNumber) noexcept;
BOOLEAN RtlAreBitsClear(PRTL_BITMAP BitMapHeader, ULONG StartingIndex, ULONG Length) noexcept;
/** 0xFFFFFFFF when no run of clear bits is long enough. */
ULONG RtlFindClearBitsAndSet(PRTL_BITMAP BitMapHeader, ULONG NumberToFind, ULONG HintIndex) noexcept;
ULONG RtlNumberOfSetBits(PRTL_BITMAP BitMapHeader) noexcept;
}

// Version, routine lookup, system information.
extern "C" {
/** Fills what is asked for; the result is TRUE on a checked build. */
BOOLEAN PsGetVersion(PULONG MajorVersion, PULONG MinorVersion, PULONG BuildNumber,
                     PUNICODE_STRING CSDVersion) noexcept;
PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName) noexcept;
NTSTATUS ZwSetSystemInformation(ULONG SystemInformationClass, PVOID SystemInformation,
                                ULONG SystemInformationLength) noexcept;
}

inline constexpr ULONG SystemUnloadGdiDriverInformation = 27;
inline constexpr ULONG SystemLoadGdiDriverInSystemSpace = 54;

struct _IMAGE_EXPORT_DIRECTORY;

/** The driver-information record of the image loading class. */
struct SYSTEM_GDI_DRIVER_INFORMATION
{
    UNICODE_STRING DriverName;
    PVOID ImageAddress;
    PVOID SectionPointer;
    PVOID EntryPoint;
    _IMAGE_EXPORT_DIRECTORY *ExportSectionPointer;
    ULONG ImageLength;
};
static_assert(sizeof(SYSTEM_GDI_DRIVER_INFORMATION) == (sizeof(void *) == 8 ? 56 : 28));

// Debug output and fatal stops.
extern "C" {
/** Formats like printf, with %ws (UTF-16 text), %wZ (UNICODE_STRING) and %Z (ANSI_STRING). */
ULONG DbgPrint(PCSTR Format, ...) noexcept;
[[noreturn]] void KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4);
/** Whether a kernel debugger is attached (ntsim::SetKernelDebugger); none at start. */
extern BOOLEAN KdDebuggerEnabled;
extern BOOLEAN KdDebuggerNotPresent;
/** Breaks into the kernel debugger; the simulation records the status (ntsim::TakeDebugBreaks). */
void DbgBreakPointWithStatus(ULONG Status) noexcept;
}
