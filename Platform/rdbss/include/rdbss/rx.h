// The redirector library that network mini-redirectors plug into: its device object, the
// callback table a mini-redirector registers, the records of servers, shares and their
// connections with the mini-redirector's extensions, the request contexts, registration, start
// and stop, the dispatch of requests, and worker threads.
#pragma once

#include <nt/io.h>

#include <cstdint>

using NODE_TYPE_CODE = USHORT;
using NODE_BYTE_SIZE = USHORT;
using LOGICAL = ULONG;
using PBOOLEAN = BOOLEAN *;
using PLONGLONG = LONGLONG *;

// Node types of the library's records.
inline constexpr NODE_TYPE_CODE RDBSS_NTC_SRVCALL = 0xEB10;
inline constexpr NODE_TYPE_CODE RDBSS_NTC_NETROOT = 0xEB11;
inline constexpr NODE_TYPE_CODE RDBSS_NTC_V_NETROOT = 0xEB12;
inline constexpr NODE_TYPE_CODE RDBSS_NTC_DEVICE_FCB = 0xEB9A;
inline constexpr NODE_TYPE_CODE RDBSS_NTC_RX_CONTEXT = 0xEB40;
inline constexpr NODE_TYPE_CODE RDBSS_NTC_MINIRDR_DISPATCH = 0xEBFF;
inline constexpr NODE_TYPE_CODE RDBSS_NTC_SRVOPEN = 0xEB1C;
inline constexpr NODE_TYPE_CODE RDBSS_NTC_FOBX = 0xEB1D;
/** File control blocks carry their storage type as node type, unknown until initialised. */
inline constexpr NODE_TYPE_CODE RDBSS_NTC_STORAGE_TYPE_UNKNOWN = 0xEC00;
inline constexpr NODE_TYPE_CODE RDBSS_NTC_STORAGE_TYPE_FILE = 0xEC03;

struct RX_CONTEXT;
struct MRX_SRV_CALL;
struct MRX_NET_ROOT;
struct MRX_V_NET_ROOT;
struct MRX_FCB;
struct MRX_SRV_OPEN;
struct MRX_FOBX;
struct MINIRDR_DISPATCH;
struct RDBSS_DEVICE_OBJECT;
struct NET_ROOT;      // the library's own records behind the mini-redirector's views
struct V_NET_ROOT;
using PRX_CONTEXT = RX_CONTEXT *;
using PMRX_SRV_CALL = MRX_SRV_CALL *;
using PMRX_NET_ROOT = MRX_NET_ROOT *;
using PMRX_V_NET_ROOT = MRX_V_NET_ROOT *;
using PMRX_FCB = MRX_FCB *;
using PMRX_SRV_OPEN = MRX_SRV_OPEN *;
using PMRX_FOBX = MRX_FOBX *;
using PMINIRDR_DISPATCH = MINIRDR_DISPATCH *;
using PRDBSS_DEVICE_OBJECT = RDBSS_DEVICE_OBJECT *;
using PNET_ROOT = NET_ROOT *;
using PV_NET_ROOT = V_NET_ROOT *;

/** The library's device object: the platform's, then the library's fields; the
 *  mini-redirector's own extension (registered size) follows right behind it. */
struct alignas(8) RDBSS_DEVICE_OBJECT
{
    DEVICE_OBJECT DeviceObject;
    ULONG RegistrationControls;
    PMINIRDR_DISPATCH Dispatch;
    UNICODE_STRING DeviceName;
    volatile LONG NumberOfActiveFcbs;   // open file control blocks (STOP refuses while any)
    volatile LONG StartStopState;       // RX_STARTED once the mini-redirector's start succeeded
    PVOID pLibraryPrivate;
};
inline constexpr LONG RX_STOPPED = 0;
inline constexpr LONG RX_STARTED = 1;

/** The mini-redirector's extension of its device object. */
inline void *RxMiniRdrDeviceExtension(PRDBSS_DEVICE_OBJECT pRxDev) noexcept
{
    return reinterpret_cast<uint8_t *>(pRxDev) + sizeof(RDBSS_DEVICE_OBJECT);
}

// Server calls, net roots and virtual net roots as the mini-redirector sees them; Context is
// its extension when the library manages it.
struct MRX_SRV_CALL
{
    NODE_TYPE_CODE NodeTypeCode;
    NODE_BYTE_SIZE NodeByteSize;
    PVOID Context;
    PVOID Context2;
    PRDBSS_DEVICE_OBJECT RxDeviceObject;
    PUNICODE_STRING pSrvCallName;
    ULONG Flags;
};

enum NET_ROOT_TYPE : UCHAR
{
    NET_ROOT_DISK = 0,
    NET_ROOT_PIPE = 1,
    NET_ROOT_COMM = 2,
    NET_ROOT_PRINT = 3,
    NET_ROOT_WILD = 4,
    NET_ROOT_MAILSLOT = 5,
};
inline constexpr ULONG MRX_NET_ROOT_STATE_GOOD = 0;
inline constexpr ULONG MRX_NET_ROOT_STATE_BAD = 3;

struct MRX_NET_ROOT
{
    NODE_TYPE_CODE NodeTypeCode;
    NODE_BYTE_SIZE NodeByteSize;
    PMRX_SRV_CALL pSrvCall;
    PVOID Context;
    PVOID Context2;
    ULONG Flags;
    volatile ULONG NumberOfFcbs;
    volatile ULONG NumberOfSrvOpens;
    ULONG MRxNetRootState;
    NET_ROOT_TYPE Type;
    DEVICE_TYPE DeviceType;
    PUNICODE_STRING pNetRootName;
};

struct MRX_V_NET_ROOT
{
    NODE_TYPE_CODE NodeTypeCode;
    NODE_BYTE_SIZE NodeByteSize;
    PMRX_NET_ROOT pNetRoot;
    PVOID Context;
    PVOID Context2;
    ULONG Flags;
    volatile ULONG NumberOfOpens;
    volatile ULONG NumberOfFobxs;
    NTSTATUS ConstructionStatus;
};

// File control blocks (one per path on a net root), server opens (one per open the
// mini-redirector made) and file object extensions (one per file object).
inline constexpr ULONG FCB_STATE_DELETE_ON_CLOSE = 0x00000001;
inline constexpr ULONG FCB_STATE_PAGING_FILE = 0x00000004;
inline constexpr ULONG FCB_STATE_TEMPORARY = 0x00000020;
inline constexpr ULONG FCB_STATE_READCACHING_ENABLED = 0x02000000;
inline constexpr ULONG SRVOPEN_FLAG_FILE_RENAMED = 0x10;
inline constexpr ULONG SRVOPEN_FLAG_FILE_DELETED = 0x20;

struct FCB_HEADER
{
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER FileSize;
    LARGE_INTEGER ValidDataLength;
};

struct MRX_FCB
{
    NODE_TYPE_CODE NodeTypeCode;
    NODE_BYTE_SIZE NodeByteSize;
    PMRX_NET_ROOT pNetRoot;
    PVOID Context;
    PVOID Context2;
    ULONG FcbState;
    volatile ULONG OpenCount;
    volatile ULONG UncleanCount;
    FCB_HEADER Header;
    ULONG Attributes;
    ULONG NumberOfLinks;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER LastChangeTime;
    /** The path within the share ("\dir\a.txt"; empty for the share's root). */
    PUNICODE_STRING pAlreadyPrefixedName;
    PVOID pExclusiveOwner;          // the thread holding the main resource exclusively
};

struct MRX_SRV_OPEN
{
    NODE_TYPE_CODE NodeTypeCode;
    NODE_BYTE_SIZE NodeByteSize;
    PMRX_FCB pFcb;
    PMRX_V_NET_ROOT pVNetRoot;
    PVOID Context;
    PVOID Context2;
    ULONG Flags;
    PUNICODE_STRING pAlreadyPrefixedName;
};

struct MRX_FOBX
{
    NODE_TYPE_CODE NodeTypeCode;
    NODE_BYTE_SIZE NodeByteSize;
    PMRX_SRV_OPEN pSrvOpen;
    PFILE_OBJECT AssociatedFileObject;
    PVOID Context;                  // the mini-redirector's extension when the library manages it
    PVOID Context2;
    ULONG Flags;
    UNICODE_STRING UnicodeQueryTemplate;
    ULONG OffsetOfNextEaToReturn;
};

/** What the mini-redirector knows of a file when its control block is first opened. */
struct FCB_INIT_PACKET
{
    PULONG pAttributes;
    PULONG pNumLinks;
    PLARGE_INTEGER pCreationTime;
    PLARGE_INTEGER pLastAccessTime;
    PLARGE_INTEGER pLastWriteTime;
    PLARGE_INTEGER pLastChangeTime;
    PLARGE_INTEGER pAllocationSize;
    PLARGE_INTEGER pFileSize;
    PLARGE_INTEGER pValidDataLength;
};
using RX_FILE_TYPE = NODE_TYPE_CODE;

// Creating a server call: the mini-redirector answers through the calldown's callback, at once or
// later from another thread.
struct MRX_SRVCALLDOWN_STRUCTURE;
struct MRX_SRVCALL_CALLBACK_CONTEXT
{
    MRX_SRVCALLDOWN_STRUCTURE *SrvCalldownStructure;
    ULONG CallbackContextOrdinal;
    PRDBSS_DEVICE_OBJECT RxDeviceObject;
    NTSTATUS Status;
    PVOID RecommunicateContext;
};
using PMRX_SRVCALL_CALLBACK_CONTEXT = MRX_SRVCALL_CALLBACK_CONTEXT *;
using PMRX_SRVCALL_CALLBACK = void (*)(PMRX_SRVCALL_CALLBACK_CONTEXT Context);
struct MRX_SRVCALLDOWN_STRUCTURE
{
    KEVENT FinishEvent;
    PRX_CONTEXT RxContext;
    PMRX_SRV_CALL SrvCall;
    PMRX_SRVCALL_CALLBACK CallBack;
    MRX_SRVCALL_CALLBACK_CONTEXT CallbackContexts[1];
};
using PMRX_SRVCALLDOWN_STRUCTURE = MRX_SRVCALLDOWN_STRUCTURE *;

// Creating a virtual net root: answered through the context's callback.
struct MRX_CREATENETROOT_CONTEXT;
using PMRX_CREATENETROOT_CONTEXT = MRX_CREATENETROOT_CONTEXT *;
using PMRX_NETROOT_CALLBACK = void (*)(PMRX_CREATENETROOT_CONTEXT Context);
struct MRX_CREATENETROOT_CONTEXT
{
    PRX_CONTEXT RxContext;
    PMRX_V_NET_ROOT pVNetRoot;
    KEVENT FinishEvent;
    NTSTATUS VirtualNetRootStatus;
    NTSTATUS NetRootStatus;
    PMRX_NETROOT_CALLBACK Callback;
};

// Request contexts.
inline constexpr ULONG RX_CONTEXT_FLAG_WAIT = 0x00000002;          // the request may block
inline constexpr ULONG RX_CONTEXT_FLAG_IN_FSP = 0x00000200;        // on one of the library's workers
inline constexpr ULONG RX_CONTEXT_FLAG_ASYNC_OPERATION = 0x00000400;
/** Create flags: the library took a trailing backslash off the name. */
inline constexpr ULONG RX_CONTEXT_CREATE_FLAG_STRIPPED_TRAILING_BACKSLASH = 0x2;

/** The create parameters of an open, as the request carried them. */
struct NT_CREATE_PARAMETERS
{
    ACCESS_MASK DesiredAccess;
    LARGE_INTEGER AllocationSize;
    ULONG FileAttributes;
    ULONG ShareAccess;
    ULONG Disposition;
    ULONG CreateOptions;
    PIO_SECURITY_CONTEXT SecurityContext;
};

// Low I/O operations, each a slot of the mini-redirector's submit table.
inline constexpr USHORT LOWIO_OP_READ = 0;
inline constexpr USHORT LOWIO_OP_WRITE = 1;
inline constexpr USHORT LOWIO_OP_SHAREDLOCK = 2;
inline constexpr USHORT LOWIO_OP_EXCLUSIVELOCK = 3;
inline constexpr USHORT LOWIO_OP_UNLOCK = 4;
inline constexpr USHORT LOWIO_OP_UNLOCK_MULTIPLE = 5;
inline constexpr USHORT LOWIO_OP_FSCTL = 6;
inline constexpr USHORT LOWIO_OP_IOCTL = 7;
inline constexpr USHORT LOWIO_OP_NOTIFY_CHANGE_DIRECTORY = 8;
inline constexpr USHORT LOWIO_OP_CLEAROUT = 9;
inline constexpr USHORT LOWIO_OP_MAXIMUM = 9;

inline constexpr USHORT LOWIO_CONTEXT_FLAG_SYNCCALL = 0x01;
inline constexpr ULONG LOWIO_READWRITEFLAG_PAGING_IO = 0x01;
inline constexpr ULONG LOWIO_LOCKSFLAG_FAIL_IMMEDIATELY = 0x01;
inline constexpr ULONG LOWIO_LOCKSFLAG_EXCLUSIVELOCK = 0x02;

struct LOWIO_LOCK_LIST
{
    LOWIO_LOCK_LIST *Next;
    ULONG LockNumber;
    LARGE_INTEGER ByteOffset;
    LARGE_INTEGER Length;
    BOOLEAN ExclusiveLock;
    ULONG Key;
};

struct LOWIO_CONTEXT
{
    USHORT Operation;
    USHORT Flags;
    union
    {
        struct
        {
            ULONG Flags;
            PMDL Buffer;
            LONGLONG ByteOffset;
            ULONG ByteCount;
            ULONG Key;
        } ReadWrite;
        struct
        {
            LOWIO_LOCK_LIST *LockList;
            LONGLONG Length;
            ULONG Flags;
            ULONG Key;
            LONGLONG ByteOffset;
        } Locks;
        struct
        {
            ULONG FsControlCode;        // the control code of a file-system or device control
            ULONG InputBufferLength;
            PVOID pInputBuffer;
            ULONG OutputBufferLength;
            PVOID pOutputBuffer;
            UCHAR MinorFunction;
        } FsCtl;
    } ParamsFor;
};

struct RX_CONTEXT
{
    NODE_TYPE_CODE NodeTypeCode;
    NODE_BYTE_SIZE NodeByteSize;
    volatile LONG ReferenceCount;
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    /** Set by a callback that wants the request repeated on a worker thread (it returns
     *  STATUS_PENDING); the library then repeats it there with the wait flag. */
    BOOLEAN PostRequest;
    PIRP CurrentIrp;
    PIO_STACK_LOCATION CurrentIrpSp;
    PMRX_FCB pFcb;
    PMRX_FOBX pFobx;
    PMRX_SRV_OPEN pRelevantSrvOpen;
    PRDBSS_DEVICE_OBJECT RxDeviceObject;
    ULONG Flags;
    NTSTATUS StoredStatus;
    ULONG_PTR InformationToReturn;
    PVOID MRxContext[4];
    struct
    {
        ULONG FsInformationClass;   // the file, directory or volume information class
        PVOID Buffer;
        LONG Length;                // what remains of the buffer
    } Info;
    struct
    {
        NT_CREATE_PARAMETERS NtCreateParameters;
        ULONG ReturnedCreateInformation;
        PMRX_SRV_CALL pSrvCall;
        PMRX_NET_ROOT pNetRoot;
        PMRX_V_NET_ROOT pVNetRoot;
        PVOID EaBuffer;
        ULONG EaLength;
        ULONG Flags;
    } Create;
    struct
    {
        ULONG FileIndex;
        BOOLEAN RestartScan;
        BOOLEAN ReturnSingleEntry;
        BOOLEAN IndexSpecified;
        BOOLEAN InitialQuery;
    } QueryDirectory;
    LOWIO_CONTEXT LowIoContext;
    PVOID pLibraryPrivate;
};

// The mini-redirector's callbacks.
using PMRX_CALLDOWN = NTSTATUS (*)(PRX_CONTEXT RxContext);
using PMRX_CALLDOWN_CTX = NTSTATUS (*)(PRX_CONTEXT RxContext, PRDBSS_DEVICE_OBJECT RxDeviceObject);
using PMRX_CREATE_SRVCALL = NTSTATUS (*)(PMRX_SRV_CALL SrvCall, PMRX_SRVCALL_CALLBACK_CONTEXT CallbackContext);
using PMRX_SRVCALL_WINNER_NOTIFY = NTSTATUS (*)(PMRX_SRV_CALL SrvCall, BOOLEAN ThisMinirdrIsTheWinner,
                                                PVOID RecommunicateContext);
using PMRX_FINALIZE_SRVCALL_CALLDOWN = NTSTATUS (*)(PMRX_SRV_CALL SrvCall, BOOLEAN Force);
using PMRX_CREATE_V_NET_ROOT = NTSTATUS (*)(PMRX_CREATENETROOT_CONTEXT CreateNetRootContext);
using PMRX_FINALIZE_V_NET_ROOT_CALLDOWN = NTSTATUS (*)(PMRX_V_NET_ROOT VNetRoot, PBOOLEAN Force);
using PMRX_FINALIZE_NET_ROOT_CALLDOWN = NTSTATUS (*)(PMRX_NET_ROOT NetRoot, PBOOLEAN Force);
using PMRX_UPDATE_NETROOT_STATE = NTSTATUS (*)(PRX_CONTEXT RxContext);
using PMRX_EXTRACT_NETROOT_NAME = void (*)(PUNICODE_STRING FilePathName, PMRX_SRV_CALL SrvCall,
                                           PUNICODE_STRING NetRootName, PUNICODE_STRING RestOfName);
using PMRX_DEALLOCATE_FOR_FCB = NTSTATUS (*)(PMRX_FCB Fcb);
using PMRX_DEALLOCATE_FOR_FOBX = NTSTATUS (*)(PMRX_FOBX Fobx);
using PMRX_FORCECLOSED_CALLDOWN = NTSTATUS (*)(PMRX_SRV_OPEN SrvOpen);
using PMRX_IS_LOCK_REALIZABLE = NTSTATUS (*)(PMRX_FCB Fcb, PLARGE_INTEGER ByteOffset, PLARGE_INTEGER Length,
                                             ULONG LowIoLockFlags);
using PMRX_COMPUTE_NEW_BUFFERING_STATE = NTSTATUS (*)(PMRX_SRV_OPEN SrvOpen, PVOID MRxContext,
                                                      PULONG NewBufferingState);
using PMRX_EXTENDFILE_CALLDOWN = ULONG (*)(PRX_CONTEXT RxContext, PLARGE_INTEGER NewFileSize,
                                           PLARGE_INTEGER NewAllocationSize);
using PMRX_COMPLETE_BUFFERING_STATE_CHANGE = NTSTATUS (*)(PRX_CONTEXT RxContext, PMRX_SRV_OPEN SrvOpen,
                                                          PVOID MRxContext);

// MRxFlags: the library allocates these extensions of the mini-redirector's sizes.
inline constexpr ULONG RDBSS_MANAGE_SRV_CALL_EXTENSION = 0x01;
inline constexpr ULONG RDBSS_MANAGE_NET_ROOT_EXTENSION = 0x02;
inline constexpr ULONG RDBSS_MANAGE_V_NET_ROOT_EXTENSION = 0x04;
inline constexpr ULONG RDBSS_MANAGE_FCB_EXTENSION = 0x08;
inline constexpr ULONG RDBSS_MANAGE_SRV_OPEN_EXTENSION = 0x10;
inline constexpr ULONG RDBSS_MANAGE_FOBX_EXTENSION = 0x20;

/** The mini-redirector's table: 63 callback slots after the header; unused slots stay null. */
struct MINIRDR_DISPATCH
{
    NODE_TYPE_CODE NodeTypeCode;
    NODE_BYTE_SIZE NodeByteSize;
    ULONG MRxFlags;
    ULONG MRxSrvCallSize;
    ULONG MRxNetRootSize;
    ULONG MRxVNetRootSize;
    ULONG MRxFcbSize;
    ULONG MRxSrvOpenSize;
    ULONG MRxFobxSize;

    PMRX_CALLDOWN_CTX MRxStart;
    PMRX_CALLDOWN_CTX MRxStop;
    PMRX_CALLDOWN MRxCancel;

    PMRX_CALLDOWN MRxCreate;
    PMRX_CALLDOWN MRxCollapseOpen;
    PMRX_CALLDOWN MRxShouldTryToCollapseThisOpen;
    PMRX_CALLDOWN MRxFlush;
    PMRX_CALLDOWN MRxZeroExtend;
    PMRX_CALLDOWN MRxTruncate;
    PMRX_CALLDOWN MRxCleanupFobx;
    PMRX_CALLDOWN MRxCloseSrvOpen;
    PMRX_DEALLOCATE_FOR_FCB MRxDeallocateForFcb;
    PMRX_DEALLOCATE_FOR_FOBX MRxDeallocateForFobx;
    PMRX_IS_LOCK_REALIZABLE MRxIsLockRealizable;
    PMRX_FORCECLOSED_CALLDOWN MRxForceClosed;

    PMRX_CALLDOWN MRxQueryDirectory;
    PMRX_CALLDOWN MRxQueryFileInfo;
    PMRX_CALLDOWN MRxSetFileInfo;
    PMRX_CALLDOWN MRxSetFileInfoAtCleanup;
    PMRX_CALLDOWN MRxQueryEaInfo;
    PMRX_CALLDOWN MRxSetEaInfo;
    PMRX_CALLDOWN MRxQuerySdInfo;
    PMRX_CALLDOWN MRxSetSdInfo;
    PMRX_CALLDOWN MRxQueryQuotaInfo;
    PMRX_CALLDOWN MRxSetQuotaInfo;
    PMRX_CALLDOWN MRxQueryVolumeInfo;
    PMRX_CALLDOWN MRxSetVolumeInfo;
    PMRX_CALLDOWN MRxIsValidDirectory;

    PMRX_COMPUTE_NEW_BUFFERING_STATE MRxComputeNewBufferingState;
    PMRX_CALLDOWN MRxLowIOSubmit[LOWIO_OP_MAXIMUM + 1];
    PMRX_EXTENDFILE_CALLDOWN MRxExtendForCache;
    PMRX_EXTENDFILE_CALLDOWN MRxExtendForNonCache;
    PMRX_COMPLETE_BUFFERING_STATE_CHANGE MRxCompleteBufferingStateChangeRequest;

    PMRX_CREATE_V_NET_ROOT MRxCreateVNetRoot;
    PMRX_FINALIZE_V_NET_ROOT_CALLDOWN MRxFinalizeVNetRoot;
    PMRX_FINALIZE_NET_ROOT_CALLDOWN MRxFinalizeNetRoot;
    PMRX_UPDATE_NETROOT_STATE MRxUpdateNetRootState;
    PMRX_EXTRACT_NETROOT_NAME MRxExtractNetRootName;

    PMRX_CREATE_SRVCALL MRxCreateSrvCall;
    PMRX_SRVCALL_WINNER_NOTIFY MRxSrvCallWinnerNotify;
    PMRX_FINALIZE_SRVCALL_CALLDOWN MRxFinalizeSrvCall;

    PMRX_CALLDOWN MRxDevFcbXXXControlFile;

    PVOID Reserved[12];
};
static_assert(sizeof(MINIRDR_DISPATCH) == 32 + 63 * sizeof(PVOID));
#if UINTPTR_MAX == UINT32_MAX
static_assert(sizeof(MINIRDR_DISPATCH) == 284);
#endif

// Registration controls.
inline constexpr ULONG RX_REGISTERMINI_FLAG_DONT_PROVIDE_UNCS = 0x1;
inline constexpr ULONG RX_REGISTERMINI_FLAG_DONT_PROVIDE_MAILSLOTS = 0x2;

using PRX_WORKERTHREAD_ROUTINE = void (*)(PVOID Context);

extern "C" {
/** Sets the library up for the driver and installs the library's fast-I/O table in it. */
NTSTATUS RxDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) noexcept;
/** Undoes RxDriverEntry: the workers end. */
void RxUnload(PDRIVER_OBJECT DriverObject) noexcept;
/** Creates the mini-redirector's device (library fields, then an extension of the given size)
 *  and, unless the controls say otherwise, registers it as a UNC provider. */
NTSTATUS RxRegisterMinirdr(PRDBSS_DEVICE_OBJECT *DeviceObject, PDRIVER_OBJECT DriverObject,
                           PMINIRDR_DISPATCH MrdrDispatch, ULONG Controls, PUNICODE_STRING DeviceName,
                           ULONG DeviceExtensionSize, DEVICE_TYPE DeviceType,
                           ULONG DeviceCharacteristics) noexcept;
/** Finalizes every connection still there and deletes the device. */
void RxUnregisterMinirdr(PRDBSS_DEVICE_OBJECT RxDeviceObject) noexcept;
/** Calls MRxStart; STATUS_REDIRECTOR_STARTED when started already. A context that may neither
 *  wait nor is on a worker gets *PostToFsp set and STATUS_PENDING. */
NTSTATUS RxStartMinirdr(PRX_CONTEXT RxContext, PBOOLEAN PostToFsp) noexcept;
/** Finalizes the connections and calls MRxStop; posting as for start. */
NTSTATUS RxStopMinirdr(PRX_CONTEXT RxContext, PBOOLEAN PostToFsp) noexcept;
/** Serves a request addressed to the mini-redirector's device. */
NTSTATUS RxFsdDispatch(PRDBSS_DEVICE_OBJECT RxDeviceObject, PIRP Irp) noexcept;
PRX_CONTEXT RxCreateRxContext(PIRP Irp, PRDBSS_DEVICE_OBJECT RxDeviceObject, ULONG InitialContextFlags) noexcept;
void RxDereferenceAndDeleteRxContext(PRX_CONTEXT RxContext) noexcept;
/** Runs the routine on a library worker thread of the queue's kind. */
NTSTATUS RxDispatchToWorkerThread(PRDBSS_DEVICE_OBJECT RxDeviceObject, WORK_QUEUE_TYPE WorkQueueType,
                                  PRX_WORKERTHREAD_ROUTINE Routine, PVOID pContext) noexcept;
/** The process the library's worker threads run in. */
PEPROCESS RxGetRDBSSProcess() noexcept;
/** Finalizes a virtual net root (and its net root and server when it was their last). */
NTSTATUS RxFinalizeConnection(PNET_ROOT NetRoot, PV_NET_ROOT VNetRoot, LOGICAL ForceFilesClosed) noexcept;

// What the mini-redirector calls while it serves files.
/** The file object extension of an open, with the mini-redirector's extension zeroed. */
PMRX_FOBX RxCreateNetFobx(PRX_CONTEXT RxContext, PMRX_SRV_OPEN MrxSrvOpen) noexcept;
/** Sets the control block's type, sizes, times and attributes on its first open. */
void RxFinishFcbInitialization(PMRX_FCB MrxFcb, RX_FILE_TYPE FileType, FCB_INIT_PACKET *InitPacket) noexcept;
/** Completes a low I/O operation the mini-redirector left pending, with its stored status. */
NTSTATUS RxLowIoCompletion(PRX_CONTEXT RxContext) noexcept;
/** The system address of a read or write's buffer. */
PVOID RxLowIoGetBufferAddress(PRX_CONTEXT RxContext) noexcept;
void RxGetFileSizeWithLock(PMRX_FCB Fcb, PLONGLONG FileSize) noexcept;
NTSTATUS RxAcquireExclusiveFcbResourceInMRx(PMRX_FCB Fcb) noexcept;
BOOLEAN RxIsFcbAcquiredExclusive(PMRX_FCB Fcb) noexcept;
}
