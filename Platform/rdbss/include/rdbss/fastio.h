// The I/O manager's fast-I/O table: calls a file system answers without a request when it can
// (a false return sends the caller the ordinary request). 28 entries: the size, then 27 routines.
#pragma once

#include <nt/io.h>

using PFAST_IO_CHECK_IF_POSSIBLE = BOOLEAN (*)(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length,
                                               BOOLEAN Wait, ULONG LockKey, BOOLEAN CheckForReadOperation,
                                               PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
using PFAST_IO_READ_WRITE = BOOLEAN (*)(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length,
                                        BOOLEAN Wait, ULONG LockKey, PVOID Buffer, PIO_STATUS_BLOCK IoStatus,
                                        PDEVICE_OBJECT DeviceObject);
using PFAST_IO_QUERY_INFO = BOOLEAN (*)(PFILE_OBJECT FileObject, BOOLEAN Wait, PVOID Buffer,
                                        PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
using PFAST_IO_LOCK = BOOLEAN (*)(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, PLARGE_INTEGER Length,
                                  PEPROCESS ProcessId, ULONG Key, BOOLEAN FailImmediately, BOOLEAN ExclusiveLock,
                                  PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
using PFAST_IO_UNLOCK_SINGLE = BOOLEAN (*)(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, PLARGE_INTEGER Length,
                                           PEPROCESS ProcessId, ULONG Key, PIO_STATUS_BLOCK IoStatus,
                                           PDEVICE_OBJECT DeviceObject);
using PFAST_IO_UNLOCK_ALL = BOOLEAN (*)(PFILE_OBJECT FileObject, PEPROCESS ProcessId, PIO_STATUS_BLOCK IoStatus,
                                        PDEVICE_OBJECT DeviceObject);
using PFAST_IO_UNLOCK_ALL_BY_KEY = BOOLEAN (*)(PFILE_OBJECT FileObject, PVOID ProcessId, ULONG Key,
                                               PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
using PFAST_IO_DEVICE_CONTROL = BOOLEAN (*)(PFILE_OBJECT FileObject, BOOLEAN Wait, PVOID InputBuffer,
                                            ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                            ULONG IoControlCode, PIO_STATUS_BLOCK IoStatus,
                                            PDEVICE_OBJECT DeviceObject);
using PFAST_IO_FILE_ROUTINE = void (*)(PFILE_OBJECT FileObject);
using PFAST_IO_DETACH_DEVICE = void (*)(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice);
using PFAST_IO_ACQUIRE_FOR_MOD_WRITE = NTSTATUS (*)(PFILE_OBJECT FileObject, PLARGE_INTEGER EndingOffset,
                                                    PVOID *ResourceToRelease, PDEVICE_OBJECT DeviceObject);
using PFAST_IO_MDL_READ_WRITE = BOOLEAN (*)(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length,
                                            ULONG LockKey, PMDL *MdlChain, PIO_STATUS_BLOCK IoStatus,
                                            PDEVICE_OBJECT DeviceObject);
using PFAST_IO_MDL_READ_COMPLETE = BOOLEAN (*)(PFILE_OBJECT FileObject, PMDL MdlChain, PDEVICE_OBJECT DeviceObject);
using PFAST_IO_MDL_WRITE_COMPLETE = BOOLEAN (*)(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, PMDL MdlChain,
                                                PDEVICE_OBJECT DeviceObject);
using PFAST_IO_COMPRESSED = BOOLEAN (*)(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length,
                                        ULONG LockKey, PVOID Buffer, PMDL *MdlChain, PIO_STATUS_BLOCK IoStatus,
                                        PVOID CompressedDataInfo, ULONG CompressedDataInfoLength,
                                        PDEVICE_OBJECT DeviceObject);
using PFAST_IO_QUERY_OPEN = BOOLEAN (*)(PIRP Irp, PVOID NetworkInformation, PDEVICE_OBJECT DeviceObject);
using PFAST_IO_RELEASE_FOR_MOD_WRITE = NTSTATUS (*)(PFILE_OBJECT FileObject, PVOID ResourceToRelease,
                                                    PDEVICE_OBJECT DeviceObject);
using PFAST_IO_CC_FLUSH = NTSTATUS (*)(PFILE_OBJECT FileObject, PDEVICE_OBJECT DeviceObject);

struct FAST_IO_DISPATCH
{
    ULONG SizeOfFastIoDispatch;
    PFAST_IO_CHECK_IF_POSSIBLE FastIoCheckIfPossible;
    PFAST_IO_READ_WRITE FastIoRead;
    PFAST_IO_READ_WRITE FastIoWrite;
    PFAST_IO_QUERY_INFO FastIoQueryBasicInfo;
    PFAST_IO_QUERY_INFO FastIoQueryStandardInfo;
    PFAST_IO_LOCK FastIoLock;
    PFAST_IO_UNLOCK_SINGLE FastIoUnlockSingle;
    PFAST_IO_UNLOCK_ALL FastIoUnlockAll;
    PFAST_IO_UNLOCK_ALL_BY_KEY FastIoUnlockAllByKey;
    PFAST_IO_DEVICE_CONTROL FastIoDeviceControl;
    PFAST_IO_FILE_ROUTINE AcquireFileForNtCreateSection;
    PFAST_IO_FILE_ROUTINE ReleaseFileForNtCreateSection;
    PFAST_IO_DETACH_DEVICE FastIoDetachDevice;
    PFAST_IO_QUERY_INFO FastIoQueryNetworkOpenInfo;
    PFAST_IO_ACQUIRE_FOR_MOD_WRITE AcquireForModWrite;
    PFAST_IO_MDL_READ_WRITE MdlRead;
    PFAST_IO_MDL_READ_COMPLETE MdlReadComplete;
    PFAST_IO_MDL_READ_WRITE PrepareMdlWrite;
    PFAST_IO_MDL_WRITE_COMPLETE MdlWriteComplete;
    PFAST_IO_COMPRESSED FastIoReadCompressed;
    PFAST_IO_COMPRESSED FastIoWriteCompressed;
    PFAST_IO_MDL_READ_COMPLETE MdlReadCompleteCompressed;
    PFAST_IO_MDL_WRITE_COMPLETE MdlWriteCompleteCompressed;
    PFAST_IO_QUERY_OPEN FastIoQueryOpen;
    PFAST_IO_RELEASE_FOR_MOD_WRITE ReleaseForModWrite;
    PFAST_IO_CC_FLUSH AcquireForCcFlush;
    PFAST_IO_CC_FLUSH ReleaseForCcFlush;
};
using PFAST_IO_DISPATCH = FAST_IO_DISPATCH *;
static_assert(sizeof(FAST_IO_DISPATCH) == 28 * sizeof(PVOID));
#if UINTPTR_MAX == UINT32_MAX
static_assert(sizeof(FAST_IO_DISPATCH) == 0x70);
#endif
