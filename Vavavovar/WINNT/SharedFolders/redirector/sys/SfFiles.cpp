// The callbacks on files: each answers STATUS_NOT_IMPLEMENTED until files on shares are served.
#include "SfDriver.h"

#include <nt/status.h>

// These functions touch neither the context nor the host. They share names and signatures with
// definitions in SfDirectory.cpp and SfFileInfo.cpp, so an image can link only one definition of
// each.
NTSTATUS SfCreate(PRX_CONTEXT) noexcept { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS SfCleanupFobx(PRX_CONTEXT) noexcept { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS SfFlush(PRX_CONTEXT) noexcept { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS SfTruncate(PRX_CONTEXT) noexcept { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS SfQueryDirectory(PRX_CONTEXT) noexcept { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS SfQueryFileInfo(PRX_CONTEXT) noexcept { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS SfSetFileInfo(PRX_CONTEXT) noexcept { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS SfQueryVolumeInfo(PRX_CONTEXT) noexcept { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS SfRead(PRX_CONTEXT) noexcept { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS SfWrite(PRX_CONTEXT) noexcept { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS SfLocks(PRX_CONTEXT) noexcept { return STATUS_NOT_IMPLEMENTED; }
// Returns ULONG, unlike the others, so the status arrives as a nonzero unsigned number; both size
// arguments keep the values the caller put there.
ULONG SfExtendFile(PRX_CONTEXT, PLARGE_INTEGER, PLARGE_INTEGER) noexcept { return STATUS_NOT_IMPLEMENTED; }
