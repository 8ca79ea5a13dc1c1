// The object manager: references, handles, and opening devices by name.
#pragma once

#include <nt/io.h>

// Declares how kernel objects are reached by handle and kept alive by reference. ZwCreateFile
// yields a handle, ObReferenceObjectByHandle turns one into a counted pointer, and the two
// lifetimes end separately: ZwClose gives up the handle, ObfDereferenceObject the reference. A
// successful lookup must therefore be balanced by one dereference, even after the handle is
// closed.
struct _OBJECT_TYPE;
using POBJECT_TYPE = _OBJECT_TYPE *;

inline constexpr ULONG FILE_OPEN = 1;
inline constexpr ULONG FILE_DIRECTORY_FILE = 0x01;
inline constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x40;
// Needs SYNCHRONIZE in the desired access, since the I/O manager waits on the file object.
inline constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x20;
inline constexpr ULONG FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr ULONG FILE_SHARE_READ = 1;
inline constexpr ULONG FILE_SHARE_WRITE = 2;
inline constexpr ACCESS_MASK FILE_READ_DATA = 0x0001;
inline constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
inline constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;
inline constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
inline constexpr ACCESS_MASK FILE_ALL_ACCESS = 0x001F01FF;
inline constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
inline constexpr ACCESS_MASK THREAD_ALL_ACCESS = 0x001FFFFF;

extern "C" {
// These have the type of the ObjectType parameter, so they are passed as they are, without a
// dereference.
extern POBJECT_TYPE ExEventObjectType;
extern POBJECT_TYPE ExSemaphoreObjectType;
extern POBJECT_TYPE PsThreadType;
extern POBJECT_TYPE IoFileObjectType;

/** Type null accepts any object. Handles of another process are refused in user mode. */
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID *Object, PVOID HandleInformation) noexcept;
// Takes an extra reference; the caller must already hold one, or the object could vanish first.
void ObfReferenceObject(PVOID Object) noexcept;
void ObfDereferenceObject(PVOID Object) noexcept;
NTSTATUS ZwClose(HANDLE Handle) noexcept;
NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength) noexcept;
}
#define ObReferenceObject ObfReferenceObject
#define ObDereferenceObject ObfDereferenceObject
