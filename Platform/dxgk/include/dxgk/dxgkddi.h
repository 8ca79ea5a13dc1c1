// The argument records of the display miniport's entry points beyond device start: adapter
// information, child devices, devices, allocations, contexts, render, present, patch, submission,
// paging, fences, the video present source and the scan line. Only the members a miniport reads
// or fills carry names; the rest keep their slots.
#pragma once

#include <dxgk/dxgkrnl.h>

#include <nt/status.h>

#include <cstdint>

// Declares the records that the display kernel and a miniport pass to each other, the constants
// that select their variants, and the types of the entry points. A const record is not changed
// itself, though buffers it points to may be filled; a plain one has members for the miniport to
// set. Handles link the calls: one returned from a create or open call comes back in later records
// or as a first argument. Command work runs from render or present through patch to submission,
// and a fence number then tracks its progress.
inline constexpr NTSTATUS STATUS_MONITOR_NO_DESCRIPTOR = static_cast<NTSTATUS>(0xC01D0001);
inline constexpr NTSTATUS STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER = static_cast<NTSTATUS>(0xC01E0001);

struct D3DKMT_RECT
{
    int32_t left, top, right, bottom;
};

// Adapter information.
inline constexpr UINT DXGKQAITYPE_UMDRIVERPRIVATE = 0;
inline constexpr UINT DXGKQAITYPE_DRIVERCAPS = 1;
inline constexpr UINT DXGKQAITYPE_QUERYSEGMENT = 2;

// Type decides which record lies behind pOutputData: DXGK_DRIVERCAPS for the driver caps,
// DXGK_QUERYSEGMENTOUT for the segments. OutputDataSize bounds what may be written there.
struct DXGKARG_QUERYADAPTERINFO
{
    UINT Type;
    const void *pInputData;
    UINT InputDataSize;
    void *pOutputData;
    UINT OutputDataSize;
};

struct DXGK_DRIVERCAPS
{
    PHYSICAL_ADDRESS HighestAcceptableAddress;
    UINT MaxAllocationListSlotId;
    SIZE_T ApertureSegmentCommitLimit;
    UINT MaxPointerWidth;
    UINT MaxPointerHeight;
    UINT PointerCaps;
    UINT InterruptMessageNumber;
    UINT NumberOfSwizzlingRanges;
    UINT MaxOverlays;
    UINT GammaRampCaps;
    UINT PresentationCaps;
    UINT MaxQueuedFlipOnVSync;
    UINT FlipCaps;
    UINT SchedulingCaps;
    UINT MemoryManagementCaps;
    UINT GpuEngineTopologyReserved;
    UINT NbAsymetricProcessingNodes;
};

struct DXGK_SEGMENTDESCRIPTOR
{
    PHYSICAL_ADDRESS BaseAddress;
    PHYSICAL_ADDRESS CpuTranslatedAddress;
    SIZE_T Size;
    UINT NbOfBanks;
    UINT *pBankRangeTable;
    SIZE_T CommitLimit;
    UINT Flags;                       ///< 4: CPU visible
};

// Filled in two calls: with pSegmentDescriptor null the miniport gives only NbSegment, and the
// next call brings an array of that length. Segment ids count from 1 in array order, since 0
// stands for system memory.
struct DXGK_QUERYSEGMENTOUT
{
    UINT NbSegment;
    DXGK_SEGMENTDESCRIPTOR *pSegmentDescriptor;
    UINT PagingBufferSegmentId;
    UINT PagingBufferSize;
    UINT PagingBufferPrivateDataSize;
};

// Child devices.
inline constexpr UINT TypeVideoOutput = 2;

// ChildUid is the miniport's own number for the child, and the kernel names the child by it in
// later status and descriptor calls. The array of children ends with an entry left all zero.
struct DXGK_CHILD_DESCRIPTOR
{
    UINT ChildDeviceType;
    UINT InterfaceTechnology;
    UINT MonitorOrientationAwareness;
    BOOLEAN SupportsSdtvModes;
    UINT HpdAwareness;
    ULONG AcpiUid;
    ULONG ChildUid;
};

inline constexpr UINT StatusConnection = 1;
inline constexpr UINT StatusRotation = 2;

// Type selects the union member: Connected for StatusConnection, Angle for StatusRotation. They
// share storage, so only the one that matches Type may be read or set.
struct DXGK_CHILD_STATUS
{
    UINT Type;
    ULONG ChildUid;
    union
    {
        BOOLEAN Connected;
        UINT Angle;
    };
};

// Devices and allocations.
struct DXGKARG_CREATEDEVICE
{
    HANDLE hDevice;                   ///< out: the miniport's device
    UINT Flags;                       ///< bit 0: the system device
};

struct DXGK_ALLOCATIONUSAGEHINT
{
    UINT Version;
    UINT Flags;
    UINT Format;
    UINT SwizzledFormat;
    UINT ByteOffset;
    UINT Width;
    UINT Height;
    UINT Pitch;
    UINT Depth;
    UINT SlicePitch;
};

// The segment sets are bit masks in which bit 0 is segment 1, so 0x3 allows segments 1 and 2. The
// hAllocation returned here is what later describe and destroy calls pass back.
struct DXGK_ALLOCATIONINFO
{
    void *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    UINT Alignment;
    SIZE_T Size;
    SIZE_T PitchAlignedSize;
    UINT HintedBank;
    UINT PreferredSegment;
    UINT SupportedReadSegmentSet;
    UINT SupportedWriteSegmentSet;
    UINT EvictionSegmentSet;
    UINT MaximumRenamingListLength;
    HANDLE hAllocation;               ///< out: the miniport's allocation
    UINT Flags;                       ///< 1: CPU visible
    DXGK_ALLOCATIONUSAGEHINT *pAllocationUsageHint;
    UINT AllocationPriority;
};

struct DXGKARG_CREATEALLOCATION
{
    const void *pPrivateDriverData;   ///< the resource's data, or null
    UINT PrivateDriverDataSize;
    UINT NumAllocations;
    DXGK_ALLOCATIONINFO *pAllocationInfo;
    HANDLE hResource;                 ///< out
    UINT Flags;
};

struct DXGKARG_DESTROYALLOCATION
{
    UINT NumAllocations;
    const HANDLE *pAllocationList;
    HANDLE hResource;
    UINT Flags;
};

struct DXGKARG_DESCRIBEALLOCATION
{
    HANDLE hAllocation;
    UINT Width;
    UINT Height;
    UINT Format;
    UINT MultisampleType;
    UINT MultisampleQuality;
    UINT RefreshNumerator;
    UINT RefreshDenominator;
};

inline constexpr UINT D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE = 1;
inline constexpr UINT D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE = 2;
inline constexpr UINT D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE = 3;

struct D3DKMDT_SHAREDPRIMARYSURFACEDATA
{
    UINT Width;
    UINT Height;
    UINT Format;
    UINT RefreshNumerator;
    UINT RefreshDenominator;
    UINT VidPnSourceId;
};

// The miniport fills in Pitch because it knows its own row alignment: 1366 pixels of 4 bytes are
// 5464 bytes, which become 5504 if rows are aligned to 64.
struct D3DKMDT_SHADOWSURFACEDATA
{
    UINT Width;
    UINT Height;
    UINT Format;
    UINT Pitch;                       ///< out
};

struct D3DKMDT_STAGINGSURFACEDATA
{
    UINT Width;
    UINT Height;
    UINT Pitch;                       ///< out
};

// StandardAllocationType selects the union pointer. With null private data pointers the call asks
// only for the two sizes; a second call brings the buffers to fill, and their content arrives
// again when the allocation is created.
struct DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA
{
    UINT StandardAllocationType;
    union
    {
        D3DKMDT_SHAREDPRIMARYSURFACEDATA *pCreateSharedPrimarySurfaceData;
        D3DKMDT_SHADOWSURFACEDATA *pCreateShadowSurfaceData;
        D3DKMDT_STAGINGSURFACEDATA *pCreateStagingSurfaceData;
    };
    void *pAllocationPrivateDriverData;
    UINT AllocationPrivateDriverDataSize;   ///< out
    void *pResourcePrivateDriverData;
    UINT ResourcePrivateDriverDataSize;     ///< out
};

// The kernel's handle comes in, and the miniport returns its own for this device. That second
// handle is the one that allocation lists and the close call carry.
struct DXGK_OPENALLOCATIONINFO
{
    HANDLE hAllocation;               ///< the kernel's handle
    void *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    HANDLE hDeviceSpecificAllocation; ///< out
};

struct DXGKARG_OPENALLOCATION
{
    UINT NumAllocations;
    DXGK_OPENALLOCATIONINFO *pOpenAllocation;
    const void *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    UINT Flags;
};

struct DXGKARG_CLOSEALLOCATION
{
    UINT NumAllocations;
    const HANDLE *pOpenHandleList;
};

// Contexts.
struct DXGK_CONTEXTINFO
{
    // The kernel allocates command buffers and lists to these sizes, so they limit what one render
    // or present call can write.
    UINT DmaBufferSize;
    UINT DmaBufferSegmentSet;
    UINT DmaBufferPrivateDataSize;
    UINT AllocationListSize;
    UINT PatchLocationListSize;
};

struct DXGKARG_CREATECONTEXT
{
    HANDLE hContext;                  ///< in: the kernel's context; out: the miniport's
    UINT NodeOrdinal;
    UINT EngineAffinity;
    UINT Flags;                       ///< bit 0: the system context
    const void *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    DXGK_CONTEXTINFO ContextInfo;     ///< out
};

// Command buffers.
struct DXGK_ALLOCATIONLIST
{
    HANDLE hDeviceSpecificAllocation;
    UINT Flags;                       ///< bit 0: written; bits 1 to 5: segment id
    PHYSICAL_ADDRESS PhysicalAddress;
};

// The mask gives 0 to 31: Flags 0x05 means written, in segment 2. Zero means the allocation is in
// no segment at the moment, so PhysicalAddress must not be used.
inline UINT DxgkAllocationListSegmentId(const DXGK_ALLOCATIONLIST &e) noexcept
{
    return (e.Flags >> 1) & 0x1F;
}

// Names one place in the command buffer that needs an address. With the allocation at 0x100000,
// AllocationOffset 0x40 and PatchOffset 0x20, patching writes 0x100040 at byte 0x20.
struct DXGK_PATCHLOCATIONLIST
{
    UINT AllocationIndex;
    UINT Flags;
    UINT AllocationOffset;
    UINT PatchOffset;
    UINT SplitOffset;
};

// The miniport translates pCommand into pDmaBuffer and moves the in-out pointers past what it
// wrote, which tells the kernel the length used. If space runs out it returns
// STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER and is called again with a new buffer; MultipassOffset
// keeps the position reached between these calls.
struct DXGKARG_RENDER
{
    const void *pCommand;
    UINT CommandLength;
    void *pDmaBuffer;                 ///< in-out: advanced by the miniport
    UINT DmaSize;
    void *pDmaBufferPrivateData;      ///< in-out
    UINT DmaBufferPrivateDataSize;
    DXGK_ALLOCATIONLIST *pAllocationList;
    UINT AllocationListSize;
    const DXGK_PATCHLOCATIONLIST *pPatchLocationListIn;
    UINT PatchLocationListInSize;
    DXGK_PATCHLOCATIONLIST *pPatchLocationListOut;   ///< in-out
    UINT PatchLocationListOutSize;
    UINT MultipassOffset;
};

inline constexpr UINT DXGK_PRESENT_SOURCE_INDEX = 1;
inline constexpr UINT DXGK_PRESENT_DESTINATION_INDEX = 2;
inline constexpr UINT DXGK_PRESENT_FLAG_BLT = 0x1;
inline constexpr UINT DXGK_PRESENT_FLAG_COLORFILL = 0x2;
inline constexpr UINT DXGK_PRESENT_FLAG_FLIP = 0x4;

// Flags select the work: a blit copies from SrcRect to DstRect, while a colour fill uses Color and
// no source. The SubRectCnt pieces are in destination coordinates and limit what is drawn. A long
// list may take several passes, as in render.
struct DXGKARG_PRESENT
{
    void *pDmaBuffer;
    UINT DmaSize;
    void *pDmaBufferPrivateData;
    UINT DmaBufferPrivateDataSize;
    DXGK_ALLOCATIONLIST *pAllocationList;
    UINT AllocationListSize;
    DXGK_PATCHLOCATIONLIST *pPatchLocationListOut;
    UINT PatchLocationListOutSize;
    UINT MultipassOffset;
    UINT Color;
    D3DKMT_RECT SrcRect;
    D3DKMT_RECT DstRect;
    UINT SubRectCnt;
    const D3DKMT_RECT *pDstSubRects;
    UINT Flags;
};

// Comes once the allocations have their addresses. Only the submission range counts: a start of 8
// and a length of 3 mean patch entries 8, 9 and 10. PatchOffset in an entry still counts from the
// start of the whole buffer.
struct DXGKARG_PATCH
{
    void *pDmaBuffer;
    UINT DmaBufferSize;
    UINT DmaBufferSubmissionStartOffset;
    UINT DmaBufferSubmissionEndOffset;
    void *pDmaBufferPrivateData;
    UINT DmaBufferPrivateDataSize;
    UINT DmaBufferPrivateDataSubmissionStartOffset;
    UINT DmaBufferPrivateDataSubmissionEndOffset;
    const DXGK_ALLOCATIONLIST *pAllocationList;
    UINT AllocationListSize;
    const DXGK_PATCHLOCATIONLIST *pPatchLocationList;
    UINT PatchLocationListSize;
    UINT PatchLocationListSubmissionStart;
    UINT PatchLocationListSubmissionLength;
    UINT SubmissionFenceId;
};

// Submission runs at raised IRQL, so the miniport must not wait or touch pageable memory.
// SubmissionFenceId is the number to report once this work is done.
struct DXGKARG_SUBMITCOMMAND
{
    HANDLE hContext;
    void *pDmaBufferPrivateData;
    UINT DmaBufferPrivateDataSubmissionStartOffset;
    UINT DmaBufferPrivateDataSubmissionEndOffset;
    UINT SubmissionFenceId;
    UINT Flags;
};

inline constexpr UINT DXGK_OPERATION_TRANSFER = 1;
inline constexpr UINT DXGK_OPERATION_FILL = 2;
inline constexpr UINT DXGK_OPERATION_DISCARD_CONTENT = 3;

struct DXGKARG_BUILDPAGINGBUFFER
{
    UINT Operation;
    struct
    {
        HANDLE hAllocation;
        SIZE_T TransferOffset;
        SIZE_T TransferSize;
        // With 4096-byte pages, an offset of 2 starts the copy 8192 bytes into the memory the MDL
        // describes.
        UINT MdlOffset;                      ///< in pages, for the side in system memory
        UINT SourceSegmentId;                ///< 0: system memory (pSourceMdl)
        PHYSICAL_ADDRESS SourceSegmentAddress;
        PMDL pSourceMdl;
        UINT DestinationSegmentId;           ///< 0: system memory (pDestinationMdl)
        PHYSICAL_ADDRESS DestinationSegmentAddress;
        PMDL pDestinationMdl;
    } Transfer;
};

// CurrentFence is the last one completed on the node, so earlier submissions there count as done
// too.
struct DXGKARG_QUERYCURRENTFENCE
{
    UINT NodeOrdinal;
    UINT EngineOrdinal;
    UINT CurrentFence;                ///< out
};

struct DXGKARG_SETVIDPNSOURCEADDRESS
{
    UINT VidPnSourceId;
    UINT PrimarySegment;
    PHYSICAL_ADDRESS PrimaryAddress;
    HANDLE hAllocation;
    UINT Flags;
};

struct DXGKARG_SETVIDPNSOURCEVISIBILITY
{
    UINT VidPnSourceId;
    BOOLEAN Visible;
};

/** An escape from user mode: the caller's private data, in the caller's thread. */
struct DXGKARG_ESCAPE
{
    HANDLE hDevice;
    UINT Flags;
    PVOID pPrivateDriverData;
    // The caller chooses this size, so it must be checked before a record is read from
    // pPrivateDriverData.
    UINT PrivateDriverDataSize;
    HANDLE hContext;
};

/** Pointer position flags: bit 0 visible. */
struct DXGKARG_SETPOINTERPOSITION
{
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
    // X and Y place the image's top left corner, not the hot spot, so they go negative when the
    // pointer hangs over the left or top edge.
    INT X;
    INT Y;
    UINT Flags;
};

/** Pointer shape flags. */
inline constexpr UINT DXGK_POINTERFLAG_MONOCHROME = 0x1;
inline constexpr UINT DXGK_POINTERFLAG_COLOR = 0x2;
inline constexpr UINT DXGK_POINTERFLAG_MASKEDCOLOR = 0x4;

/** A pointer shape: a monochrome shape holds Height AND rows, then Height XOR rows (one bit a
 *  pixel); a colour shape 32-bit pixels with alpha in the top byte. */
struct DXGKARG_SETPOINTERSHAPE
{
    UINT Flags;
    UINT Width;
    UINT Height;
    // Bytes in a row. For a monochrome shape 32 high with a pitch of 4, the AND rows take bytes 0
    // to 127 and the XOR rows start at 128.
    UINT Pitch;
    const void *pPixels;
    UINT XHot;
    UINT YHot;
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
};

struct DXGKARG_GETSCANLINE
{
    UINT VidPnTargetId;
    BOOLEAN InVerticalBlank;          ///< out
    UINT ScanLine;                    ///< out
};

// Overlays.
struct DXGK_OVERLAYINFO
{
    HANDLE hAllocation;               ///< the miniport's allocation to show
    PHYSICAL_ADDRESS PhysicalAddress;
    D3DKMT_RECT DstRect;
    D3DKMT_RECT SrcRect;
    const void *pPrivateDriverData;
    UINT PrivateDriverDataSize;
};

// The miniport returns its own handle in hOverlay. Update, flip and destroy get it as their first
// argument, which is why their records do not name the overlay.
struct DXGKARG_CREATEOVERLAY
{
    UINT VidPnSourceId;
    DXGK_OVERLAYINFO OverlayInfo;
    HANDLE hOverlay;                  ///< out
};

struct DXGKARG_UPDATEOVERLAY
{
    DXGK_OVERLAYINFO OverlayInfo;
};

// Changes only the surface shown; the rectangles stay as the last create or update set them.
struct DXGKARG_FLIPOVERLAY
{
    HANDLE hSource;                   ///< the miniport's allocation to show next
    PHYSICAL_ADDRESS SrcPhysicalAddress;
    const void *pPrivateDriverData;
    UINT PrivateDriverDataSize;
};

// The entry points' types.
using DXGKDDI_DISPATCH_IO_REQUEST_FN = NTSTATUS (*)(PVOID, ULONG, PVOID);
using DXGKDDI_QUERY_CHILD_RELATIONS_FN = NTSTATUS (*)(PVOID, DXGK_CHILD_DESCRIPTOR *, ULONG);
using DXGKDDI_QUERY_CHILD_STATUS_FN = NTSTATUS (*)(PVOID, DXGK_CHILD_STATUS *, BOOLEAN);
using DXGKDDI_QUERY_DEVICE_DESCRIPTOR_FN = NTSTATUS (*)(PVOID, ULONG, PVOID);
using DXGKDDI_QUERYADAPTERINFO_FN = NTSTATUS (*)(HANDLE, const DXGKARG_QUERYADAPTERINFO *);
using DXGKDDI_CREATEDEVICE_FN = NTSTATUS (*)(HANDLE, DXGKARG_CREATEDEVICE *);
using DXGKDDI_DESTROYDEVICE_FN = NTSTATUS (*)(HANDLE);
using DXGKDDI_CREATEALLOCATION_FN = NTSTATUS (*)(HANDLE, DXGKARG_CREATEALLOCATION *);
using DXGKDDI_DESTROYALLOCATION_FN = NTSTATUS (*)(HANDLE, const DXGKARG_DESTROYALLOCATION *);
using DXGKDDI_DESCRIBEALLOCATION_FN = NTSTATUS (*)(HANDLE, DXGKARG_DESCRIBEALLOCATION *);
using DXGKDDI_GETSTANDARDALLOCATIONDRIVERDATA_FN = NTSTATUS (*)(HANDLE, DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA *);
using DXGKDDI_OPENALLOCATIONINFO_FN = NTSTATUS (*)(HANDLE, const DXGKARG_OPENALLOCATION *);
using DXGKDDI_CLOSEALLOCATION_FN = NTSTATUS (*)(HANDLE, const DXGKARG_CLOSEALLOCATION *);
using DXGKDDI_CREATECONTEXT_FN = NTSTATUS (*)(HANDLE, DXGKARG_CREATECONTEXT *);
using DXGKDDI_DESTROYCONTEXT_FN = NTSTATUS (*)(HANDLE);
using DXGKDDI_RENDER_FN = NTSTATUS (*)(HANDLE, DXGKARG_RENDER *);
using DXGKDDI_PRESENT_FN = NTSTATUS (*)(HANDLE, DXGKARG_PRESENT *);
using DXGKDDI_PATCH_FN = NTSTATUS (*)(HANDLE, const DXGKARG_PATCH *);
using DXGKDDI_SUBMITCOMMAND_FN = NTSTATUS (*)(HANDLE, const DXGKARG_SUBMITCOMMAND *);
using DXGKDDI_BUILDPAGINGBUFFER_FN = NTSTATUS (*)(HANDLE, DXGKARG_BUILDPAGINGBUFFER *);
using DXGKDDI_QUERYCURRENTFENCE_FN = NTSTATUS (*)(HANDLE, DXGKARG_QUERYCURRENTFENCE *);
using DXGKDDI_SETVIDPNSOURCEADDRESS_FN = NTSTATUS (*)(HANDLE, const DXGKARG_SETVIDPNSOURCEADDRESS *);
using DXGKDDI_SETVIDPNSOURCEVISIBILITY_FN = NTSTATUS (*)(HANDLE, const DXGKARG_SETVIDPNSOURCEVISIBILITY *);
using DXGKDDI_GETSCANLINE_FN = NTSTATUS (*)(HANDLE, DXGKARG_GETSCANLINE *);
using DXGKDDI_CREATEOVERLAY_FN = NTSTATUS (*)(HANDLE, DXGKARG_CREATEOVERLAY *);
using DXGKDDI_UPDATEOVERLAY_FN = NTSTATUS (*)(HANDLE, const DXGKARG_UPDATEOVERLAY *);
using DXGKDDI_FLIPOVERLAY_FN = NTSTATUS (*)(HANDLE, const DXGKARG_FLIPOVERLAY *);
using DXGKDDI_DESTROYOVERLAY_FN = NTSTATUS (*)(HANDLE);
using DXGKDDI_ESCAPE_FN = NTSTATUS (*)(HANDLE, const DXGKARG_ESCAPE *);
using DXGKDDI_SETPOINTERPOSITION_FN = NTSTATUS (*)(HANDLE, const DXGKARG_SETPOINTERPOSITION *);
using DXGKDDI_SETPOINTERSHAPE_FN = NTSTATUS (*)(HANDLE, const DXGKARG_SETPOINTERSHAPE *);
/** Entry points that only answer (success or a fixed status) with the adapter as argument. */
using DXGKDDI_ADAPTER_ONLY_FN = NTSTATUS (*)(HANDLE);
