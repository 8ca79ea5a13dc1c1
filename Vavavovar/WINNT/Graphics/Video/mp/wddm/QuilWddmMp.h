// What the miniport image's sources share: the entry points the display port calls, the host
// queries, the mode tables, the allocation and context records and the source helpers.
#pragma once

#include <quilwddm/QuilMPDevExt.h>

#include <dxgk/dxgkddi.h>

#include <QuilDev/Requests.h>

#include <quilwddm/QuilWddmMisc.h>
#include <quilvideo/QuilVideoHostQuery.h>

#include <cstdint>


// Video modes.
struct VIDEO_MODE_INFORMATION
{
    ULONG Length;
    ULONG ModeIndex;
    ULONG VisScreenWidth;
    ULONG VisScreenHeight;
    ULONG ScreenStride;
    ULONG NumberOfPlanes;
    ULONG BitsPerPlane;
    ULONG Frequency;
    ULONG XMillimeter;
    ULONG YMillimeter;
    ULONG NumberRedBits;
    ULONG NumberGreenBits;
    ULONG NumberBlueBits;
    ULONG RedMask;
    ULONG GreenMask;
    ULONG BlueMask;
    ULONG AttributeFlags;
    ULONG VideoMemoryBitmapWidth;
    ULONG VideoMemoryBitmapHeight;
    ULONG DriverSpecificAttributeFlags;
};
// Twenty 4-byte fields without padding make the 80 bytes. The check catches an added or widened
// field, but not two swapped ones, which would silently change what each offset means.
static_assert(sizeof(VIDEO_MODE_INFORMATION) == 80);

// Bounds both arrays in QuilWddmModesInfo, so raising it grows every copy of that structure by 88
// bytes per step: 80 for a mode and 8 for a resolution.
inline constexpr uint32_t QUIL_MAX_MODES = 128;

struct QuilWddmResolution
{
    uint32_t cx, cy;
};

// One table of modes and one of resolutions, each with its own count and preferred index. With 128
// entries apiece it takes 10240 + 1024 + 16 = 11280 bytes, a large share of a kernel stack, so
// avoid keeping one in a local variable.
struct QuilWddmModesInfo
{
    // Unsigned, while quilBuildStandardModes and quilWddmFindModesForResolution hand out signed
    // indices. A -1 stored here would become 4294967295, far past the 128 entries.
    uint32_t iPreferredMode;
    uint32_t cModes;
    VIDEO_MODE_INFORMATION aModes[QUIL_MAX_MODES];
    uint32_t iPreferredResolution;
    uint32_t cResolutions;
    // Has the same capacity as aModes, so even 128 modes that all differ in size leave room for
    // each resolution.
    QuilWddmResolution aResolutions[QUIL_MAX_MODES];
};

void quilFillVideoModeInfo(VIDEO_MODE_INFORMATION *pMode, uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t iIndex,
                           uint32_t cyReduction) noexcept;
void quilWddmInitCustomModes(QuilMpDevExt *pDevExt) noexcept;
/** The custom mode of a display (entry 0 to 63). */
VIDEO_MODE_INFORMATION *quilWddmCustomMode(uint32_t iDisplay) noexcept;
uint32_t quilBuildStandardModes(QuilMpDevExt *pDevExt, uint32_t iTarget, VIDEO_MODE_INFORMATION *paModes,
                                uint32_t cMax, int32_t *piPreferred) noexcept;
void QuilWddmBuildVideoModesInfo(QuilMpDevExt *pDevExt, uint32_t iTarget, QuilWddmModesInfo *pInfo,
                                 VIDEO_MODE_INFORMATION *paExtra, uint32_t cExtra) noexcept;
void quilWddmInvalidateModes() noexcept;
// Hands out a pointer to the table instead of filling a caller's buffer, which spares the caller
// an 11280-byte structure of its own.
QuilWddmModesInfo *quilWddmGetModesInfo(QuilMpDevExt *pDevExt, uint32_t iTarget) noexcept;
QuilWddmModesInfo *quilWddmGetAllModesInfo(QuilMpDevExt *pDevExt) noexcept;
// Each request names its own target, so one array passed to quilWddmRebuildModes can carry sizes
// for several displays at once.
struct QuilWddmRequestedMode
{
    uint32_t iTarget, cx, cy, cBits;
};
void quilWddmRebuildModes(QuilMpDevExt *pDevExt, const QuilWddmRequestedMode *paModes, uint32_t cModes) noexcept;
bool quilMakeModeFromFormat(VIDEO_MODE_INFORMATION *pMode, uint32_t uFormat, uint32_t cx, uint32_t cy) noexcept;
// Whole mode records go to paOut, and cMax is the capacity of that array in entries, not bytes.
// The preferred index is signed on the way in and on the way out, so test it before using it as a
// subscript.
NTSTATUS quilWddmFindModesForResolution(const VIDEO_MODE_INFORMATION *paModes, uint32_t cModes, int32_t iPreferred,
                                        const QuilWddmResolution *pRes, VIDEO_MODE_INFORMATION *paOut, uint32_t cMax,
                                        uint32_t *pcOut, int32_t *piPreferredOut) noexcept;
// Size and depth are passed by writable pointers, so a caller should read them again after the
// call instead of relying on the values it passed in.
bool quilWddmCheckRequestedMode(QuilMpDevExt *pDevExt, uint32_t iDisplay, uint32_t *pcx, uint32_t *pcy,
                                uint32_t *pcBits) noexcept;
void quilWddmSaveCustomMode(QuilMpDevExt *pDevExt, uint32_t iDisplay, const VIDEO_MODE_INFORMATION *pMode) noexcept;
void quilWddmBuildResolutions(QuilWddmModesInfo *pInfo) noexcept;

// Allocations, devices, contexts.
struct QuilWddmDevice
{
    // The way back to the adapter for code that holds only a device or a context: a context
    // reaches it as pDevice->pAdapter.
    QuilMpDevExt *pAdapter;
    bool fSystem;
};

/** What the display port keeps for a device's opened allocation. */
struct QuilWddmOpenAllocation
{
    uint32_t hKernel;
};

// Declared without a body because this header only handles pointers to it. Code that reads its
// fields needs the full definition.
struct QuilVideoAMgrCtx;
struct QuilCmSession;

/** A context's part in a 3D notification session. */
struct QuilCmContext
{
    // The list runs through this field itself, so its neighbours point into the context's memory.
    // The entry has to be unlinked before the context is freed, or the list would lead into freed
    // memory.
    LIST_ENTRY SessionEntry;
    QuilCmSession *pSession;
    uint64_t u64UmData;
};

// The per-context record, with a fixed size of 200 bytes. The session part and the swapchain table
// are embedded, not pointed to, so they share the context's lifetime and need no allocation of
// their own.
struct QuilWddmContext
{
    QuilWddmDevice *pDevice;
    HANDLE hKernelContext;
    uint32_t enmType;
    uint32_t NodeOrdinal;
    uint32_t EngineAffinity;
    QuilVideoAMgrCtx *pAllocMgrCtx;   ///< the allocation manager for this context, null without
    QuilCmContext CmContext;          ///< its part in a 3D notification session
    QuilWddmHTable Swapchains;        ///< its swapchains, by handle
    // Fills the record up to 200 bytes. In a 64-bit build the fields before Swapchains end at
    // offset 72 and the table takes the next 24, which gives the 96. A new 8-byte field placed
    // ahead of this array must turn the 96 into 104.
    uint8_t abReserved[200 - 96];
};
static_assert(sizeof(QuilWddmContext) == 200);

/** The 3D command a VDMA descriptor carries (kind 8): n entries follow. */
struct QuilVdma3DBody
{
    uint32_t enmType;
    uint32_t u32Reserved;
    // Gives the length of what follows: with 3 entries the command takes 16 + 3 * 24 = 88 bytes.
    // Code that walks the entries has to compare this count with the space the descriptor really
    // holds.
    uint32_t cEntries;
    // Rounds the header up to 16 bytes, so that the 64-bit offVram of the first entry falls on an
    // 8-byte boundary relative to the header.
    uint32_t u32Reserved2;
};
struct QuilVdma3DEntry
{
    uint64_t offVram;
    uint32_t cbData;
    uint32_t fFlags;     ///< bit 0: signal nothing when done
    // Stored as a 64-bit integer and not as a pointer, so the entry stays 24 bytes long whatever
    // the pointer width.
    uint64_t pvGuest;    ///< what completion needs of the buffer
};
// Both sizes are part of the command's layout: a change to either one moves every entry after the
// first or the start of the whole list.
static_assert(sizeof(QuilVdma3DBody) == 16 && sizeof(QuilVdma3DEntry) == 24);
inline constexpr uint32_t QUILVDMA_CMD_3D = 8;

/** Signals a process's synchronisation object: 1 an event, 2 a semaphore (by one). */
void quilWddmSignalSynch(uint32_t enmType, void *pvObject) noexcept;

/** The allocation record behind an allocation-list entry (through the device's opened record). */
QuilWddmAllocation *quilWddmAllocationFromList(QuilMpDevExt *pDevExt, const DXGK_ALLOCATIONLIST *pEntry) noexcept;

// Sources.
void quilWddmAssignShadow(QuilMpDevExt *pDevExt, QuilWddmSource *pSource, QuilWddmAllocation *pAlloc,
                          uint32_t iSource) noexcept;
void quilWddmAssignPrimary(QuilWddmSource *pSource, QuilWddmAllocation *pAlloc, uint32_t iSource) noexcept;
void quilWddmUpdateLocation(QuilMpDevExt *pDevExt, QuilWddmSource *pSource, uint32_t iSource, uint32_t SegmentId,
                            uint64_t offVram) noexcept;
NTSTATUS quilWddmPublishSource(QuilMpDevExt *pDevExt, QuilWddmSource *pSource) noexcept;
void quilWddmSendScreenInfo(QuilMpDevExt *pDevExt, QuilWddmSource *pSource, const QUILWDDM_SURFACE_DESC *pDesc) noexcept;
void quilWddmSetPosition(QuilMpDevExt *pDevExt, QuilWddmSource *pSource, int32_t x, int32_t y) noexcept;

// The entry points.

NTSTATUS DxgkDdiQueryAdapterInfo(HANDLE hAdapter, const DXGKARG_QUERYADAPTERINFO *pInfo) noexcept;
NTSTATUS DxgkDdiCreateDevice(HANDLE hAdapter, DXGKARG_CREATEDEVICE *pArgs) noexcept;
NTSTATUS DxgkDdiDestroyDevice(HANDLE hDevice) noexcept;
NTSTATUS DxgkDdiCreateAllocation(HANDLE hAdapter, DXGKARG_CREATEALLOCATION *pArgs) noexcept;
NTSTATUS DxgkDdiDestroyAllocation(HANDLE hAdapter, const DXGKARG_DESTROYALLOCATION *pArgs) noexcept;
NTSTATUS DxgkDdiDescribeAllocation(HANDLE hAdapter, DXGKARG_DESCRIBEALLOCATION *pArgs) noexcept;
NTSTATUS DxgkDdiGetStandardAllocationDriverData(HANDLE hAdapter, DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA *pArgs) noexcept;
NTSTATUS DxgkDdiOpenAllocation(HANDLE hDevice, const DXGKARG_OPENALLOCATION *pArgs) noexcept;
NTSTATUS DxgkDdiCloseAllocation(HANDLE hDevice, const DXGKARG_CLOSEALLOCATION *pArgs) noexcept;
NTSTATUS DxgkDdiCreateContext(HANDLE hDevice, DXGKARG_CREATECONTEXT *pArgs) noexcept;
NTSTATUS DxgkDdiDestroyContext(HANDLE hContext) noexcept;
NTSTATUS DxgkDdiRender(HANDLE hContext, DXGKARG_RENDER *pArgs) noexcept;
NTSTATUS DxgkDdiPresent(HANDLE hContext, DXGKARG_PRESENT *pArgs) noexcept;
NTSTATUS DxgkDdiPatch(HANDLE hAdapter, const DXGKARG_PATCH *pArgs) noexcept;
NTSTATUS DxgkDdiSubmitCommand(HANDLE hAdapter, const DXGKARG_SUBMITCOMMAND *pArgs) noexcept;
NTSTATUS DxgkDdiBuildPagingBuffer(HANDLE hAdapter, DXGKARG_BUILDPAGINGBUFFER *pArgs) noexcept;
NTSTATUS DxgkDdiQueryCurrentFence(HANDLE hAdapter, DXGKARG_QUERYCURRENTFENCE *pArgs) noexcept;
NTSTATUS DxgkDdiSetVidPnSourceAddress(HANDLE hAdapter, const DXGKARG_SETVIDPNSOURCEADDRESS *pArgs) noexcept;
NTSTATUS DxgkDdiSetVidPnSourceVisibility(HANDLE hAdapter, const DXGKARG_SETVIDPNSOURCEVISIBILITY *pArgs) noexcept;
NTSTATUS DxgkDdiGetScanLine(HANDLE hAdapter, DXGKARG_GETSCANLINE *pArgs) noexcept;
// On success pArgs->hOverlay receives the pool record that update, flip and destroy take as
// hOverlay. On failure that field is not written.
NTSTATUS DxgkDdiCreateOverlay(HANDLE hAdapter, DXGKARG_CREATEOVERLAY *pArgs) noexcept;
NTSTATUS DxgkDdiUpdateOverlay(HANDLE hOverlay, const DXGKARG_UPDATEOVERLAY *pArgs) noexcept;
NTSTATUS DxgkDdiFlipOverlay(HANDLE hOverlay, const DXGKARG_FLIPOVERLAY *pArgs) noexcept;
NTSTATUS DxgkDdiDestroyOverlay(HANDLE hOverlay) noexcept;
NTSTATUS DxgkDdiEscape(HANDLE hAdapter, const DXGKARG_ESCAPE *pEscape) noexcept;
// Stores the position and visibility, and contacts the host only when these call for it. An
// invalid source gives STATUS_INVALID_PARAMETER here, but STATUS_NOT_SUPPORTED from
// DxgkDdiSetPointerShape.
NTSTATUS DxgkDdiSetPointerPosition(HANDLE hAdapter, const DXGKARG_SETPOINTERPOSITION *pArgs) noexcept;
// Converts the shape into the source's stored record before sending it. DxgkDdiSetPointerPosition
// sends that record again when the pointer moves to another source.
NTSTATUS DxgkDdiSetPointerShape(HANDLE hAdapter, const DXGKARG_SETPOINTERSHAPE *pArgs) noexcept;

// Video present networks.
struct DXGKARG_ISSUPPORTEDVIDPN;
// Incomplete types are enough for the prototypes below, which only take pointers. A source that
// reads the arguments must include the real definitions.
struct DXGKARG_RECOMMENDFUNCTIONALVIDPN;
struct DXGKARG_ENUMVIDPNCOFUNCMODALITY;
struct DXGKARG_COMMITVIDPN;
struct DXGKARG_RECOMMENDMONITORMODES;
struct DXGKARG_RECOMMENDVIDPNTOPOLOGY;
NTSTATUS DxgkDdiIsSupportedVidPn(HANDLE hAdapter, DXGKARG_ISSUPPORTEDVIDPN *pArgs) noexcept;
NTSTATUS DxgkDdiRecommendFunctionalVidPn(HANDLE hAdapter, const DXGKARG_RECOMMENDFUNCTIONALVIDPN *pArgs) noexcept;
NTSTATUS DxgkDdiEnumVidPnCofuncModality(HANDLE hAdapter, const DXGKARG_ENUMVIDPNCOFUNCMODALITY *pArgs) noexcept;
NTSTATUS DxgkDdiCommitVidPn(HANDLE hAdapter, const DXGKARG_COMMITVIDPN *pArgs) noexcept;
NTSTATUS DxgkDdiRecommendMonitorModes(HANDLE hAdapter, const DXGKARG_RECOMMENDMONITORMODES *pArgs) noexcept;
NTSTATUS DxgkDdiRecommendVidPnTopology(HANDLE hAdapter, const DXGKARG_RECOMMENDVIDPNTOPOLOGY *pArgs) noexcept;
/** The platform's enumerations of network values the debug log names. */
enum class QuilVidPnNameKind
{
    // The kind is needed because the same number means different things in different enumerations:
    // 1 is the identity scaling under Scaling, but the identity rotation under Rotation.
    Importance, Scaling, Rotation, ColorBasis, PixelValueAccess, Content, CopyProtection, GammaRamp, ModeType,
    ScanLineOrdering, Pivot, Preference, SignalStandard, Format
};
/** A value's platform name ("D3DKMDT_VPPS_IDENTITY"), "Unknown" outside the enumeration. */
const char *quilVidPnName(QuilVidPnNameKind enmKind, uint32_t uValue) noexcept;

// The allocation manager of the adapter and of 3D contexts (created at start and with contexts).
void quilWddmAllocMgrStart(QuilMpDevExt *pDevExt) noexcept;
void quilWddmAllocMgrStop(QuilMpDevExt *pDevExt) noexcept;
// The result is what a context keeps in pAllocMgrCtx. It is released through
// quilWddmAllocMgrCtxDestroy, so each successful create needs one matching destroy.
QuilVideoAMgrCtx *quilWddmAllocMgrCtxCreate(QuilMpDevExt *pDevExt) noexcept;
void quilWddmAllocMgrCtxDestroy(QuilVideoAMgrCtx *pCtx) noexcept;

