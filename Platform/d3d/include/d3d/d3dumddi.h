// The user-mode display driver interface as the Direct3D runtime calls a driver: the adapter's
// open, capabilities and close, the device callbacks the driver calls back, the device function
// table in slot order and the argument records of the entries a driver implements. Only the
// fields drivers read or write are named; the sizes that matter are checked.
#pragma once

#include <dxgk/ddi-shared.h>

#include <com/hresult.h>

#include <cstddef>
#include <cstdint>

// The scalar types of the interface, as the COM and kernel stand-ins declare them too.
using HANDLE = void *;
using UINT = uint32_t;
using INT = int32_t;
using BOOL = int32_t;
using D3DKMT_HANDLE = uint32_t;

// Right and bottom lie just outside the area: {10, 20, 30, 25} is 20 wide and 5 high. Signed, so a
// rectangle may start left of or above its target.
struct D3DDDI_RECT
{
    int32_t left, top, right, bottom;
};
// Unlike the rectangle this is unsigned, and both depth bounds come after the four flat ones.
// Right, Bottom and Back are exclusive too.
struct D3DDDI_BOX
{
    uint32_t Left, Top, Right, Bottom, Front, Back;
};

// ---- formats, pools, capability queries --------------------------------------------------------

// The format codes (D3DDDIFMT_*) are the kernel interface's: <dxgk/ddi-shared.h>.

inline constexpr uint32_t D3DDDIPOOL_SYSTEMMEM = 1;
inline constexpr uint32_t D3DDDIPOOL_VIDEOMEMORY = 2;
// Both video memory pools map to one pool of the back end, whose numbering is different, so
// compare with these names before converting and not after.
inline constexpr uint32_t D3DDDIPOOL_LOCALVIDMEM = 3;

inline constexpr uint32_t D3DDDICAPS_DDRAW = 1;
inline constexpr uint32_t D3DDDICAPS_DDRAW_MODE_SPECIFIC = 2;
// Count and data queries form a pair: the runtime asks for the count, provides an array of that
// size and then asks for the data. Both answers have to come from the same list; 40 formats need
// 40 * 20 = 800 bytes.
inline constexpr uint32_t D3DDDICAPS_GETFORMATCOUNT = 3;
inline constexpr uint32_t D3DDDICAPS_GETFORMATDATA = 4;
// The same two steps for the query types. A type listed in the data is one that the runtime may
// then ask pfnCreateQuery for.
inline constexpr uint32_t D3DDDICAPS_GETD3DQUERYCOUNT = 6;
inline constexpr uint32_t D3DDDICAPS_GETD3DQUERYDATA = 7;
// Each generation of the interface has its own answer layout: this one fills the 200-byte
// D3DHAL_GLOBALDRIVERDATA, the last generation's the 304-byte D3DCAPS9. The size to write
// therefore depends on the query code.
inline constexpr uint32_t D3DDDICAPS_GETD3D3CAPS = 8;
inline constexpr uint32_t D3DDDICAPS_GETD3D7CAPS = 11;
inline constexpr uint32_t D3DDDICAPS_GETD3D8CAPS = 12;
inline constexpr uint32_t D3DDDICAPS_GETD3D9CAPS = 13;
inline constexpr uint32_t D3DDDICAPS_GETGAMMARAMPCAPS = 34;

/** A format the adapter offers with what it can do with it (20 bytes). */
struct FORMATOP
{
    uint32_t Format;
    uint32_t Operations;
    uint32_t FlipMsTypes;
    uint32_t BltMsTypes;
    uint32_t PrivateFormatBitCount;
};
// The runtime steps through the format array by this size, so a field added here would misplace
// each entry after the first.
static_assert(sizeof(FORMATOP) == 20);

struct D3DVSHADERCAPS2_0
{
    uint32_t Caps;
    int32_t DynamicFlowControlDepth;
    int32_t NumTemps;
    int32_t StaticFlowControlDepth;
};
// One field longer than the vertex variant, 20 bytes against 16, so the two cannot stand in for
// each other inside D3DCAPS9.
struct D3DPSHADERCAPS2_0
{
    uint32_t Caps;
    int32_t DynamicFlowControlDepth;
    int32_t NumTemps;
    int32_t StaticFlowControlDepth;
    int32_t NumInstructionSlots;
};

/** The device capabilities (304 bytes); the fields drivers adjust are named, the rest kept. */
struct D3DCAPS9
{
    uint32_t DeviceType;
    uint32_t AdapterOrdinal;
    uint32_t Caps;
    uint32_t Caps2;
    uint32_t Caps3;
    uint32_t PresentationIntervals;
    uint32_t CursorCaps;
    uint32_t DevCaps;
    uint32_t PrimitiveMiscCaps;
    uint32_t RasterCaps;
    // Unnamed words still carry capabilities. Copy or adjust the structure as a whole, since one
    // rebuilt from the named fields alone would report these as zero.
    uint32_t aReserved1[5];
    uint32_t TextureCaps;
    uint32_t aReserved2[3];
    uint32_t TextureAddressCaps;
    uint32_t VolumeTextureAddressCaps;
    uint32_t aReserved3[7];
    float GuardBandLeft;
    float GuardBandTop;
    float GuardBandRight;
    float GuardBandBottom;
    float ExtentsAdjust;
    uint32_t StencilCaps;
    uint32_t aReserved4[13];
    uint32_t VertexShaderVersion;
    uint32_t MaxVertexShaderConst;
    uint32_t PixelShaderVersion;
    uint32_t aReserved5[9];
    uint32_t DeclTypes;
    uint32_t NumSimultaneousRTs;
    uint32_t StretchRectFilterCaps;
    D3DVSHADERCAPS2_0 VS20Caps;
    D3DPSHADERCAPS2_0 PS20Caps;
    uint32_t VertexTextureFilterCaps;
    uint32_t MaxVShaderInstructionsExecuted;
    uint32_t MaxPShaderInstructionsExecuted;
    uint32_t MaxVertexShader30InstructionSlots;
    uint32_t MaxPixelShader30InstructionSlots;
};
static_assert(sizeof(D3DCAPS9) == 304);
static_assert(offsetof(D3DCAPS9, MaxPixelShader30InstructionSlots) == 300);

/** Overlay capabilities of the adapter (20 bytes) and of one source (28 bytes). */
struct DDRAW_CAPS
{
    uint32_t Caps;
    uint32_t Caps2;
    uint32_t CKeyCaps;
    uint32_t FxCaps;
    uint32_t MaxVideoPorts;
};
static_assert(sizeof(DDRAW_CAPS) == 20);
struct DDRAW_MODE_SPECIFIC_CAPS
{
    uint32_t Head;
    uint32_t Caps;
    uint32_t CKeyCaps;
    uint32_t FxCaps;
    uint32_t MaxVisibleOverlays;
    // Stretch factors are in thousandths, as DirectDraw counts them: 1000 is original size, 500
    // half and 2000 double.
    uint32_t MinOverlayStretch;
    uint32_t MaxOverlayStretch;
};
static_assert(sizeof(DDRAW_MODE_SPECIFIC_CAPS) == 28);

/** The oldest interface's device description (172 bytes) inside its 200-byte answer. */
struct D3DHAL_DEVICEDESC
{
    // Holds the size of this description, 172, and not that of the 200-byte answer around it.
    uint32_t dwSize;
    uint32_t dwFlags;
    uint32_t dcmColorModel;
    uint32_t dwDevCaps;
    // Nested structures are flattened into arrays here. Element 0 is the nested structure's own
    // size in bytes, so it is 8 for these two words, 16 for the lighting array and 56 for each of
    // the two primitive arrays; the capability bits start at element 1.
    uint32_t dtcTransformCaps[2];   ///< dwSize, dwCaps
    uint32_t bClipping;
    uint32_t dlcLightingCaps[4];    ///< dwSize first
    uint32_t dpcLineCaps[14];       ///< dwSize first
    uint32_t dpcTriCaps[14];        ///< dwSize first
    uint32_t dwDeviceRenderBitDepth;
    uint32_t dwDeviceZBufferBitDepth;
    uint32_t dwMaxBufferSize;
    uint32_t dwMaxVertexCount;
};
static_assert(sizeof(D3DHAL_DEVICEDESC) == 172);
// The sizes add up to 4 + 172 + 4 * 4 = 192 bytes before the last field, which therefore lies on
// an eight-byte boundary without padding.
struct D3DHAL_GLOBALDRIVERDATA
{
    uint32_t dwSize;
    D3DHAL_DEVICEDESC hwCaps;
    uint32_t dwNumVertices;
    uint32_t dwNumClipVertices;
    uint32_t dwNumTextureFormats;
    uint32_t dwReserved;
    // An address kept as a 64-bit integer, so that the field is eight bytes wide whatever the
    // pointer size. It leads to dwNumTextureFormats entries.
    uint64_t lpTextureFormats;
};
static_assert(sizeof(D3DHAL_GLOBALDRIVERDATA) == 200);

// ---- the adapter --------------------------------------------------------------------------------

struct D3DDDICB_QUERYADAPTERINFO
{
    void *pPrivateDriverData;
    UINT PrivateDriverDataSize;
};
struct D3DDDICB_GETMULTISAMPLEMETHODLIST
{
    UINT MultisampleCount;
    UINT Format;
    void *pMethodList;
    UINT MethodCount;
};
// These expect the runtime's adapter handle, the one that arrives in
// D3DDDIARG_OPENADAPTER::hAdapter. The driver has to save it before it writes its own handle into
// that field.
struct D3DDDI_ADAPTERCALLBACKS
{
    HRESULT (*pfnQueryAdapterInfoCb)(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO *pArgs);
    HRESULT (*pfnGetMultisampleMethodListCb)(HANDLE hAdapter, D3DDDICB_GETMULTISAMPLEMETHODLIST *pArgs);
};

// Type is one of the D3DDDICAPS_* codes and decides how pData is laid out. DataSize is the room
// the caller offers, so it has to be compared with the answer's size before writing: 304 bytes for
// D3DDDICAPS_GETD3D9CAPS.
struct D3DDDIARG_GETCAPS
{
    UINT Type;
    void *pInfo;
    void *pData;
    UINT DataSize;
};

// Both tables are defined further down and only pointed to here, so a declaration of the names is
// enough.
struct D3DDDI_DEVICECALLBACKS;
struct D3DDDI_DEVICEFUNCS;
struct D3DDDIARG_CREATEDEVICE
{
    // Save the incoming value first: device callbacks take the runtime's handle, while the entries
    // in pDeviceFuncs are later called with the one the driver stores here.
    HANDLE hDevice;                                  ///< in: the runtime's; out: the driver's
    UINT Interface;
    UINT Version;
    const D3DDDI_DEVICECALLBACKS *pCallbacks;
    // Starting buffer and lists. Creating a context and submitting a buffer both hand out others,
    // so these pointers should be treated as current state and not as constants.
    void *pCommandBuffer;
    UINT CommandBufferSize;
    void *pAllocationList;
    UINT AllocationListSize;
    void *pPatchLocationList;
    UINT PatchLocationListSize;
    // Memory of the runtime that the driver fills with its entries before it returns. The runtime
    // calls by slot, so an empty slot is a null call.
    D3DDDI_DEVICEFUNCS *pDeviceFuncs;
    UINT Flags;                                      ///< bit 0: the device is used by several threads
};

struct D3DDDI_ADAPTERFUNCS
{
    HRESULT (*pfnGetCaps)(HANDLE hAdapter, const D3DDDIARG_GETCAPS *pArgs);
    HRESULT (*pfnCreateDevice)(HANDLE hAdapter, D3DDDIARG_CREATEDEVICE *pArgs);
    HRESULT (*pfnCloseAdapter)(HANDLE hAdapter);
};

// The first exchange between the two sides: the runtime brings its handle and callbacks, and the
// driver replaces the handle, fills pAdapterFuncs and reports its version. Capability queries and
// device creation then go through that table.
struct D3DDDIARG_OPENADAPTER
{
    HANDLE hAdapter;                                 ///< in: the runtime's; out: the driver's
    UINT Interface;
    UINT Version;
    const D3DDDI_ADAPTERCALLBACKS *pAdapterCallbacks;
    D3DDDI_ADAPTERFUNCS *pAdapterFuncs;
    UINT DriverVersion;
};
// Holds only with eight-byte pointers: 8 + 4 + 4 + 8 + 8 + 4 and 4 bytes of padding at the end.
static_assert(sizeof(D3DDDIARG_OPENADAPTER) == 40);

using PFND3DDDI_OPENADAPTER = HRESULT (*)(D3DDDIARG_OPENADAPTER *pOpenData);

// ---- device callbacks ---------------------------------------------------------------------------

struct D3DDDI_ALLOCATIONINFO
{
    D3DKMT_HANDLE hAllocation;                       ///< out
    // Non-null makes the allocation use this existing memory, which then has to outlive it.
    const void *pSystemMem;
    const void *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    // Matters for a primary only, as that is the allocation tied to a display source.
    UINT VidPnSourceId;
    UINT Flags;                                      ///< bit 0: primary
};
inline constexpr UINT D3DDDI_ALLOCATIONINFO_PRIMARY = 0x1;

// Carries private data on two levels, here for the resource and in each array element for its
// allocation. Another process that opens a shared resource receives both through
// D3DDDIARG_OPENRESOURCE, so whatever the opener needs has to be written at this point.
struct D3DDDICB_ALLOCATE
{
    const void *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    // The runtime's resource handle. With null the allocations belong to no resource and have to
    // be freed by their own handles.
    HANDLE hResource;
    D3DKMT_HANDLE hKMResource;                       ///< out
    UINT NumAllocations;
    D3DDDI_ALLOCATIONINFO *pAllocationInfo;
};
// Works in one of two ways: a resource handle frees what belongs to that resource, while a null
// one frees the NumAllocations handles in HandleList.
struct D3DDDICB_DEALLOCATE
{
    HANDLE hResource;
    UINT NumAllocations;
    const D3DKMT_HANDLE *HandleList;
};
// A third numbering of lock flags, beside D3DDDILOCK_* and the back end's. Not waiting is 0x4
// here, 0x200 in the device's lock entry and 0x4000 in the back end; 0x4 in the lock entry means
// no overwrite, so bits passed straight through would change their meaning.
inline constexpr UINT D3DDDICB_LOCKFLAGS_DONOTWAIT = 0x4;
inline constexpr UINT D3DDDICB_LOCKFLAGS_DISCARD = 0x80;
struct D3DDDICB_LOCK
{
    // After a discard the driver has to store the returned handle and use it for the unlock and
    // for later command buffers; the old one no longer names the memory that was just locked.
    D3DKMT_HANDLE hAllocation;                       ///< in; out: a new one after a discard
    UINT PrivateDriverData;
    // Zero pages locks the allocation as a whole; otherwise pPages lists NumPages page numbers.
    UINT NumPages;
    const UINT *pPages;
    void *pData;                                     ///< out
    UINT Flags;
};
struct D3DDDICB_UNLOCK
{
    UINT NumAllocations;
    const D3DKMT_HANDLE *phAllocations;
};
struct D3DDDICB_SETDISPLAYMODE
{
    D3DKMT_HANDLE hPrimaryAllocation;
    UINT PrivateDriverFormatAttribute;
};
// Submits a command buffer together with its lists. On return the driver continues in the new
// buffer and lists with the new sizes, and must not write through the old pointers, which now
// belong to the submitted work.
struct D3DDDICB_RENDER
{
    UINT CommandLength;
    UINT CommandOffset;
    UINT NumAllocations;
    UINT NumPatchLocations;
    void *pNewCommandBuffer;                         ///< out
    UINT NewCommandBufferSize;                       ///< in/out
    void *pNewAllocationList;                        ///< out
    UINT NewAllocationListSize;                      ///< in/out
    void *pNewPatchLocationList;                     ///< out
    UINT NewPatchLocationListSize;                   ///< in/out
    UINT Flags;
    HANDLE hContext;
};
struct D3DDDICB_PRESENT
{
    D3DKMT_HANDLE hSrcAllocation;
    D3DKMT_HANDLE hDstAllocation;
    HANDLE hContext;
    // Counts the used elements of the array below. These contexts are in addition to hContext, so
    // a present on a single context has zero here.
    UINT BroadcastContextCount;
    HANDLE BroadcastContext[64];
};
struct D3DDDICB_ESCAPE
{
    // Stands in the record because the callback itself is addressed with the adapter's handle and
    // not the device's.
    HANDLE hDevice;
    UINT Flags;
    void *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    HANDLE hContext;
};
struct D3DDDICB_CREATECONTEXT
{
    UINT NodeOrdinal;
    UINT EngineAffinity;
    UINT Flags;
    void *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    HANDLE hContext;                                 ///< out
    // Each context comes with a command buffer and lists of its own. A driver with several
    // contexts has to keep them apart and submit each through the hContext it came with.
    void *pCommandBuffer;                            ///< out
    UINT CommandBufferSize;                          ///< out
    void *pAllocationList;                           ///< out
    UINT AllocationListSize;                         ///< out
    void *pPatchLocationList;                        ///< out
    UINT PatchLocationListSize;                      ///< out
};
struct D3DDDICB_DESTROYCONTEXT
{
    HANDLE hContext;
};
// Names its image by kernel handles, where the device entry's D3DDDIARG_CREATEOVERLAY::Info has a
// driver handle and a subresource index. The driver looks up the allocation behind that pair and
// copies the rectangles across.
struct D3DDDI_OVERLAYINFO
{
    D3DKMT_HANDLE hResource;
    D3DKMT_HANDLE hAllocation;
    D3DDDI_RECT DstRect;
    D3DDDI_RECT SrcRect;
    void *pPrivateDriverData;
    UINT PrivateDriverDataSize;
};
struct D3DDDICB_CREATEOVERLAY
{
    UINT VidPnSourceId;
    D3DDDI_OVERLAYINFO OverlayInfo;
    // Has to be kept with the driver's overlay object, as update, flip and destroy identify the
    // overlay by it.
    D3DKMT_HANDLE hKernelOverlay;                    ///< out
};
struct D3DDDICB_UPDATEOVERLAY
{
    D3DKMT_HANDLE hKernelOverlay;
    D3DDDI_OVERLAYINFO OverlayInfo;
};
struct D3DDDICB_FLIPOVERLAY
{
    D3DKMT_HANDLE hKernelOverlay;
    D3DKMT_HANDLE hSource;
    void *pPrivateDriverData;
    UINT PrivateDriverDataSize;
};
struct D3DDDICB_DESTROYOVERLAY
{
    D3DKMT_HANDLE hKernelOverlay;
};

/** The 22 callbacks, in the runtime's order; the driver keeps a copy. */
struct D3DDDI_DEVICECALLBACKS
{
    // The first argument of the device callbacks is the runtime's handle from
    // D3DDDIARG_CREATEDEVICE, not the value the driver put in its place.
    HRESULT (*pfnAllocateCb)(HANDLE hDevice, D3DDDICB_ALLOCATE *pArgs);
    HRESULT (*pfnDeallocateCb)(HANDLE hDevice, const D3DDDICB_DEALLOCATE *pArgs);
    HRESULT (*pfnSetPriorityCb)(HANDLE hDevice, const void *pArgs);
    HRESULT (*pfnQueryResidencyCb)(HANDLE hDevice, const void *pArgs);
    HRESULT (*pfnSetDisplayModeCb)(HANDLE hDevice, D3DDDICB_SETDISPLAYMODE *pArgs);
    HRESULT (*pfnPresentCb)(HANDLE hDevice, D3DDDICB_PRESENT *pArgs);
    HRESULT (*pfnRenderCb)(HANDLE hDevice, D3DDDICB_RENDER *pArgs);
    HRESULT (*pfnLockCb)(HANDLE hDevice, D3DDDICB_LOCK *pArgs);
    HRESULT (*pfnUnlockCb)(HANDLE hDevice, const D3DDDICB_UNLOCK *pArgs);
    // The exception in this table: it takes the runtime's adapter handle, so the device has to
    // keep a way back to its adapter.
    HRESULT (*pfnEscapeCb)(HANDLE hAdapter, const D3DDDICB_ESCAPE *pArgs);
    HRESULT (*pfnCreateOverlayCb)(HANDLE hDevice, D3DDDICB_CREATEOVERLAY *pArgs);
    HRESULT (*pfnUpdateOverlayCb)(HANDLE hDevice, const D3DDDICB_UPDATEOVERLAY *pArgs);
    HRESULT (*pfnFlipOverlayCb)(HANDLE hDevice, const D3DDDICB_FLIPOVERLAY *pArgs);
    HRESULT (*pfnDestroyOverlayCb)(HANDLE hDevice, const D3DDDICB_DESTROYOVERLAY *pArgs);
    HRESULT (*pfnCreateContextCb)(HANDLE hDevice, D3DDDICB_CREATECONTEXT *pArgs);
    HRESULT (*pfnDestroyContextCb)(HANDLE hDevice, const D3DDDICB_DESTROYCONTEXT *pArgs);
    HRESULT (*pfnCreateSynchronizationObjectCb)(HANDLE hDevice, void *pArgs);
    HRESULT (*pfnDestroySynchronizationObjectCb)(HANDLE hDevice, const void *pArgs);
    HRESULT (*pfnWaitForSynchronizationObjectCb)(HANDLE hDevice, const void *pArgs);
    HRESULT (*pfnSignalSynchronizationObjectCb)(HANDLE hDevice, const void *pArgs);
    HRESULT (*pfnSetAsyncCallbacksCb)(HANDLE hDevice, BOOL fEnable);
    HRESULT (*pfnSetDisplayPrivateDriverFormatCb)(HANDLE hDevice, void *pArgs);
};
// Proves the number of slots, 22 * 8 = 176 bytes with eight-byte pointers, but not their order:
// two exchanged members would still compile and call the wrong function.
static_assert(sizeof(D3DDDI_DEVICECALLBACKS) == 22 * sizeof(void *));

// ---- device entries -----------------------------------------------------------------------------

struct D3DDDIARG_RENDERSTATE
{
    UINT State;
    UINT Value;
};
struct D3DDDIARG_TEXTURESTAGESTATE
{
    UINT Stage;
    UINT State;
    UINT Value;
};
// The values are not in the record but follow as a separate argument of the entry. For floats and
// integers Count is in registers of four, so a Count of 2 reads 8 values; for booleans it reads 2.
struct D3DDDIARG_SETPIXELSHADERCONST
{
    UINT Register;
    UINT Count;
};
// The vertices lie in memory of the caller, passed beside this record, and no buffer object
// exists. Such a draw fits the back end's DrawPrimitiveUP, which needs this Stride.
struct D3DDDIARG_SETSTREAMSOURCEUM
{
    UINT Stream;
    UINT Stride;
};
struct D3DDDIARG_SETINDICES
{
    HANDLE hIndexBuffer;
    // Bytes per index, 2 or 4.
    UINT Stride;
};
struct D3DDDIARG_DRAWPRIMITIVE
{
    UINT PrimitiveType;
    // Counted in vertices, unlike the offset in D3DDDIARG_DRAWPRIMITIVE2 below.
    UINT VStart;
    UINT PrimitiveCount;
};
struct D3DDDIARG_DRAWINDEXEDPRIMITIVE
{
    UINT PrimitiveType;
    // Signed and added to each index after it is read: with a base of 100, index 5 fetches vertex
    // 105. MinIndex is given before that addition.
    INT BaseVertexIndex;
    UINT MinIndex;
    UINT NumVertices;
    // Counted in indices and not in bytes: start 6 with 2-byte indices begins at byte 12.
    UINT StartIndex;
    UINT PrimitiveCount;
};
struct D3DDDIARG_DRAWPRIMITIVE2
{
    UINT PrimitiveType;
    // In bytes from the start of stream 0. Dividing by the stream's stride gives the first vertex:
    // 240 with a stride of 24 is vertex 10.
    UINT FirstVertexOffset;
    UINT PrimitiveCount;
};
// The rectangles are separate arguments of pfnClear. Flags selects the buffers to clear, so a fill
// value whose buffer is not selected has no effect.
struct D3DDDIARG_CLEAR
{
    UINT Flags;
    UINT FillColor;
    float FillDepth;
    UINT FillStencil;
};
struct D3DDDIARG_SETVERTEXSHADERCONST
{
    UINT Register;
    UINT Count;
};
struct D3DDDIARG_VIEWPORTINFO
{
    UINT X, Y, Width, Height;
};
struct D3DDDIARG_ZRANGE
{
    float MinZ, MaxZ;
};
struct D3DDDIARG_SETCLIPPLANE
{
    UINT Index;
    // The coefficients A, B, C and D; a point is kept where Ax + By + Cz + Dw is zero or greater.
    float Plane[4];
};
struct D3DDDIARG_GETINFO
{
    UINT DevInfoID;
    void *pInfo;
    UINT InfoSize;
};
inline constexpr UINT D3DDDIDEVINFOID_VCACHE = 4;

/** Lock flags of the device's lock entry. */
inline constexpr UINT D3DDDILOCK_READONLY = 0x1;
// The caller promises to leave data alone that earlier draws may still read, so no wait is needed.
// Discard instead gives up the old contents, which lets the driver hand out fresh memory.
inline constexpr UINT D3DDDILOCK_NOOVERWRITE = 0x4;
inline constexpr UINT D3DDDILOCK_DISCARD = 0x8;
// This flag and the next two tell which of Range, Area and Box in D3DDDIARG_LOCK holds a region.
// Without its flag such a field must not be read; with none of the three the whole subresource is
// locked.
inline constexpr UINT D3DDDILOCK_RANGEVALID = 0x10;
inline constexpr UINT D3DDDILOCK_AREAVALID = 0x20;
inline constexpr UINT D3DDDILOCK_BOXVALID = 0x40;
// The runtime only announces the lock and uses memory it already knows, as with a resource in
// system memory.
inline constexpr UINT D3DDDILOCK_NOTIFYONLY = 0x80;
inline constexpr UINT D3DDDILOCK_MIGHTDRAWFROMLOCKED = 0x100;
inline constexpr UINT D3DDDILOCK_DONOTWAIT = 0x200;
// Offset and length in bytes, used for buffers, which have no rows.
struct D3DDDIRANGE
{
    UINT Offset, Size;
};
// In and out in one record: the caller fills in resource, region and flags, the driver the address
// and pitches. Pitch is the distance between rows and SlicePitch that between depth slices, so the
// latter only counts for volumes.
struct D3DDDIARG_LOCK
{
    HANDLE hResource;
    UINT SubResourceIndex;
    D3DDDI_BOX Box;
    D3DDDI_RECT Area;
    D3DDDIRANGE Range;
    void *pSurfData;                                 ///< out
    UINT Pitch;                                      ///< out
    UINT SlicePitch;                                 ///< out
    UINT Flags;
};
// Has to name the same resource and subresource as the lock, since several subresources of one
// resource can be locked at once.
struct D3DDDIARG_UNLOCK
{
    HANDLE hResource;
    UINT SubResourceIndex;
    UINT Flags;
};

/** Resource flags. */
inline constexpr UINT D3DDDI_RF_RENDERTARGET = 1u << 0;
inline constexpr UINT D3DDDI_RF_ZBUFFER = 1u << 1;
// The two bits above have the same values as Direct3D 9's usage flags, but from here on the
// numbering differs: dynamic is 0x4 here and 0x200 there. Resource flags therefore need converting
// before they can serve as Usage.
inline constexpr UINT D3DDDI_RF_DYNAMIC = 1u << 2;
inline constexpr UINT D3DDDI_RF_AUTOGENMIPMAP = 1u << 4;
inline constexpr UINT D3DDDI_RF_DMAP = 1u << 5;
inline constexpr UINT D3DDDI_RF_WRITEONLY = 1u << 6;
inline constexpr UINT D3DDDI_RF_NOTLOCKABLE = 1u << 7;
inline constexpr UINT D3DDDI_RF_POINTS = 1u << 8;
inline constexpr UINT D3DDDI_RF_RTPATCHES = 1u << 9;
inline constexpr UINT D3DDDI_RF_NPATCHES = 1u << 10;
// Asks for a resource that others can open, so the private data given at allocation must be enough
// to describe it.
inline constexpr UINT D3DDDI_RF_SHAREDRESOURCE = 1u << 11;
// Marks a surface the display can scan out; VidPnSourceId and RefreshRate in the creation record
// then have a meaning.
inline constexpr UINT D3DDDI_RF_PRIMARY = 1u << 15;
inline constexpr UINT D3DDDI_RF_TEXTURE = 1u << 16;
inline constexpr UINT D3DDDI_RF_CUBEMAP = 1u << 17;
inline constexpr UINT D3DDDI_RF_VERTEXBUFFER = 1u << 19;
inline constexpr UINT D3DDDI_RF_INDEXBUFFER = 1u << 20;
inline constexpr UINT D3DDDI_RF_TEXTAPI = 1u << 29;

// One record for each subresource, with that level's own size. For a vertex or index buffer Width
// is the length in bytes.
struct D3DDDI_SURFACEINFO
{
    UINT Width, Height, Depth;
    // For a system memory resource this is memory the runtime provides, read and written with the
    // two pitches below.
    const void *pSysMem;
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
};
struct D3DDDIARG_CREATERESOURCE
{
    UINT Format;
    UINT Pool;
    UINT MultisampleType;
    UINT MultisampleQuality;
    // Array of SurfCount elements, ordered level by level within each face: a cube texture with 3
    // levels has 6 * 3 = 18, and element 7 is face 2, level 1. SubResourceIndex in the other
    // records counts the same way.
    const D3DDDI_SURFACEINFO *pSurfList;
    UINT SurfCount;
    UINT MipLevels;
    UINT Fvf;
    UINT VidPnSourceId;
    D3DDDI_RATIONAL RefreshRate;
    HANDLE hResource;                                ///< in: the runtime's; out: the driver's
    UINT Flags;
    UINT Rotation;
};
// Brings no width, height or format. The driver has to recover them from the private data that was
// stored when the resource was created.
struct D3DDDIARG_OPENRESOURCE
{
    UINT NumAllocations;
    // One element for each of the NumAllocations allocations. The handles are ones the opener can
    // use, each with the private data of its allocation.
    struct Allocation
    {
        D3DKMT_HANDLE hAllocation;
        const void *pPrivateDriverData;
        UINT PrivateDriverDataSize;
    } *pOpenAllocationInfo;
    D3DKMT_HANDLE hKMResource;
    const void *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    HANDLE hResource;                                ///< in: the runtime's; out: the driver's
    UINT Rotation;
};
// Names the new primary by driver handle and index; the driver turns the pair into the kernel
// allocation that D3DDDICB_SETDISPLAYMODE wants.
struct D3DDDIARG_SETDISPLAYMODE
{
    HANDLE hResource;
    UINT SubResourceIndex;
};
struct D3DDDIARG_CREATEVERTEXSHADERDECL
{
    HANDLE ShaderHandle;                             ///< out
    UINT NumVertexElements;
};
// Both interfaces in these headers use this type, so elements can be copied to the back end
// without converting fields. Offset is in bytes within the stream's vertex, and Usage with
// UsageIndex is what connects an element to a shader input.
struct D3DDDIVERTEXELEMENT
{
    uint16_t Stream;
    uint16_t Offset;
    uint8_t Type, Method, Usage, UsageIndex;
};
static_assert(sizeof(D3DDDIVERTEXELEMENT) == 8);
struct D3DDDIARG_CREATEVERTEXSHADERFUNC
{
    HANDLE ShaderHandle;                             ///< out
    // In bytes, whereas the code is passed as 32-bit tokens: 40 means 10 tokens. The back end's
    // creation method takes no size and relies on the end token.
    UINT Size;
};
struct D3DDDIARG_CREATEPIXELSHADER
{
    HANDLE ShaderHandle;                             ///< out
    UINT CodeSize;
};
// Vertex i starts at Offset + i * Stride, in bytes: offset 64 with stride 32 puts vertex 3 at byte
// 160.
struct D3DDDIARG_SETSTREAMSOURCE
{
    UINT Stream;
    HANDLE hVertexBuffer;
    UINT Offset;
    UINT Stride;
};
struct D3DDDIARG_SETSCISSORRECT
{
    D3DDDI_RECT Rect;
};
struct D3DDDIARG_CREATEQUERY
{
    // Has to be kept in the driver's query object, because reading the result passes neither the
    // type nor a size.
    UINT QueryType;
    HANDLE hQuery;                                   ///< out
};
// Becomes true once the commands issued before it have been completed.
inline constexpr UINT D3DDDIQUERYTYPE_EVENT = 8;
struct D3DDDIARG_ISSUEQUERY
{
    HANDLE hQuery;
    UINT Flags;
};
// The size of pData follows from the type given at creation; an event query writes one 4-byte
// BOOL. While the result is pending the answer is S_FALSE, which is a success code, so test for
// S_OK and not merely for success.
struct D3DDDIARG_GETQUERYDATA
{
    HANDLE hQuery;
    void *pData;
};
struct D3DDDIARG_SETDEPTHSTENCIL
{
    HANDLE hZBuffer;
};
struct D3DDDIARG_SETTEXTURE
{
    UINT Stage;
    HANDLE hTexture;
};
struct D3DDDIARG_CREATEOVERLAY
{
    UINT VidPnSourceId;
    // Named so that D3DDDIARG_UPDATEOVERLAY can carry the same fields; an update gives the full
    // description again and not just the changes.
    struct Info
    {
        HANDLE hResource;
        UINT SubResourceIndex;
        D3DDDI_RECT DstRect;
        D3DDDI_RECT SrcRect;
        UINT DstColorKeyLow, DstColorKeyHigh, SrcColorKeyLow, SrcColorKeyHigh;
        UINT Flags;
    } OverlayInfo;
    HANDLE hOverlay;                                 ///< out
};
struct D3DDDIARG_UPDATEOVERLAY
{
    HANDLE hOverlay;
    D3DDDIARG_CREATEOVERLAY::Info OverlayInfo;
};
// Changes only the image shown. Rectangles and keys stay as the last create or update left them.
struct D3DDDIARG_FLIPOVERLAY
{
    HANDLE hOverlay;
    HANDLE hSource;
    UINT SourceIndex;
};
struct D3DDDIARG_DESTROYOVERLAY
{
    HANDLE hOverlay;
};

struct D3DDDI_POINT
{
    int32_t x, y;
};
struct D3DDDIARG_PRESENT
{
    HANDLE hSrcResource;
    UINT SrcSubResourceIndex;
    HANDLE hDstResource;
    UINT DstSubResourceIndex;
    UINT Flags;
    // Counts vertical blanks, so it applies to flips and not to copies.
    UINT FlipInterval;
};
inline constexpr UINT D3DDDI_BLT_POINT = 1u << 0;
inline constexpr UINT D3DDDI_BLT_LINEAR = 1u << 1;
// Source and destination rectangles have separate sizes, so the copy may scale; the point and
// linear bits in Flags choose how.
struct D3DDDIARG_BLT
{
    HANDLE hSrcResource;
    UINT SrcSubResourceIndex;
    D3DDDI_RECT SrcRect;
    HANDLE hDstResource;
    UINT DstSubResourceIndex;
    D3DDDI_RECT DstRect;
    UINT ColorKey;
    UINT Flags;
};
// Has a destination point in place of a rectangle, so nothing is scaled: source {0, 0, 64, 32}
// placed at {16, 8} covers {16, 8, 80, 40}. No level index is given, as the copy goes through the
// levels of the textures.
struct D3DDDIARG_TEXBLT
{
    HANDLE hDstResource;
    D3DDDI_POINT DstPoint;
    HANDLE hSrcResource;
    D3DDDI_RECT SrcRect;
    UINT CubeMapFace;
};
struct D3DDDIARG_COLORFILL
{
    HANDLE hResource;
    UINT SubResourceIndex;
    D3DDDI_RECT DstRect;
    UINT Color;
    UINT Flags;
};
// Names a resource and an index, while the back end wants a surface. For a texture the driver has
// to fetch the surface of that face and level first and release it after setting it.
struct D3DDDIARG_SETRENDERTARGET
{
    UINT RenderTargetIndex;
    HANDLE hRenderTarget;
    UINT SubResourceIndex;
};

/** An entry the driver answers without reading its arguments' layout. */
using PFND3DDDI_ANY = HRESULT (*)(HANDLE hDevice, const void *pArgs);

/** The 99 device entries in slot order. */
struct D3DDDI_DEVICEFUNCS
{
    // The HANDLE that leads each entry is the driver's own device, as it returned it from
    // pfnCreateDevice.
    HRESULT (*pfnSetRenderState)(HANDLE, const D3DDDIARG_RENDERSTATE *);                       // 0
    // Entries of the generic type still occupy their slot, since the runtime finds them by
    // position. To implement one, give it its real signature here and leave its place unchanged.
    PFND3DDDI_ANY pfnUpdateWInfo;                                                              // 1
    PFND3DDDI_ANY pfnValidateDevice;                                                           // 2
    HRESULT (*pfnSetTextureStageState)(HANDLE, const D3DDDIARG_TEXTURESTAGESTATE *);           // 3
    HRESULT (*pfnSetTexture)(HANDLE, UINT Stage, HANDLE hTexture);                             // 4
    HRESULT (*pfnSetPixelShader)(HANDLE, HANDLE hShader);                                      // 5
    HRESULT (*pfnSetPixelShaderConst)(HANDLE, const D3DDDIARG_SETPIXELSHADERCONST *, const float *); // 6
    HRESULT (*pfnSetStreamSourceUm)(HANDLE, const D3DDDIARG_SETSTREAMSOURCEUM *, const void *); // 7
    HRESULT (*pfnSetIndices)(HANDLE, const D3DDDIARG_SETINDICES *);                           // 8
    HRESULT (*pfnSetIndicesUm)(HANDLE, UINT IndexSize, const void *);                          // 9
    // Indices straight from the caller's memory. They replace an index buffer set earlier, so the
    // driver has to remember which of the two was set last.
    HRESULT (*pfnDrawPrimitive)(HANDLE, const D3DDDIARG_DRAWPRIMITIVE *, const UINT *pFlagBuffer); // 10
    HRESULT (*pfnDrawIndexedPrimitive)(HANDLE, const D3DDDIARG_DRAWINDEXEDPRIMITIVE *);        // 11
    PFND3DDDI_ANY pfnDrawRectPatch;                                                            // 12
    PFND3DDDI_ANY pfnDrawTriPatch;                                                             // 13
    HRESULT (*pfnDrawPrimitive2)(HANDLE, const D3DDDIARG_DRAWPRIMITIVE2 *);                    // 14
    PFND3DDDI_ANY pfnDrawIndexedPrimitive2;                                                    // 15
    PFND3DDDI_ANY pfnVolBlt;                                                                   // 16
    PFND3DDDI_ANY pfnBufBlt;                                                                   // 17
    HRESULT (*pfnTexBlt)(HANDLE, const D3DDDIARG_TEXBLT *);                                    // 18
    PFND3DDDI_ANY pfnStateSet;                                                                 // 19
    PFND3DDDI_ANY pfnSetPriority;                                                              // 20
    HRESULT (*pfnClear)(HANDLE, const D3DDDIARG_CLEAR *, UINT NumRect, const D3DDDI_RECT *);   // 21
    PFND3DDDI_ANY pfnUpdatePalette;                                                            // 22
    PFND3DDDI_ANY pfnSetPalette;                                                               // 23
    HRESULT (*pfnSetVertexShaderConst)(HANDLE, const D3DDDIARG_SETVERTEXSHADERCONST *, const void *); // 24
    PFND3DDDI_ANY pfnMultiplyTransform;                                                        // 25
    PFND3DDDI_ANY pfnSetTransform;                                                             // 26
    HRESULT (*pfnSetViewport)(HANDLE, const D3DDDIARG_VIEWPORTINFO *);                         // 27
    HRESULT (*pfnSetZRange)(HANDLE, const D3DDDIARG_ZRANGE *);                                 // 28
    PFND3DDDI_ANY pfnSetMaterial;                                                              // 29
    PFND3DDDI_ANY pfnSetLight;                                                                 // 30
    PFND3DDDI_ANY pfnCreateLight;                                                              // 31
    PFND3DDDI_ANY pfnDestroyLight;                                                             // 32
    HRESULT (*pfnSetClipPlane)(HANDLE, const D3DDDIARG_SETCLIPPLANE *);                        // 33
    HRESULT (*pfnGetInfo)(HANDLE, UINT DevInfoID, void *pDevInfoStruct, UINT DevInfoSize);     // 34
    HRESULT (*pfnLock)(HANDLE, D3DDDIARG_LOCK *);                                              // 35
    HRESULT (*pfnUnlock)(HANDLE, const D3DDDIARG_UNLOCK *);                                    // 36
    HRESULT (*pfnCreateResource)(HANDLE, D3DDDIARG_CREATERESOURCE *);                          // 37
    HRESULT (*pfnDestroyResource)(HANDLE, HANDLE hResource);                                   // 38
    HRESULT (*pfnSetDisplayMode)(HANDLE, const D3DDDIARG_SETDISPLAYMODE *);                    // 39
    HRESULT (*pfnPresent)(HANDLE, const D3DDDIARG_PRESENT *);                                  // 40
    HRESULT (*pfnFlush)(HANDLE);                                                               // 41
    HRESULT (*pfnCreateVertexShaderFunc)(HANDLE, D3DDDIARG_CREATEVERTEXSHADERFUNC *, const UINT *); // 42
    HRESULT (*pfnDeleteVertexShaderFunc)(HANDLE, HANDLE hShader);                              // 43
    HRESULT (*pfnSetVertexShaderFunc)(HANDLE, HANDLE hShader);                                 // 44
    HRESULT (*pfnCreateVertexShaderDecl)(HANDLE, D3DDDIARG_CREATEVERTEXSHADERDECL *, const D3DDDIVERTEXELEMENT *); // 45
    HRESULT (*pfnDeleteVertexShaderDecl)(HANDLE, HANDLE hShader);                              // 46
    HRESULT (*pfnSetVertexShaderDecl)(HANDLE, HANDLE hShader);                                 // 47
    HRESULT (*pfnSetVertexShaderConstI)(HANDLE, const D3DDDIARG_SETVERTEXSHADERCONST *, const INT *); // 48
    HRESULT (*pfnSetVertexShaderConstB)(HANDLE, const D3DDDIARG_SETVERTEXSHADERCONST *, const BOOL *); // 49
    HRESULT (*pfnSetScissorRect)(HANDLE, const D3DDDI_RECT *);                                 // 50
    HRESULT (*pfnSetStreamSource)(HANDLE, const D3DDDIARG_SETSTREAMSOURCE *);                  // 51
    PFND3DDDI_ANY pfnSetStreamSourceFreq;                                                      // 52
    PFND3DDDI_ANY pfnSetConvolutionKernelMono;                                                 // 53
    PFND3DDDI_ANY pfnComposeRects;                                                             // 54
    HRESULT (*pfnBlt)(HANDLE, const D3DDDIARG_BLT *);                                          // 55
    HRESULT (*pfnColorFill)(HANDLE, const D3DDDIARG_COLORFILL *);                              // 56
    PFND3DDDI_ANY pfnDepthFill;                                                                // 57
    HRESULT (*pfnCreateQuery)(HANDLE, D3DDDIARG_CREATEQUERY *);                                // 58
    HRESULT (*pfnDestroyQuery)(HANDLE, HANDLE hQuery);                                         // 59
    HRESULT (*pfnIssueQuery)(HANDLE, const D3DDDIARG_ISSUEQUERY *);                            // 60
    HRESULT (*pfnGetQueryData)(HANDLE, const D3DDDIARG_GETQUERYDATA *);                        // 61
    HRESULT (*pfnSetRenderTarget)(HANDLE, const D3DDDIARG_SETRENDERTARGET *);                  // 62
    HRESULT (*pfnSetDepthStencil)(HANDLE, const D3DDDIARG_SETDEPTHSTENCIL *);                  // 63
    PFND3DDDI_ANY pfnGenerateMipSubLevels;                                                     // 64
    HRESULT (*pfnSetPixelShaderConstI)(HANDLE, const D3DDDIARG_SETPIXELSHADERCONST *, const INT *); // 65
    HRESULT (*pfnSetPixelShaderConstB)(HANDLE, const D3DDDIARG_SETPIXELSHADERCONST *, const BOOL *); // 66
    HRESULT (*pfnCreatePixelShader)(HANDLE, D3DDDIARG_CREATEPIXELSHADER *, const UINT *);      // 67
    HRESULT (*pfnDeletePixelShader)(HANDLE, HANDLE hShader);                                   // 68
    // Sixteen slots folded into one member: 69 + 16 = 85 is the slot that follows. Taking one out
    // as a named member means shortening or splitting the array to match.
    PFND3DDDI_ANY apfnDecodeAndExtensions[16];                                                 // 69 to 84
    HRESULT (*pfnCreateOverlay)(HANDLE, D3DDDIARG_CREATEOVERLAY *);                            // 85
    HRESULT (*pfnUpdateOverlay)(HANDLE, const D3DDDIARG_UPDATEOVERLAY *);                      // 86
    HRESULT (*pfnFlipOverlay)(HANDLE, const D3DDDIARG_FLIPOVERLAY *);                          // 87
    PFND3DDDI_ANY pfnGetOverlayColorControls;                                                  // 88
    PFND3DDDI_ANY pfnSetOverlayColorControls;                                                  // 89
    HRESULT (*pfnDestroyOverlay)(HANDLE, const D3DDDIARG_DESTROYOVERLAY *);                    // 90
    // Ends the use of the device: the driver's handle is invalid afterwards, so objects the driver
    // still holds have to be released within this call.
    HRESULT (*pfnDestroyDevice)(HANDLE);                                                       // 91
    PFND3DDDI_ANY pfnQueryResourceResidency;                                                   // 92
    HRESULT (*pfnOpenResource)(HANDLE, D3DDDIARG_OPENRESOURCE *);                              // 93
    PFND3DDDI_ANY pfnGetCaptureAllocationHandle;                                               // 94
    PFND3DDDI_ANY pfnCaptureToSysMem;                                                          // 95
    PFND3DDDI_ANY pfnLockAsync;                                                                // 96
    PFND3DDDI_ANY pfnUnlockAsync;                                                              // 97
    PFND3DDDI_ANY pfnRename;                                                                   // 98
};
static_assert(sizeof(D3DDDI_DEVICEFUNCS) == 99 * sizeof(void *));
// Pins the first slot after the array, so a wrong array length shows up here even if another
// mistake kept the total at 99.
static_assert(offsetof(D3DDDI_DEVICEFUNCS, pfnCreateOverlay) == 85 * sizeof(void *));
// A second fixed point behind the overlay entries, which catches a slot lost or added among them.
static_assert(offsetof(D3DDDI_DEVICEFUNCS, pfnOpenResource) == 93 * sizeof(void *));
